#!/usr/bin/env python3
"""Which Corvane.dll bindings/python/corvane.py picks for a program's bitness, and what it
says of a DLL of the other bitness: plain functions, so this runs anywhere.

    library_choice_test.py [DLL32 DLL64]    the built DLLs, to read their PE headers too

The fixtures are files with no more than a PE header (machine 0x014C or 0x8664).
"""
import os
import shutil
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import corvane  # noqa: E402

X86, X64, ARM64 = 0x014C, 0x8664, 0xAA64
failures = []


def expect(what, got, want):
    good = got == want
    print(f"{'ok  ' if good else 'FAIL'} {what}" + ("" if good else f"\n     {got!r}, not {want!r}"))
    if not good:
        failures.append(what)


def pe(machine, offset=0x80):
    """A DOS stub whose e_lfanew points at a PE signature and machine field."""
    head = bytearray(offset + 24)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, offset)
    head[offset:offset + 4] = b"PE\0\0"
    struct.pack_into("<H", head, offset + 4, machine)
    return bytes(head)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def main():
    root = tempfile.mkdtemp(prefix="corvane-choice-")
    files = {
        "both/win-x86/Corvane.dll": pe(X86),
        "both/win-x64/Corvane.dll": pe(X64),
        "both/Corvane.dll": pe(X86),
        "plain32/Corvane.dll": pe(X86),
        "plain64/Corvane.dll": pe(X64, offset=0x40),
        "x64only/win-x64/Corvane.dll": pe(X64),
        "junk/Corvane.dll": b"not a DLL at all, just text" * 4,
        "arm/Corvane.dll": pe(ARM64),
        "short/Corvane.dll": pe(X86)[:0x82],
        "far/Corvane.dll": b"MZ" + bytes(0x3A) + struct.pack("<I", 0x7FFFFFF0) + bytes(64),
    }
    for relative, data in files.items():
        write(os.path.join(root, relative), data)
    os.makedirs(os.path.join(root, "none"))

    def at(relative):
        return os.path.join(root, relative)

    # The PE header's machine field, or None.
    for relative, want in [("both/win-x86/Corvane.dll", X86), ("both/win-x64/Corvane.dll", X64),
                           ("plain64/Corvane.dll", X64), ("arm/Corvane.dll", ARM64),
                           ("junk/Corvane.dll", None), ("short/Corvane.dll", None),
                           ("far/Corvane.dll", None), ("none/Corvane.dll", None)]:
        expect(f"pe_machine {relative}", corvane.pe_machine(at(relative)), want)
    for bits, path in zip((32, 64), sys.argv[1:3]):
        expect(f"pe_machine of the built {bits}-bit {path}", corvane.pe_machine(path),
               corvane.MACHINES[bits])

    # folder, program bits, the host's path: the file chosen, and the bitnesses the problem
    # names (program, file), "other" for a file of no known bitness, None for no problem.
    explicit32 = at("both/win-x86/Corvane.dll")
    cases = [
        ("both", 32, None, "both/win-x86/Corvane.dll", None),
        ("both", 64, None, "both/win-x64/Corvane.dll", None),
        ("plain32", 32, None, "plain32/Corvane.dll", None),
        ("plain32", 64, None, "plain32/Corvane.dll", (64, 32)),
        ("plain64", 32, None, "plain64/Corvane.dll", (32, 64)),
        ("x64only", 32, None, "Corvane.dll", None),
        ("x64only", 64, None, "x64only/win-x64/Corvane.dll", None),
        ("none", 64, None, "Corvane.dll", None),
        ("both", 64, explicit32, explicit32, (64, 32)),
        ("none", 32, explicit32, explicit32, None),
        ("junk", 32, None, "junk/Corvane.dll", "other"),
        ("arm", 64, None, "arm/Corvane.dll", "other"),
    ]
    for folder, bits, path, want, problem in cases:
        what = f"{folder}, {bits}-bit program" + (f", path {path}" if path else "")
        chosen = corvane.choose_library(at(folder), bits, path)
        want = want if os.path.isabs(want) or want == "Corvane.dll" else at(want)
        expect(f"choose {what}", chosen, want)
        text = corvane.bitness_problem(chosen, bits)
        if problem is None:
            expect(f"no problem {what}", text, None)
        elif problem == "other":
            expect(f"problem {what} names the file and the folder to use",
                   text is not None and chosen in text and corvane.FOLDERS[bits] in text, True)
        else:
            host, dll = problem
            names = [f"program is {host}-bit ({corvane.ARCHITECTURES[host]})",
                     f"{chosen} is a {dll}-bit ({corvane.ARCHITECTURES[dll]}) DLL",
                     corvane.FOLDERS[host] + " folder"]
            expect(f"problem {what} names {names}", text is not None and all(n in text for n in names),
                   True)
    # load() as on Windows refuses a DLL of the other bitness with that text, before any
    # loading (so no Windows is needed to see it).
    platform, bits = sys.platform, corvane.host_bits
    try:
        for host, relative in [(64, "plain32/Corvane.dll"), (32, "plain64/Corvane.dll")]:
            sys.platform, corvane.host_bits = "win32", lambda: host
            try:
                corvane.load(at(relative))
                text = None
            except OSError as error:
                text = str(error)
            expect(f"load {relative} in a {host}-bit program: OSError with the problem", text,
                   corvane.bitness_problem(at(relative), host))
    finally:
        sys.platform, corvane.host_bits = platform, bits
    shutil.rmtree(root)
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
