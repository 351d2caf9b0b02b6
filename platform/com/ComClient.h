/* The client interface of the component runtime libfp_comrt.so for C and for any language
 * that calls C functions (Python's ctypes, Free Pascal, ...): the types, result codes and
 * base interfaces, and the runtime functions exported under their plain C names.
 *
 * Valid C89 and C99 (and C++). A C++ program of this project uses platform/com/ComTypes.h
 * instead: the macros here (S_OK, VT_BSTR, ...) would clash with its constants.
 *
 * Creating an object and calling it:
 *   CoInitialize(NULL);
 *   CLSIDFromProgID(progId, &clsid);                 progId: UTF-16, null-terminated
 *   CoCreateInstance(&clsid, NULL, CLSCTX_INPROC_SERVER, &IID_IDispatch, (void**)&disp);
 *   disp->lpVtbl->GetIDsOfNames(disp, &IID_NULL, &name, 1, 0, &dispid);
 *   disp->lpVtbl->Invoke(disp, dispid, &IID_NULL, 0, DISPATCH_METHOD, &params, &result, &excep, &argErr);
 *   VariantClear(&result);
 *   disp->lpVtbl->Release(disp);
 *   CoUninitialize();
 * The arguments of Invoke travel in reverse order: params.rgvarg[0] is the LAST argument.
 * Strings are UTF-16 (OLECHAR is a 16-bit unit); a BSTR is made and freed only by the
 * runtime (SysAllocString, SysFreeString), and a null BSTR reads as the empty string.
 * The classes are looked up in the registry file of the runtime (FP_REGISTRY_FILE, else
 * $XDG_CONFIG_HOME/miravok-fp/registry.txt or ~/.config/miravok-fp/registry.txt), which a
 * component library fills when its DllRegisterServer is called. */
#ifndef FP_COM_CLIENT_H
#define FP_COM_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FP_COMCLIENT_API __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint8_t BYTE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uint32_t LCID;
typedef int32_t DISPID;
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef double DATE; /* days since 30 December 1899, the time of day as the fraction */
typedef uint16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

/* Result codes */
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001UL)
#define E_NOINTERFACE ((HRESULT)0x80004002UL)
#define E_POINTER ((HRESULT)0x80004003UL)
#define E_FAIL ((HRESULT)0x80004005UL)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFUL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EUL)
#define E_INVALIDARG ((HRESULT)0x80070057UL)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110UL)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111UL)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154UL)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0UL)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3UL)
#define CO_E_DLLNOTFOUND ((HRESULT)0x800401F8UL)
#define CO_E_ERRORINDLL ((HRESULT)0x800401F9UL)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106UL)
#define DISP_E_UNKNOWNINTERFACE ((HRESULT)0x80020001UL)
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003UL)
#define DISP_E_PARAMNOTFOUND ((HRESULT)0x80020004UL)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005UL)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006UL)
#define DISP_E_NONAMEDARGS ((HRESULT)0x80020007UL)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008UL)
#define DISP_E_EXCEPTION ((HRESULT)0x80020009UL)
#define DISP_E_OVERFLOW ((HRESULT)0x8002000AUL)
#define DISP_E_BADINDEX ((HRESULT)0x8002000BUL)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000EUL)
#define DISP_E_PARAMNOTOPTIONAL ((HRESULT)0x8002000FUL)

/* GUID: 16 bytes; the braced text {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} gives Data1,
 * Data2 and Data3 as numbers and Data4 as the last eight bytes in order. */
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;

/* VARIANT: 16 bytes, the type in vt and the value in the union u. */
enum {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF
};

typedef struct IUnknown IUnknown;
typedef struct IDispatch IDispatch;
typedef struct IClassFactory IClassFactory;

/* Currency: a fixed-point amount in units of 1/10000 (12345600 is 1234.56). */
typedef struct CY {
  LONGLONG int64;
} CY;

/* A decimal number: the 96-bit whole number Hi32:Lo64 divided by 10 to the power scale
 * (0..28), negative when sign is DECIMAL_NEG. In a VARIANT it fills all 16 bytes, its
 * wReserved taking the place of vt. */
