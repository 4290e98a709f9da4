#!/usr/bin/env python3
"""Checks of unpacked release archives that need more than a shell.
  check_release.py symbols BINARIES_DIR SYMBOLS_DIR OBJCOPY FILE...
    each FILE (in BINARIES_DIR) is stripped, names its debug file in SYMBOLS_DIR with that
    file's checksum, and the debug file holds the debug information.
  check_release.py nupkg DIR VERSION X86_DIR X64_DIR
    the unpacked package: its parts, the manifest, the content types, the relationship, the
    .targets' items, and the native libraries, those of the Windows archives of each bitness.
Prints each fault; exits 1 when there was one."""
import glob
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

faults = []


def fault(text):
    faults.append(text)
    print("check_release: " + text, file=sys.stderr)


def sections(objcopy, path):
    """Section names, from objdump beside objcopy (same prefix)."""
    objdump = objcopy[: -len("objcopy")] + "objdump"
    out = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return {line.split()[1] for line in out.splitlines()
            if len(line.split()) > 1 and line.split()[0].isdigit()}


def check_symbols(binaries, symbols, objcopy, names):
    for name in names:
        path = os.path.join(binaries, name)
        have = sections(objcopy, path)
        if any(s.startswith(".debug_") for s in have):
            fault(f"{name} still holds debug information")
        if ".gnu_debuglink" not in have:
            fault(f"{name} names no debug file")
            continue
        with tempfile.TemporaryDirectory() as tmp:
            dump = os.path.join(tmp, "link")
            subprocess.run([objcopy, f"--dump-section=.gnu_debuglink={dump}", path, os.path.join(tmp, "copy")],
                           check=True)
            link = open(dump, "rb").read()
        target = link[: link.index(b"\0")].decode()
        crc = int.from_bytes(link[-4:], "little")
        if target != name + ".debug":
            fault(f"{name} names the debug file {target}")
        debug = os.path.join(symbols, target)
        if not os.path.isfile(debug):
            fault(f"{name}: no {target} in the symbols archive")
            continue
        if zlib.crc32(open(debug, "rb").read()) != crc:
            fault(f"{name}: {target} is not the debug file of this build (checksum)")
        if ".debug_info" not in sections(objcopy, debug):
            fault(f"{target} holds no debug information")


def pe_machine(path):
    data = open(path, "rb").read(4096)
    pe = int.from_bytes(data[0x3C:0x40], "little")
    return int.from_bytes(data[pe + 4:pe + 6], "little")


def check_nupkg(top, version, x86, x64):
    parts = sorted(os.path.relpath(os.path.join(d, f), top).replace(os.sep, "/")
                   for d, _, files in os.walk(top) for f in files)
    nuspecs = [p for p in parts if "/" not in p and p.endswith(".nuspec")]
    if len(nuspecs) != 1:
        return fault(f"the package needs one manifest at its root, has {nuspecs}")
    ns = {"n": "http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd"}
    meta = ET.parse(os.path.join(top, nuspecs[0])).getroot().find("n:metadata", ns)
    package_id = meta.findtext("n:id", namespaces=ns)
    if meta.findtext("n:version", namespaces=ns) != version:
        fault(f"the manifest's version is not {version}")
    for field in ("description", "authors"):
        if not meta.findtext(f"n:{field}", namespaces=ns):
            fault(f"the manifest has no {field}")
    if nuspecs[0] != package_id + ".nuspec":
        fault(f"the manifest {nuspecs[0]} is not named after the id {package_id}")

    # Every part's extension has a content type; the manifest's relationship points at it.
    types = ET.parse(os.path.join(top, "[Content_Types].xml")).getroot()
    known = {d.get("Extension").lower() for d in types
             if d.tag.endswith("Default")}
    for part in parts:
        if part != "[Content_Types].xml" and part.rsplit(".", 1)[-1].lower() not in known:
            fault(f"no content type for {part}")
    rels = ET.parse(os.path.join(top, "_rels", ".rels")).getroot()
    targets = [r.get("Target").lstrip("/") for r in rels
               if r.get("Type") == "http://schemas.microsoft.com/packaging/2010/07/manifest"]
    if targets != [nuspecs[0]]:
        fault(f"the manifest relationship points at {targets}")

    # The native libraries: those of the archive of their bitness, as the runtimes name it.
    machines = {"win-x86": (0x14C, x86), "win-x64": (0x8664, x64)}
    for runtime, (machine, archive) in machines.items():
        for name in ("Corvane.dll", "AES.dll"):
            part = os.path.join(top, "runtimes", runtime, "native", name)
            if not os.path.isfile(part):
                fault(f"no runtimes/{runtime}/native/{name}")
                continue
            if pe_machine(part) != machine:
                fault(f"runtimes/{runtime}/native/{name} is built for machine {pe_machine(part):#x}")
            if open(part, "rb").read() != open(os.path.join(archive, name), "rb").read():
                fault(f"runtimes/{runtime}/native/{name} differs from the Windows archive's")
    if not glob.glob(os.path.join(top, "lib", "net*", "*.dll")):
        fault("no assembly under lib/")

    # The .targets NuGet imports (build/ID.targets): each item a folder of natives, copied
    # into the folder of its runtime's name.
    targets_file = os.path.join(top, "build", package_id + ".targets")
    if not os.path.isfile(targets_file):
        return fault(f"no build/{package_id}.targets")
    msb = "{http://schemas.microsoft.com/developer/msbuild/2003}"
    copied = {}
    for item in ET.parse(targets_file).getroot().iter(msb + "None"):
        include = item.get("Include").replace("$(MSBuildThisFileDirectory)", "").replace("\\", "/")
        found = sorted(glob.glob(os.path.join(top, "build", include)))
        link = item.findtext(msb + "Link").replace("\\", "/")
        if item.findtext(msb + "CopyToOutputDirectory") not in ("PreserveNewest", "Always"):
            fault(f"{include} is not copied to the output folder")
        for path in found:
            runtime = os.path.relpath(path, os.path.join(top, "runtimes")).split(os.sep)[0]
            name = link.replace("%(Filename)%(Extension)", os.path.basename(path))
            copied[name] = runtime
    want = {f"{r}/{n}": r for r in machines for n in ("Corvane.dll", "AES.dll")}
    if copied != want:
        fault(f"the .targets copies {sorted(copied.items())}, not {sorted(want.items())}")


if __name__ == "__main__":
    if len(sys.argv) >= 5 and sys.argv[1] == "symbols":
        check_symbols(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif len(sys.argv) == 6 and sys.argv[1] == "nupkg":
        check_nupkg(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    sys.exit(1 if faults else 0)
