#!/usr/bin/env python3
"""Writes the Thai column of the message table with its word boundaries marked.

Thai is written without blanks between words, so the line breaker cannot find the
words by itself. This tool reads a language file of the message table (one C string
literal per message), finds the words of every run of Thai letters with libthai's
dictionary breaker, and writes the same file with a zero width space (U+200B) at
every word boundary inside a run and after a run that ends its message (so that a
line end there is a word end as well). The line breaker breaks a Thai run only at
these marks; the window never draws them.

The dictionary (libthai-data) is read at build time only; nothing of it goes into
the program. The build runs:
    python3 tools/unicode/thai_words.py src/look/lang/th_TH.inc <output file>
"""
import ctypes
import ctypes.util
import re
import sys

MARK = "\\u200B"  # as it is written inside the C string literal

# One message: /* N */ "text",
MESSAGE = re.compile(r'^(\s*/\*\s*\d+\s*\*/\s*")(.*)(",\s*)$')


def is_thai(c):
    return "\u0e00" <= c <= "\u0e7f"


class Breaker:
    def __init__(self):
        name = ctypes.util.find_library("thai") or "libthai.so.0"
        self.lib = ctypes.CDLL(name)
        self.lib.th_brk_new.restype = ctypes.c_void_p
        self.lib.th_brk_new.argtypes = [ctypes.c_char_p]
        self.lib.th_brk_wc_find_breaks.restype = ctypes.c_int
        self.lib.th_brk_wc_find_breaks.argtypes = [
            ctypes.c_void_p, ctypes.c_wchar_p, ctypes.POINTER(ctypes.c_int), ctypes.c_size_t]
        self.brk = self.lib.th_brk_new(None)  # the default dictionary
        if not self.brk:
            sys.exit("thai_words: libthai found no word dictionary (install libthai-data)")

    def boundaries(self, run):
        """The offsets inside `run` (a text of Thai letters only) where a word ends."""
        room = len(run) + 1
        positions = (ctypes.c_int * room)()
        count = self.lib.th_brk_wc_find_breaks(self.brk, run, positions, room)
        return [p for p in positions[:max(count, 0)] if 0 < p < len(run)]


def mark_words(text, breaker):
    """`text` (the inside of a C string literal) with the word boundaries marked."""
    out = []
    i = 0
    while i < len(text):
        if not is_thai(text[i]):
            out.append(text[i])
            i += 1
            continue
        end = i
        while end < len(text) and is_thai(text[end]):
            end += 1
        run = text[i:end]
        last = 0
        for p in breaker.boundaries(run):
            out.append(run[last:p])
            out.append(MARK)
            last = p
        out.append(run[last:])
        if end == len(text):
            out.append(MARK)
        i = end
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: thai_words.py <language file> <output file>")
    breaker = Breaker()
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    out = []
    for line in lines:
        m = MESSAGE.match(line)
        if m and MARK not in m.group(2):
            line = m.group(1) + mark_words(m.group(2), breaker) + m.group(3)
        out.append(line)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