typedef struct DECIMAL {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
} DECIMAL;
#define DECIMAL_NEG ((BYTE)0x80)

typedef struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    int8_t cVal;
    int16_t iVal;
    LONG lVal;
    float fltVal;
    double dblVal;
    CY cyVal;
    BYTE bVal;
    USHORT uiVal;
    ULONG ulVal;
    LONGLONG llVal;
    ULONGLONG ullVal;
    int32_t intVal;
    UINT uintVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    int8_t* pcVal;
    int16_t* piVal;
    LONG* plVal;
    float* pfltVal;
    double* pdblVal;
    CY* pcyVal;
    DECIMAL* pdecVal;
    BYTE* pbVal;
    USHORT* puiVal;
    ULONG* pulVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    int32_t* pintVal;
    UINT* puintVal;
    DATE* pdate;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    struct VARIANT* pvarVal;
    void* byref;
  } u;
} VARIANT;
typedef VARIANT VARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->u.lVal)
#define V_R8(v) ((v)->u.dblVal)
#define V_BOOL(v) ((v)->u.boolVal)
#define V_DATE(v) ((v)->u.date)
#define V_BSTR(v) ((v)->u.bstrVal)
#define V_DISPATCH(v) ((v)->u.pdispVal)
#define V_UNKNOWN(v) ((v)->u.punkVal)

/* Flags of VariantChangeType. */
#define VARIANT_ALPHABOOL ((USHORT)0x02) /* VT_BOOL to text gives "True"/"False" */

#define DISPID_UNKNOWN ((DISPID)-1)
#define DISPID_VALUE ((DISPID)0)
#define DISPID_PROPERTYPUT ((DISPID)-3)

#define DISPATCH_METHOD ((WORD)0x1)
#define DISPATCH_PROPERTYGET ((WORD)0x2)
#define DISPATCH_PROPERTYPUT ((WORD)0x4)
#define DISPATCH_PROPERTYPUTREF ((WORD)0x8)

/* The arguments of IDispatch::Invoke: rgvarg[0] is the LAST argument, rgvarg[cArgs - 1]
 * the first. A property put passes its value as the one named argument DISPID_PROPERTYPUT. */
typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

/* What a failed dispatch call tells (Invoke answers DISP_E_EXCEPTION). The caller frees
 * the three texts with SysFreeString. */
