#!/usr/bin/env python3
"""Makes an assembly from mcs reproducible: mcs gives each build a random module id (the
MVID, the one GUID of the metadata's #GUID heap); this writes in its place a hash of the
rest of the file, so the same source gives the same bytes. Also sets the PE header's link
time to 0, as mcs already does.
  fix_assembly_id.py ASSEMBLY"""
import hashlib
import struct
import sys


def fail(path, why):
    sys.exit(f"fix_assembly_id.py: {path}: {why}")


def fix(path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        fail(path, "not a PE file")
    coff = pe + 4
    section_count = struct.unpack_from("<H", data, coff + 2)[0]
    optional_size = struct.unpack_from("<H", data, coff + 16)[0]
    optional = coff + 20
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    sections = optional + optional_size

    def offset(rva):
        for i in range(section_count):
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, sections + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        fail(path, f"no section holds RVA {rva:#x}")

    cli_rva = struct.unpack_from("<I", data, directories + 14 * 8)[0]
    if cli_rva == 0:
        fail(path, "no CLI header: not an assembly")
    cli = offset(cli_rva)
    metadata = offset(struct.unpack_from("<I", data, cli + 8)[0])
    if data[metadata:metadata + 4] != b"BSJB":
        fail(path, "no metadata root")
    version_length = struct.unpack_from("<I", data, metadata + 12)[0]
    at = metadata + 16 + version_length
    stream_count = struct.unpack_from("<H", data, at + 2)[0]
    at += 4
    guids = None
    for _ in range(stream_count):
        stream_offset, stream_size = struct.unpack_from("<II", data, at)
        end = data.index(b"\0", at + 8)
        name = data[at + 8:end].decode("ascii")
        at = at + 8 + ((end - (at + 8) + 1 + 3) & ~3)
        if name == "#GUID":
            guids = (metadata + stream_offset, stream_size)
    if guids is None or guids[1] != 16:
        fail(path, "expected a #GUID heap holding the module id alone")
    start = guids[0]
    struct.pack_into("<I", data, coff + 4, 0)
    data[start:start + 16] = bytes(16)
    guid = bytearray(hashlib.sha256(data).digest()[:16])
    guid[7] = (guid[7] & 0x0F) | 0x40  # a version 4 GUID, as the .NET fields order it
    guid[8] = (guid[8] & 0x3F) | 0x80
    data[start:start + 16] = guid
    open(path, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    fix(sys.argv[1])
