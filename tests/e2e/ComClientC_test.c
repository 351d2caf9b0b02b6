/* A client in C through the runtime's C header alone: it registers the automation library
 * into a registry file of its own, creates the object by its ProgID and calls it through
 * the IDispatch table of the header (GetIDsOfNames, Invoke), reading a text result and an
 * unknown name's failure.
 * Usage: ComClientC_test <path of MiravokFPAxX4_BG.so>; exit status 0 when all holds. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/com/ComClient.h"

static int failures = 0;

#define CHECK(cond)                                                    \
  do {                                                                 \
    if (!(cond)) {                                                     \
      fprintf(stderr, "%s:%d: FAIL: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                      \
    }                                                                  \
  } while (0)

/* A null-terminated UTF-16 copy of ASCII text. */
static void Wide(OLECHAR* out, const char* text) {
  while ((*out++ = (OLECHAR)(unsigned char)*text++) != 0) {
  }
}

/* The ASCII text of a BSTR ('?' for other characters). */
static void Narrow(char* out, size_t size, BSTR text) {
  UINT n = SysStringLen(text), i;
  for (i = 0; i < n && i + 1 < size; ++i) out[i] = text[i] < 128 ? (char)text[i] : '?';
  out[i] = 0;
}

static void CallObject(IDispatch* disp) {
  OLECHAR name[64];
  LPOLESTR names[1];
  DISPID dispid = 0;
  DISPPARAMS params;
  VARIANT result;
  EXCEPINFO excep;
  UINT argErr = 0;
  char text[128];

  names[0] = name;
  Wide(name, "getdriverversion"); /* names are matched without regard to case */
  CHECK(disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, names, 1, 0, &dispid) == S_OK);
  memset(&params, 0, sizeof params);
  memset(&excep, 0, sizeof excep);
  VariantInit(&result);
  CHECK(disp->lpVtbl->Invoke(disp, dispid, &IID_NULL, 0, DISPATCH_METHOD, &params, &result, &excep, &argErr) ==
        S_OK);
  CHECK(V_VT(&result) == VT_BSTR);
  if (V_VT(&result) == VT_BSTR) {
    Narrow(text, sizeof text, V_BSTR(&result));
    printf("GetDriverVersion: %s\n", text);
    CHECK(strcmp(text, "Fiscal Printer X4 vers: 1.18; ") == 0);
  }
  CHECK(VariantClear(&result) == S_OK && V_VT(&result) == VT_EMPTY);

  Wide(name, "NoSuchMethod");
  CHECK(disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, names, 1, 0, &dispid) == DISP_E_UNKNOWNNAME);
}

int main(int argc, char** argv) {
  char dir[] = "/tmp/fp-c-client-XXXXXX";
  char registry[64], registryLock[80];
  void* library;
  LPFNREGISTERSERVER registerServer;
  OLECHAR progId[64];
  CLSID clsid;
  IDispatch* disp = NULL;

  if (argc != 2) {
    fprintf(stderr, "usage: ComClientC_test <library file>\n");
    return 2;
  }
  /* A registry of the test's own. */
  if (!mkdtemp(dir)) return 2;
  snprintf(registry, sizeof registry, "%s/registry.txt", dir);
  setenv("FP_REGISTRY_FILE", registry, 1);

  library = dlopen(argv[1], RTLD_NOW);
  CHECK(library != NULL);
  if (!library) return 1;
  *(void**)&registerServer = dlsym(library, "DllRegisterServer");
  CHECK(registerServer != NULL && registerServer() == S_OK);

  CHECK(CoCreateInstance(&IID_NULL, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&disp) ==
        CO_E_NOTINITIALIZED);
  CHECK(CoInitialize(NULL) == S_OK);
  Wide(progId, "MiravokFPAxX4_BG.MiravokFprn");
  CHECK(CLSIDFromProgID(progId, &clsid) == S_OK);
  CHECK(clsid.Data1 == 0xBAD7EC8BUL && clsid.Data2 == 0x0E5B && clsid.Data4[7] == 0x32);
  CHECK(CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&disp) == S_OK);
  CHECK(disp != NULL);
  if (disp) {
    CallObject(disp);
    CHECK(disp->lpVtbl->Release(disp) == 0);
  }
  CoUninitialize();

  /* The registry file and its lock file. */
  snprintf(registryLock, sizeof registryLock, "%s.lock", registry);
  unlink(registry);
  unlink(registryLock);
  CHECK(rmdir(dir) == 0);
  if (failures) return 1;
  printf("C client passed\n");
  return 0;
}
