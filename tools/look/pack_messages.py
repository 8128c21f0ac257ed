#!/usr/bin/env python3
"""Writes the message table in the form the program keeps: each language deflated.

Reads the language files of the message table (one C string literal per message,
as src/look/strings.cpp once included them) in the column order of the language
tags, joins each language's texts with a NUL between them, and deflates that with
zlib (raw deflate, best compression). The English column is every other column's
preset dictionary: the program has it inflated anyway, for the fallback, and the
other columns repeat its placeholders, names and links. The output is a C++ file
with the streams one after another, where each ends, and each column's inflated
size; the same language files always give the same output.

The build runs:
    python3 tools/look/pack_messages.py <output file> <language file>...
"""
import re
import sys
import zlib

# One message: /* N */ "text", with an optional comment after it.
MESSAGE = re.compile(r'^\s*/\*\s*(\d+)\s*\*/\s*"((?:[^"\\]|\\.)*)"\s*,\s*(?://.*)?$')
ESCAPE = re.compile(r'\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)')
SIMPLE_ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "'": "'"}


def unescape(literal, where):
    def one(m):
        e = m.group(1)
        if e[0] in "uU":
            return chr(int(e[1:], 16))
        if e in SIMPLE_ESCAPES:
            return SIMPLE_ESCAPES[e]
        sys.exit("%s: escape \\%s is not supported" % (where, e))
    return ESCAPE.sub(one, literal)


def read_column(path):
    """The texts of one language file, in message order, as UTF-8."""
    texts = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            stripped = line.strip()
            if not stripped or stripped.startswith("//"):
                continue
            m = MESSAGE.match(line)
            if not m:
                sys.exit("%s:%d: not a message line" % (path, number))
            if int(m.group(1)) != len(texts):
                sys.exit("%s:%d: message %s where %d was due" % (path, number, m.group(1), len(texts)))
            text = unescape(m.group(2), "%s:%d" % (path, number)).encode("utf-8")
            if b"\0" in text:
                sys.exit("%s:%d: a text may not hold a NUL" % (path, number))
            texts.append(text)
    return texts


def deflate(data, dictionary=None):
    options = {"zdict": dictionary} if dictionary else {}
    z = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_DEFAULT_STRATEGY, **options)
    return z.compress(data) + z.flush()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: pack_messages.py <output file> <language file>...")
    columns = [read_column(path) for path in sys.argv[2:]]
    count = len(columns[0])
    for path, column in zip(sys.argv[2:], columns):
        if len(column) != count:
            sys.exit("%s: %d messages, the first language file has %d" % (path, len(column), count))
    if any(not text for text in columns[0]):
        sys.exit("%s: the first (fallback) language must have every text" % sys.argv[2])
    joined = [b"\0".join(column) for column in columns]
    streams = [deflate(joined[0])] + [deflate(data, joined[0]) for data in joined[1:]]
    blob = b"".join(streams)
    ends, at = [], 0
    for stream in streams:
        at += len(stream)
        ends.append(at)
    out = ["// Made by tools/look/pack_messages.py from the language files; do not edit.",
           "constexpr std::size_t kPackedMessageCount = %d;" % count,
           "constexpr std::size_t kPackedLanguageCount = %d;" % len(columns),
           "// Every column's texts, NUL between them, deflated; the first column is the",
           "// preset dictionary of the others.",
           "constexpr std::uint8_t kPackedMessages[%d] = {" % len(blob)]
    for i in range(0, len(blob), 24):
        out.append("    " + ",".join("%d" % b for b in blob[i:i + 24]) + ",")
    out.append("};")
    out.append("// Where each column's stream ends in kPackedMessages.")
    out.append("constexpr std::uint32_t kPackedEnds[%d] = {%s};" % (len(ends), ", ".join(map(str, ends))))
    out.append("// The inflated size of each column.")
    out.append("constexpr std::uint32_t kInflatedSizes[%d] = {%s};" %
               (len(joined), ", ".join(str(len(data)) for data in joined)))
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
