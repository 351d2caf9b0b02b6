#!/usr/bin/env python3
"""A point-of-sale client in Python with ctypes alone: it loads the component runtime and the
automation library from a program folder, registers the library into a registry file of its
own, creates the automation object by its ProgID through the runtime's C functions, calls it
through IDispatch (GetIDsOfNames, then Invoke) and prints one receipt on the printer model
over TCP.

Usage: ComClientPython_test.py --lib-dir DIR --model PRINTER_MODEL
  DIR holds libfp_comrt.so and MiravokFPAxX4_BG.so; PRINTER_MODEL is the printer model
  program. Exit status 0 when the model closed the one receipt.
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from ctypes import (POINTER, Structure, Union, byref, c_double, c_int16, c_int32, c_int64, c_uint8, c_uint16,
                    c_uint32, c_void_p, cast)

HRESULT = c_int32
S_OK = 0
CLSCTX_INPROC_SERVER = 1
DISPATCH_METHOD = 1
DISPATCH_PROPERTYGET = 2
VT_EMPTY, VT_I4, VT_R8, VT_BSTR = 0, 3, 5, 8
PROG_ID = "MiravokFPAxX4_BG.MiravokFprn"
CLSID_TEXT = "{BAD7EC8B-0E5B-4421-936E-F5AE2338BE32}"


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16), ("Data4", c_uint8 * 8)]

    def text(self):
        tail = bytes(self.Data4).hex().upper()
        return "{%08X-%04X-%04X-%s-%s}" % (self.Data1, self.Data2, self.Data3, tail[:4], tail[4:])


class VALUE(Union):
    _fields_ = [("lVal", c_int32), ("dblVal", c_double), ("boolVal", c_int16), ("llVal", c_int64),
                ("bstrVal", c_void_p), ("byref", c_void_p)]


class VARIANT(Structure):
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16), ("wReserved3", c_uint16),
                ("u", VALUE)]


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(c_int32)), ("cArgs", c_uint32),
                ("cNamedArgs", c_uint32)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", c_uint16), ("wReserved", c_uint16), ("bstrSource", c_void_p),
                ("bstrDescription", c_void_p), ("bstrHelpFile", c_void_p), ("dwHelpContext", c_uint32),
                ("pvReserved", c_void_p), ("pfnDeferredFillIn", c_void_p), ("scode", c_int32)]


# The entries of IDispatch's table: IUnknown's three, then GetTypeInfoCount, GetTypeInfo,
# GetIDsOfNames, Invoke. Each takes the interface pointer first.
RELEASE = 2
GET_IDS_OF_NAMES = 5
INVOKE = 6
ReleaseProto = ctypes.CFUNCTYPE(c_uint32, c_void_p)
GetIDsOfNamesProto = ctypes.CFUNCTYPE(HRESULT, c_void_p, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32,
                                      POINTER(c_int32))
InvokeProto = ctypes.CFUNCTYPE(HRESULT, c_void_p, c_int32, POINTER(GUID), c_uint32, c_uint16, POINTER(DISPPARAMS),
                               POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32))


class Runtime:
    """The runtime's C functions, by their plain names."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        lib = self.lib
        for name, res, args in [
            ("CoInitialize", HRESULT, [c_void_p]),
            ("CoUninitialize", None, []),
            ("CLSIDFromProgID", HRESULT, [c_void_p, POINTER(GUID)]),
            ("CoCreateInstance", HRESULT, [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID), POINTER(c_void_p)]),
            ("SysAllocString", c_void_p, [c_void_p]),
            ("SysAllocStringLen", c_void_p, [c_void_p, c_uint32]),
            ("SysFreeString", None, [c_void_p]),
            ("SysStringLen", c_uint32, [c_void_p]),
            ("VariantInit", None, [POINTER(VARIANT)]),
            ("VariantClear", HRESULT, [POINTER(VARIANT)]),
        ]:
            f = getattr(lib, name)  # AttributeError: not exported under its C name
            f.restype = res
            f.argtypes = args
        self.IID_NULL = GUID.in_dll(lib, "IID_NULL")
        self.IID_IDispatch = GUID.in_dll(lib, "IID_IDispatch")

    def bstr(self, text):
        units = text.encode("utf-16-le")
        return self.lib.SysAllocStringLen(units, len(units) // 2)

    def text(self, bstr):
        if not bstr:
            return ""
        n = self.lib.SysStringLen(bstr)
        return ctypes.string_at(bstr, 2 * n).decode("utf-16-le")


def wide(text):
    """A null-terminated UTF-16 buffer."""
    return ctypes.create_string_buffer((text + "\0").encode("utf-16-le"))


class Dispatch:
    """An IDispatch pointer called by member name."""

    def __init__(self, rt, ptr):
        self.rt = rt
        self.ptr = ptr
        self.table = cast(ptr, POINTER(POINTER(c_void_p)))[0]

    def entry(self, index, proto):
        return proto(self.table[index])

    def dispid(self, name):
        buf = wide(name)
        names = (c_void_p * 1)(cast(buf, c_void_p).value)
        dispid = c_int32(-1)
        hr = self.entry(GET_IDS_OF_NAMES, GetIDsOfNamesProto)(self.ptr, byref(self.rt.IID_NULL), names, 1, 0,
                                                               byref(dispid))
        if hr != S_OK:
            raise RuntimeError("GetIDsOfNames(%s) answered 0x%08X" % (name, hr & 0xFFFFFFFF))
        return dispid.value

    def call(self, name, *args, flags=DISPATCH_METHOD):
        """Invokes a member; answers the result as a Python value."""
        n = len(args)
        rgvarg = (VARIANT * max(n, 1))()
        # The arguments travel in reverse order: rgvarg[0] is the last one.
        for i, a in enumerate(reversed(args)):
            v = rgvarg[i]
            if isinstance(a, str):
                v.vt, v.u.bstrVal = VT_BSTR, self.rt.bstr(a)
            elif isinstance(a, float):
                v.vt, v.u.dblVal = VT_R8, a
            else:
                v.vt, v.u.lVal = VT_I4, a
        params = DISPPARAMS(rgvarg if n else None, None, n, 0)
        result = VARIANT()
        self.rt.lib.VariantInit(byref(result))
        excep = EXCEPINFO()
        arg_err = c_uint32(0)
        try:
            hr = self.entry(INVOKE, InvokeProto)(self.ptr, self.dispid(name), byref(self.rt.IID_NULL), 0, flags,
                                                 byref(params), byref(result), byref(excep), byref(arg_err))
            if hr != S_OK:
                detail = self.rt.text(excep.bstrDescription)
                raise RuntimeError("Invoke(%s) answered 0x%08X %s" % (name, hr & 0xFFFFFFFF, detail))
            if result.vt == VT_BSTR:
                return self.rt.text(result.u.bstrVal)
            if result.vt == VT_I4:
                return result.u.lVal
            if result.vt == VT_R8:
                return result.u.dblVal
            if result.vt == VT_EMPTY:
                return None
            raise RuntimeError("Invoke(%s) gave a result of type %d" % (name, result.vt))
        finally:
            for i in range(n):
                self.rt.lib.VariantClear(byref(rgvarg[i]))
            self.rt.lib.VariantClear(byref(result))
            for b in (excep.bstrSource, excep.bstrDescription, excep.bstrHelpFile):
                self.rt.lib.SysFreeString(b)

    def release(self):
        self.entry(RELEASE, ReleaseProto)(self.ptr)
        self.ptr = None


def acting(fprn, name, *args):
    """An acting method: its Res must be 0, else the object's last error tells why."""
    res = fprn.call(name, *args)
    if res != 0:
        raise RuntimeError("%s answered %s: %s %s" % (name, res, fprn.call("LastErrorCode", flags=DISPATCH_PROPERTYGET),
                                                      fprn.call("LastErrorMessage", flags=DISPATCH_PROPERTYGET)))
    print("%s: %s" % (name, res))


def print_receipt(rt, library_path, port):
    library = ctypes.CDLL(library_path)
    library.DllRegisterServer.restype = HRESULT
    assert library.DllRegisterServer() == S_OK, "DllRegisterServer failed"

    assert rt.lib.CoInitialize(None) == S_OK
    try:
        clsid = GUID()
        hr = rt.lib.CLSIDFromProgID(wide(PROG_ID), byref(clsid))
        assert hr == S_OK, "CLSIDFromProgID answered 0x%08X" % (hr & 0xFFFFFFFF)
        assert clsid.text() == CLSID_TEXT, clsid.text()
        ptr = c_void_p()
        hr = rt.lib.CoCreateInstance(byref(clsid), None, CLSCTX_INPROC_SERVER, byref(rt.IID_IDispatch), byref(ptr))
        assert hr == S_OK and ptr.value, "CoCreateInstance answered 0x%08X" % (hr & 0xFFFFFFFF)
        fprn = Dispatch(rt, ptr.value)
        try:
            print("Driver:", fprn.call("GetDriverVersion"))
            acting(fprn, "InitTCP", "127.0.0.1", port, 0, 0, "")
            acting(fprn, "StartBon", 2, 0, 1, "Иван", "0000", 1, "", "", "", "", "", "", "", "")
            acting(fprn, "AddPLU", "", "Хляб", 1.5, 2.0, 2)
            acting(fprn, "AddPLU", "", "MILK", 2.3, 1.0, 2)
            acting(fprn, "AddPayment", 1, "", 10.0, 1.0)
            acting(fprn, "EndBon")
            fprn.call("Close")
        finally:
            fprn.release()
    finally:
        rt.lib.CoUninitialize()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib-dir", required=True)
    parser.add_argument("--model", required=True)
    options = parser.parse_args()
    lib_dir = os.path.realpath(options.lib_dir)

    work = tempfile.mkdtemp(prefix="fp-python-client-")
    # A registry of the test's own: the library registers itself there.
    os.environ["FP_REGISTRY_FILE"] = os.path.join(work, "registry.txt")
    model = subprocess.Popen([options.model, "--tcp"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        first = model.stdout.readline()
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", first)
        if not found:
            print("The printer model did not start: " + first + model.stdout.read(), file=sys.stderr)
            return 1
        rt = Runtime(os.path.join(lib_dir, "libfp_comrt.so"))
        print_receipt(rt, os.path.join(lib_dir, "MiravokFPAxX4_BG.so"), int(found.group(1)))
    finally:
        model.send_signal(signal.SIGINT)
        try:
            rest = model.communicate(timeout=30)[0]
        except subprocess.TimeoutExpired:
            model.kill()
            rest = model.communicate()[0]
        shutil.rmtree(work, ignore_errors=True)
    print("What the printer model received:")
    print(rest, end="")
    if "Stopped after 1 receipt(s)." not in rest:
        print("FAIL: the printer model closed no receipt", file=sys.stderr)
        return 1
    print("Printed one receipt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
