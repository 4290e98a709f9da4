#!/usr/bin/env python3
"""Checks that every binding pops what Corvane.dll's exports pop on 32-bit Windows.

    tools/check_binding_stacks.py DEF_OR_TABLE BINDINGS_DIR

A __stdcall callee removes its arguments from the stack: a declaration with one argument
too many or too few corrupts the host's stack. A 32-bit Windows build's .def names each
export Name=Name@N, N the bytes of its arguments; any other build's .def carries no sizes
(x64 has one calling convention), so there the export table (src/abi/export_table.h) gives
them: every IN, OUT (a pointer) and NUMBER (an unsigned int) is 4 bytes on 32-bit Windows.
This reads the declarations as each language's compiler would (not through the generator),
adds up the 32-bit size of every declared argument type, and compares the two, export by
export. Python 3 standard library only.
"""
import pathlib
import re
import sys

# The 32-bit Windows size of each argument type the bindings may declare; a type not
# listed fails the check, so a new one must be looked at.
SIZES = {
    "pascal": {"PAnsiChar": 4, "Cardinal": 4},
    "csharp": {"string": 4, "byte[]": 4, "uint": 4},
    "python": {"c_char_p": 4, "c_uint": 4},  # c_uint32 is c_uint
    "vb": {"ByVal String": 4, "ByVal Long": 4},
}


def pascal(text):
    """(name, [type, ...]) of each stdcall procedural variable of the interface (the raw
    exports, which the unit binds to the loaded library)."""
    interface = text.split("\nimplementation", 1)[0]
    found = re.findall(r"^  (\w+): function\((.*?)\): Boolean;\s*\{\$IFDEF MSWINDOWS\}stdcall",
                       interface, re.M | re.S)
    return [(name, [p.split(":")[1].strip() for p in params.split(";")]) for name, params in found]


def csharp(text):
    native = text.split("public static class Native", 1)[1].split("\n}", 1)[0]
    found = re.findall(r"CallingConvention\.StdCall[^\]]*\]\s*public static extern byte (\w+)\((.*?)\);",
                       native, re.S)
    declared = []
    for name, params in found:
        params = re.sub(r"\[[A-Za-z]+\(.*?\)\]", "", params)  # attributes: [MarshalAs(...)]
        declared.append((name, [" ".join(p.split()[:-1]) for p in params.split(",")]))
    return declared


def python(text):
    scope = {}
    exec(compile(text, "corvane.py", "exec"), scope)  # defines; loads no library
    types = scope["ARGUMENT_TYPES"]
    return [(name, [types[kind].__name__ for kind, _ in params]) for name, params in scope["EXPORTS"]]


def vb(text):
    return vb_declarations(text, "")


def vb_ptrsafe(text):
    """The PtrSafe set (VBA7, which 32-bit Office 2010 and later runs too)."""
    return vb_declarations(text, "PtrSafe ")


def vb_declarations(text, keyword):
    text = re.sub(r" _\r?\n\s*", " ", text)
    found = re.findall(r'^Public Declare ' + keyword + r'Function (\w+) Lib "Corvane\.dll" \((.*?)\) As Byte',
                       text, re.M)
    declared = []
    for name, params in found:
        declared.append((name, [" ".join(p.split()[:1] + p.split()[3:]) for p in params.split(",")]))
    return declared


BINDINGS = (
    ("pascal", "pascal/Corvane.pas", pascal),
    ("csharp", "csharp/Corvane.cs", csharp),
    ("python", "python/corvane.py", python),
    ("vb", "vb/Corvane.bas", vb),
    ("vb", "vb/Corvane.bas", vb_ptrsafe),
)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1]).read_text()
    expected = {name: int(n) for name, n in re.findall(r"^\s+(\w+)=\w+@(\d+)$", source, re.M)}
    if not expected:
        expected = {name: 4 * len(re.findall(r"\b(?:IN|OUT|NUMBER)\(", params)) for name, params
                    in re.findall(r"^CORVANE_EXPORT\((\w+), ?(.*)\)$", source, re.M)}
    if not expected:
        sys.exit(f"check_binding_stacks: no Name=Name@N nor CORVANE_EXPORT lines in {sys.argv[1]}")
    failures = 0
    for language, relative, read in BINDINGS:
        declared = read((pathlib.Path(sys.argv[2]) / relative).read_text(encoding="utf-8"))
        problems = []
        for name, types in declared:
            unknown = [t for t in types if t not in SIZES[language]]
            if unknown:
                problems.append(f"{name}: argument types of no known size {unknown}")
                continue
            size = sum(SIZES[language][t] for t in types)
            if name not in expected:
                problems.append(f"{name}: no such export")
            elif size != expected[name]:
                problems.append(f"{name}: declares {size} bytes of arguments, not {expected[name]}")
        names = {name for name, _ in declared}
        problems += [f"{name}: not declared" for name in expected if name not in names]
        failures += len(problems)
        label = language + (" (PtrSafe)" if read is vb_ptrsafe else "")
        print(f"{label:17} {len(declared)} declarations, " +
              ("all of the right size" if not problems else f"{len(problems)} wrong"))
        for p in problems:
            print("        " + p)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
