#!/usr/bin/env bash
# libzjrvq-util: the remote screen's utility library loaded as its users load it (its exported
# C functions, here through ctypes), each result held against an outside reference: MD5 against
# Python's hashlib on the RFC 1321 test suite, UTF-8 and UTF-16 against Python's codecs,
# packet fields against struct, HDLC framing against RFC 1662 (escapes and FCS-16 computed
# here), and the change-mask dilation against a numpy reference.
set -euo pipefail
/usr/bin/python3 - "$OUT/lib/libzjrvq-util.so" "$(dirname "$0")/lib" "$REPORT" <<'PY'
import ctypes, hashlib, struct, sys
so, lib, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import numpy as np
import pictures, report
L = ctypes.CDLL(pictures.require(so, "(the release tree: cmake --install)"))
u8p = ctypes.POINTER(ctypes.c_uint8)
rows = [["function", "input", "library", "reference", "equal"]]


def row(function, given, mine, reference):
    rows.append([function, given, mine, reference, "yes" if mine == reference else "NO"])


# MD5, the RFC 1321 test suite.
for text in [b"", b"a", b"abc", b"message digest", b"abcdefghijklmnopqrstuvwxyz",
             b"1234567890" * 8]:
    ctx = (ctypes.c_uint8 * 88)()
    digest = (ctypes.c_uint8 * 16)()
    L.RVQ_MD5_Start(ctx)
    L.RVQ_MD5_Update(ctx, text, len(text))
    L.RVQ_MD5_Finish(digest, ctx)
    row("RVQ_MD5_*", repr(text.decode())[:34], bytes(digest).hex(), hashlib.md5(text).hexdigest())

# Text: UTF-8 to UTF-16 and back within the Basic Multilingual Plane, which is all the library
# takes; a four-byte sequence is refused (-1), and a surrogate pair goes out unit by unit, three
# bytes each (CESU-8, as Python's "surrogatepass" writes it).
for text in ["Hello", "Grüße, שלום", "ไทย €1"]:
    raw = text.encode("utf-8")
    units = (ctypes.c_uint16 * 64)()
    n = L.rvq_conv_utf8_to_utf16(raw, len(raw), units, 64)
    mine = bytes(ctypes.string_at(units, max(n, 0) * 2))
    row("rvq_conv_utf8_to_utf16", text, mine.hex(), text.encode("utf-16-le").hex())
    back = (ctypes.c_uint8 * 64)()
    m = L.rvq_conv_utf16_to_utf8(units, n, back, 64)
    row("rvq_conv_utf16_to_utf8", text, bytes(back[:max(m, 0)]).decode("utf-8", "replace"), text)
raw = "\U0001F600".encode("utf-8")
units = (ctypes.c_uint16 * 8)()
row("rvq_conv_utf8_to_utf16", "U+1F600 (four bytes)", str(L.rvq_conv_utf8_to_utf16(raw, len(raw), units, 8)),
    "-1")
pair = (ctypes.c_uint16 * 2)(0xD83D, 0xDE00)
back = (ctypes.c_uint8 * 16)()
m = L.rvq_conv_utf16_to_utf8(pair, 2, back, 16)
row("rvq_conv_utf16_to_utf8", "D83D DE00 (a surrogate pair)", bytes(back[:m]).hex(),
    "\ud83d\ude00".encode("utf-8", "surrogatepass").hex())

# Big-endian packet fields.
buf = (ctypes.c_uint8 * 8)()
L.rvq_put16.restype = u8p
L.rvq_put32.restype = u8p
L.rvq_put32(ctypes.cast(ctypes.addressof(buf) + 2, u8p), 0x12345678)
L.rvq_put16(buf, 0xBEEF)
row("rvq_put16, rvq_put32", "0xBEEF, 0x12345678", bytes(buf[:6]).hex(),
    struct.pack(">HI", 0xBEEF, 0x12345678).hex())


def fcs16(data, fcs=0xFFFF):
    for b in data:
        fcs ^= b
        for _ in range(8):
            fcs = (fcs >> 1) ^ 0x8408 if fcs & 1 else fcs >> 1
    return fcs


def rfc1662(data):
    fcs = fcs16(data) ^ 0xFFFF
    out = bytearray()
    for b in data + bytes([fcs & 0xFF, fcs >> 8]):
        out += bytes([0x7D, b ^ 0x20]) if b in (0x7D, 0x7E) else bytes([b])
    return bytes(out + b"\x7e")


for data in [b"abc", b"a~b}c\x01", bytes(range(0x78, 0x80))]:
    out = (ctypes.c_uint8 * 64)()
    n = ctypes.c_uint32(0)
    crc = ctypes.c_uint16(0)
    L.RVQ_HDLC_ResetCRC(ctypes.byref(crc))
    L.RVQ_HDLC_Encode(data, len(data), out, ctypes.byref(n), ctypes.byref(crc), 1)
    row("RVQ_HDLC_Encode (final)", data.hex(), bytes(out[:n.value]).hex(), rfc1662(data).hex())

# Dilation: each byte ORs itself and its four neighbours.
rng = np.random.default_rng(7)
mask = (rng.random((12, 16)) < 0.08).astype(np.uint8) * rng.integers(1, 255, (12, 16), dtype=np.uint8)
target = np.zeros_like(mask)
L.RVQ_Util_Dilate(target.ctypes.data_as(u8p), mask.ctypes.data_as(u8p), 16, 12)
p = np.pad(mask, 1)
reference = p[1:-1, 1:-1] | p[:-2, 1:-1] | p[2:, 1:-1] | p[1:-1, :-2] | p[1:-1, 2:]
row("RVQ_Util_Dilate", "16 x 12 mask, 8 % set", f"{int((target != 0).sum())} bytes set, "
    f"{int((target != reference).sum())} differ", f"{int((reference != 0).sum())} bytes set, 0 differ")

for r in rows[1:]:
    print(f"  {r[0]:<24} {r[1][:28]:<28} {'equal' if r[4] == 'yes' else 'DIFFERS: ' + r[2] + ' / ' + r[3]}")
report.write_section(
    report_dir, "libzjrvq-util: the remote screen's utilities against outside references",
    text=["The library's exported functions called as its users call them (through ctypes "
          "here), each result beside an outside reference: hashlib's MD5 on the RFC 1321 test "
          "suite, Python's UTF-8/UTF-16 codecs (the library keeps to the Basic "
          "Multilingual Plane: it refuses four-byte sequences and writes a surrogate pair "
          "unit by unit), struct's big-endian fields, RFC 1662 framing "
          "(0x7D escapes and the FCS-16, low byte first, computed here) and a numpy dilation."],
    table=rows)
bad = [r[0] for r in rows[1:] if r[4] != "yes"]
if bad:
    raise SystemExit("libzjrvq-util differs: " + ", ".join(bad))
PY
