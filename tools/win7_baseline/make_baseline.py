#!/usr/bin/env python3
"""Writes the list of system functions that Windows 7 SP1 (x64) exports, as far as the
installer may import them: tests/e2e/win7_sp1_imports.txt, one "dll!function" a line.

    python3 tools/win7_baseline/make_baseline.py [output]

How it is made: for each system DLL below, the names that mingw-w64's import library
lib<dll>.a exports are looked up in the mingw-w64 headers compiled for Windows 7
(_WIN32_WINNT, WINVER = 0x0601, NTDDI_VERSION = NTDDI_WIN7SP1, GDI+ 1.0). The headers
declare a function only for the Windows versions that have it, so a name the compiler
does not know at that level arrived after Windows 7 (GetDpiForSystem,
SetProcessDpiAwarenessContext, ...) and is left out. Names the headers declare without
a version guard although Windows 7 SP1 as released lacks them are taken out by hand
(NOT_IN_WIN7_SP1). The C runtime's headers carry no Windows version guards: msvcrt.dll
keeps the import library's whole list, so the check does not watch the C runtime.

Run it again after adding a DLL to DLLS (or when the toolchain's headers change) and
commit the new list with the change that needs it.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUTPUT = os.path.join(ROOT, "tests", "e2e", "win7_sp1_imports.txt")
LIB = "/usr/x86_64-w64-mingw32/lib"
TOOL = "x86_64-w64-mingw32-"

# The import library of each DLL and the headers that declare its functions. The
# known DLLs the program imports directly, then the ones it may delay-load
# (cmake/DelayLoad.cmake).
DLLS = {
    "kernel32": ["windows.h", "winternl.h"],
    "user32": ["windows.h"],
    "gdi32": ["windows.h"],
    "advapi32": ["windows.h", "sddl.h", "aclapi.h"],
    "shell32": ["windows.h", "shellapi.h", "shlobj.h"],
    "shlwapi": ["windows.h", "shlwapi.h"],
    "ole32": ["windows.h", "objbase.h"],
    "oleaut32": ["windows.h", "oleauto.h"],
    "msvcrt": None,
    "gdiplus": ["windows.h", "gdiplus.h"],
    "winhttp": ["windows.h", "winhttp.h"],
    "bcrypt": ["windows.h", "bcrypt.h"],
    "uxtheme": ["windows.h", "uxtheme.h"],
    "version": ["windows.h", "winver.h"],
    "dwmapi": ["windows.h", "dwmapi.h"],
    "comctl32": ["windows.h", "commctrl.h"],
    "msimg32": ["windows.h"],
    "crypt32": ["windows.h", "wincrypt.h"],
    "secur32": ["windows.h", "security.h"],
    "winmm": ["windows.h", "mmsystem.h"],
    "oleacc": ["windows.h", "oleacc.h"],
}

# Declared for every version by the headers, but only in Windows 7 SP1 with
# KB2533623 (the safe DLL search); the program looks them up at run time.
NOT_IN_WIN7_SP1 = {
    "kernel32": {"AddDllDirectory", "RemoveDllDirectory", "SetDefaultDllDirectories"},
}

DEFINES = ["-D_WIN32_WINNT=0x0601", "-DWINVER=0x0601", "-DNTDDI_VERSION=0x06010100", "-DGDIPVER=0x0100",
           "-DSECURITY_WIN32", "-DUNICODE", "-D_UNICODE"]


def run(args, **kw):
    # The C locale keeps the compiler's quotes plain.
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run(args, capture_output=True, text=True, env=env, **kw)


def exports(lib):
    """(dll file name, sorted function names) of an import library."""
    path = os.path.join(LIB, "lib%s.a" % lib)
    dll = run([TOOL + "dlltool", "--identify", path], check=True).stdout.split()[0].lower()
    symbols = run([TOOL + "nm", "-g", "--defined-only", path], check=True).stdout
    names = sorted({m.group(1) for m in re.finditer(r" I __imp_(\S+)", symbols)})
    return dll, names


def undeclared(headers, names):
    """The names the headers do not declare at the Windows 7 level."""
    lines = ["#include <%s>" % h for h in headers]
    # GDI+ declares its flat functions in namespaces.
    lines.append("namespace Gdiplus { namespace DllExports {} }")
    lines.append("using namespace Gdiplus; using namespace Gdiplus::DllExports;")
    lines.append("void probe(void) {")
    lines += ["  (void)&%s;" % name for name in names]
    lines.append("}")
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "probe.cpp")
        with open(source, "w") as f:
            f.write("\n".join(lines) + "\n")
        result = run([TOOL + "g++", "-fsyntax-only", "-fmax-errors=0", "-w"] + DEFINES + [source])
    missing = set(re.findall(r"error: '(?:::)?([A-Za-z_][A-Za-z0-9_]*)' (?:was not declared|has not been declared)",
                             result.stderr))
    unexplained = [line for line in result.stderr.splitlines() if "error:" in line and
                   not re.search(r"was not declared|has not been declared", line)]
    # Other errors (an overloaded name, a macro) leave the name out as well: only
    # names the compiler takes as one function go into the list.
    for line in unexplained:
        m = re.search(r"probe\.cpp:(\d+):", line)
        if m:
            index = int(m.group(1)) - len(headers) - 4
            if 0 <= index < len(names):
                missing.add(names[index])
    return missing


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else OUTPUT
    lines = []
    for lib, headers in DLLS.items():
        dll, names = exports(lib)
        keep = set(names)
        if headers:
            keep -= undeclared(headers, names)
        keep -= NOT_IN_WIN7_SP1.get(lib, set())
        print("%-12s %5d of %5d" % (dll, len(keep), len(names)))
        lines += ["%s!%s" % (dll, name) for name in sorted(keep)]
    with open(output, "w") as f:
        f.write("# System functions present on Windows 7 SP1 x64, made by tools/win7_baseline/make_baseline.py\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
