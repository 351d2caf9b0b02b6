/* Compiled as C89 and as C99 with -pedantic-errors: the client header is valid C, and the
 * C compiler lays its records out as the runtime does (each check fails the compilation
 * with a negative array size). */
#include "platform/com/ComClient.h"

#define FP_CHECK(name, cond) typedef char name[(cond) ? 1 : -1]

FP_CHECK(GuidSize, sizeof(GUID) == 16);
FP_CHECK(VariantSize, sizeof(VARIANT) == 16);
FP_CHECK(VariantValue, offsetof(VARIANT, u) == 8);
FP_CHECK(DecimalSize, sizeof(DECIMAL) == 16 && offsetof(DECIMAL, Lo64) == 8);
FP_CHECK(DispParams, sizeof(DISPPARAMS) == 24 && offsetof(DISPPARAMS, cArgs) == 16);
FP_CHECK(ExcepInfo, offsetof(EXCEPINFO, bstrSource) == 8 && offsetof(EXCEPINFO, dwHelpContext) == 32 &&
                        offsetof(EXCEPINFO, scode) == 56 && sizeof(EXCEPINFO) == 64);
FP_CHECK(Dispatch, offsetof(IDispatchVtbl, Invoke) == 6 * sizeof(void*));

/* Every function is declared as a client calls it. */
HRESULT FpClientCreate(const OLECHAR* progId, IDispatch** disp) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return hr;
  return CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)disp);
}
