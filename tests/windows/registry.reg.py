#!/usr/bin/env python3
"""Writes the registry values of the Windows tests as one .reg file (UTF-16, for `reg import`)."""
import sys

KEY = r"HKEY_CURRENT_USER\Software\QvlTest\Values"
CLASS_KEY = r"HKEY_LOCAL_MACHINE\Software\Classes\qvltest-class"


def hex_value(kind, text):
    data = text.encode("utf-16-le")
    return "hex(%d):%s" % (kind, ",".join("%02x" % b for b in data))


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


lines = [
    "Windows Registry Editor Version 5.00",
    "",
    "[%s]" % KEY,
    '"EmptySz"=""',
    '"Expand"=' + hex_value(2, "%SystemRoot%\\qvl\0"),
    '"Multi"=' + hex_value(7, "one\0two words\0\0"),
    '"MultiEmptyInside"=' + hex_value(7, "a\0\0b\0\0"),
    '"Dword"=dword:00000001',
    '"Binary"=hex:41,00,42,00',
    '"Long"=' + quoted("x" * 299 + "y"),
    '"NonAscii"=' + quoted("F\u00fcnf \u09ac\u09be\u0982\u09b2\u09be \U0001F600"),
    "",
    "[%s]" % CLASS_KEY,
    '"URL Protocol"=""',
    "",
]
with open(sys.argv[1], "wb") as f:
    f.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