typedef struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(struct EXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

/* Interfaces: a pointer to an object whose first member points to its table of functions.
 * Each function takes the interface pointer itself first. */
typedef struct IUnknownVtbl {
  HRESULT (*QueryInterface)(IUnknown* This, const IID* riid, void** ppvObject);
  ULONG (*AddRef)(IUnknown* This);
  ULONG (*Release)(IUnknown* This);
} IUnknownVtbl;
struct IUnknown {
  const IUnknownVtbl* lpVtbl;
};

typedef struct IDispatchVtbl {
  HRESULT (*QueryInterface)(IDispatch* This, const IID* riid, void** ppvObject);
  ULONG (*AddRef)(IDispatch* This);
  ULONG (*Release)(IDispatch* This);
  HRESULT (*GetTypeInfoCount)(IDispatch* This, UINT* pctinfo);
  /* The objects offer no type information: GetTypeInfoCount gives 0, GetTypeInfo DISP_E_BADINDEX. */
  HRESULT (*GetTypeInfo)(IDispatch* This, UINT iTInfo, LCID lcid, void** ppTInfo);
  /* clang-format off */
  HRESULT (*GetIDsOfNames)(IDispatch* This, const IID* riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                           DISPID* rgDispId);
  HRESULT (*Invoke)(IDispatch* This, DISPID dispIdMember, const IID* riid, LCID lcid, WORD wFlags,
                    DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);
  /* clang-format on */
} IDispatchVtbl;
struct IDispatch {
  const IDispatchVtbl* lpVtbl;
};

typedef struct IClassFactoryVtbl {
  HRESULT (*QueryInterface)(IClassFactory* This, const IID* riid, void** ppvObject);
  ULONG (*AddRef)(IClassFactory* This);
  ULONG (*Release)(IClassFactory* This);
  HRESULT (*CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter, const IID* riid, void** ppvObject);
  HRESULT (*LockServer)(IClassFactory* This, BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
  const IClassFactoryVtbl* lpVtbl;
};

/* Interface identifiers, exported by the runtime. */
FP_COMCLIENT_API extern const IID IID_NULL;
FP_COMCLIENT_API extern const IID IID_IUnknown;
FP_COMCLIENT_API extern const IID IID_IDispatch;
FP_COMCLIENT_API extern const IID IID_IClassFactory;

#define CLSCTX_INPROC_SERVER ((DWORD)0x1)
#define CLSCTX_INPROC_HANDLER ((DWORD)0x2)
#define CLSCTX_LOCAL_SERVER ((DWORD)0x4)
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC | CLSCTX_LOCAL_SERVER)

#define COINIT_MULTITHREADED ((DWORD)0x0)
#define COINIT_APARTMENTTHREADED ((DWORD)0x2)

/* Per-thread initialisation: S_OK the first time, S_FALSE when the thread was already
 * initialised (each call counts and needs its CoUninitialize), RPC_E_CHANGED_MODE (not
 * counted) when asked for the other threading model. */
FP_COMCLIENT_API HRESULT CoInitialize(void* pvReserved);
FP_COMCLIENT_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
FP_COMCLIENT_API void CoUninitialize(void);

/* Objects by class identifier: the library registered for the class is loaded and asked
 * for its class factory. CO_E_NOTINITIALIZED on a thread that is not initialised,
 * REGDB_E_CLASSNOTREG when no library is registered for the class, CO_E_DLLNOTFOUND when
 * its file does not load, E_POINTER for a null identifier or out pointer. */
FP_COMCLIENT_API HRESULT CoGetClassObject(const CLSID* rclsid, DWORD dwClsContext, void* pvReserved, const IID* riid,
                                          void** ppv);
FP_COMCLIENT_API HRESULT CoCreateInstance(const CLSID* rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, const IID* riid,
                                          void** ppv);
/* Unloads the libraries whose DllCanUnloadNow answers S_OK. */
FP_COMCLIENT_API void CoFreeUnusedLibraries(void);

/* The CLSID registered for a ProgID (CO_E_CLASSSTRING when there is none), and the CLSID
 * of braced text. */
FP_COMCLIENT_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
FP_COMCLIENT_API HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

/* BSTR: a length-prefixed UTF-16 string, always null-terminated; embedded nulls are kept. */
FP_COMCLIENT_API BSTR SysAllocString(const OLECHAR* psz);
FP_COMCLIENT_API BSTR SysAllocStringLen(const OLECHAR* str, UINT len);
FP_COMCLIENT_API void SysFreeString(BSTR bstr);
FP_COMCLIENT_API UINT SysStringLen(BSTR bstr);

/* VARIANT: VariantClear frees what the variant owns (its BSTR, its interface reference)
 * and leaves it VT_EMPTY; VariantCopy duplicates a BSTR and adds a reference to an
 * interface; VariantChangeType converts (the destination may be the source). */
FP_COMCLIENT_API void VariantInit(VARIANT* pvarg);
FP_COMCLIENT_API HRESULT VariantClear(VARIANT* pvarg);
FP_COMCLIENT_API HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc);
FP_COMCLIENT_API HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt);

/* The four entry points of a component library (such as MiravokFPAxX4_BG.so), for a
 * client that loads the library itself (dlopen) and looks them up by these names:
 *   DllRegisterServer: writes the library's classes into the registry file;
 *   DllGetClassObject: the class factory of a class, without the registry. */
typedef HRESULT (*LPFNGETCLASSOBJECT)(const CLSID* rclsid, const IID* riid, void** ppv);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);
typedef HRESULT (*LPFNREGISTERSERVER)(void);

#ifdef __cplusplus
}
#endif

#endif
