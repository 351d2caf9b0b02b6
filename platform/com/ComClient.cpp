// The runtime's client functions under their plain C names (platform/com/ComClient.h), for
// clients in C and other languages: each one hands over to the C++ function of the same
// name in namespace fp. The C types of the header and the C++ types of ComTypes.h describe
// the same bytes; the checks below keep them so.
#include <cstddef>

#include "platform/com/ComRuntime.h"
#include "platform/com/ComTypes.h"
#include "platform/com/OleAuto.h"
// Last: its macros (S_OK, VT_BSTR, ...) would replace the C++ constants of the headers above.
#include "platform/com/ComClient.h"

namespace {

static_assert(sizeof(::GUID) == sizeof(fp::GUID) && offsetof(::GUID, Data4) == offsetof(fp::GUID, Data4));
static_assert(sizeof(::VARIANT) == sizeof(fp::VARIANT) && offsetof(::VARIANT, u) == offsetof(fp::VARIANT, lVal));
static_assert(sizeof(::DECIMAL) == sizeof(fp::DECIMAL) && offsetof(::DECIMAL, Lo64) == offsetof(fp::DECIMAL, Lo64));
static_assert(sizeof(::DISPPARAMS) == sizeof(fp::DISPPARAMS) &&
              offsetof(::DISPPARAMS, cNamedArgs) == offsetof(fp::DISPPARAMS, cNamedArgs));
static_assert(sizeof(::EXCEPINFO) == sizeof(fp::EXCEPINFO) &&
              offsetof(::EXCEPINFO, bstrDescription) == offsetof(fp::EXCEPINFO, bstrDescription) &&
              offsetof(::EXCEPINFO, scode) == offsetof(fp::EXCEPINFO, scode));
static_assert(sizeof(::OLECHAR) == sizeof(fp::OLECHAR));
// A C++ interface pointer points to its table pointer, whose first entries are the
// interface's functions in declaration order, each taking the object first: the C tables.
static_assert(sizeof(::IDispatch) == sizeof(void*));

const fp::GUID& Guid(const ::GUID* g) { return *reinterpret_cast<const fp::GUID*>(g); }
const fp::OLECHAR* Text(const ::OLECHAR* s) { return reinterpret_cast<const fp::OLECHAR*>(s); }
fp::VARIANT* Var(::VARIANT* v) { return reinterpret_cast<fp::VARIANT*>(v); }
const fp::VARIANT* Var(const ::VARIANT* v) { return reinterpret_cast<const fp::VARIANT*>(v); }

}  // namespace

extern "C" {

const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT CoInitialize(void* pvReserved) { return fp::CoInitialize(pvReserved); }

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) { return fp::CoInitializeEx(pvReserved, dwCoInit); }

void CoUninitialize(void) { fp::CoUninitialize(); }

HRESULT CoGetClassObject(const CLSID* rclsid, DWORD dwClsContext, void* pvReserved, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!rclsid || !riid) return E_POINTER;
  return fp::CoGetClassObject(Guid(rclsid), dwClsContext, pvReserved, Guid(riid), ppv);
}

HRESULT CoCreateInstance(const CLSID* rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, const IID* riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!rclsid || !riid) return E_POINTER;
  return fp::CoCreateInstance(Guid(rclsid), reinterpret_cast<fp::IUnknown*>(pUnkOuter), dwClsContext, Guid(riid), ppv);
}

void CoFreeUnusedLibraries(void) { fp::CoFreeUnusedLibraries(); }

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  return fp::CLSIDFromProgID(Text(lpszProgID), reinterpret_cast<fp::CLSID*>(lpclsid));
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  return fp::CLSIDFromString(Text(lpsz), reinterpret_cast<fp::CLSID*>(pclsid));
}

BSTR SysAllocString(const OLECHAR* psz) { return reinterpret_cast<BSTR>(fp::SysAllocString(Text(psz))); }

BSTR SysAllocStringLen(const OLECHAR* str, UINT len) {
  return reinterpret_cast<BSTR>(fp::SysAllocStringLen(Text(str), len));
}

void SysFreeString(BSTR bstr) { fp::SysFreeString(reinterpret_cast<fp::BSTR>(bstr)); }

UINT SysStringLen(BSTR bstr) { return fp::SysStringLen(reinterpret_cast<fp::BSTR>(bstr)); }

void VariantInit(VARIANT* pvarg) { fp::VariantInit(Var(pvarg)); }

HRESULT VariantClear(VARIANT* pvarg) { return fp::VariantClear(Var(pvarg)); }

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  return fp::VariantCopy(Var(pvargDest), Var(pvargSrc));
}

HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
  return fp::VariantChangeType(Var(pvargDest), Var(pvarSrc), wFlags, vt);
}

}  // extern "C"
