#!/usr/bin/env python3
"""Writes the table of strict Shift_JIS (JIS X 0208) as glibc's SHIFT_JIS
decodes it, for the Windows build, which has no iconv: one UTF-16 unit per
single byte and per double-byte code, 0xFFFF where glibc refuses the bytes.
Run on the Linux build host."""
import ctypes
import ctypes.util
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]
cd = libc.iconv_open(b"UTF-16LE", b"SHIFT_JIS")
if cd == ctypes.c_void_p(-1).value:
    sys.exit("iconv knows no SHIFT_JIS")


def decode(data):
    libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    outbuf = ctypes.create_string_buffer(16)
    inp = ctypes.c_char_p(ctypes.addressof(inbuf))
    outp = ctypes.c_char_p(ctypes.addressof(outbuf))
    inleft = ctypes.c_size_t(len(data))
    outleft = ctypes.c_size_t(16)
    if libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp),
                  ctypes.byref(outleft)) == ctypes.c_size_t(-1).value or inleft.value:
        return 0xFFFF
    produced = outbuf.raw[:16 - outleft.value]
    return int.from_bytes(produced, "little") if len(produced) == 2 else 0xFFFF


single = [decode(bytes([b])) for b in range(256)]
double = [decode(bytes([lead, trail])) for lead in range(0x81, 0xFD) for trail in range(0x40, 0xFD)]
with open(sys.argv[1], "w") as out:
    out.write("// Made at build time by strict_shift_jis_table.py from glibc's SHIFT_JIS.\n")
    out.write("constexpr uint16_t kStrictSingle[256] = {\n")
    out.write(",".join("0x%04X" % v for v in single))
    out.write("};\nconstexpr uint16_t kStrictDouble[%d] = {\n" % len(double))
    for i in range(0, len(double), 16):
        out.write(",".join("0x%04X" % v for v in double[i:i + 16]) + ",\n")
    out.write("};\n")
