#!/usr/bin/env python3
"""Prints the fixed file version of a Windows program's version block as
major.minor.patch+build (the four 16-bit parts, as Orvell reads them), or
ends with 1 when the file carries none.

The block is found as Windows finds it: the PE resource directory, type
RT_VERSION (16), its first name and language; in it, VS_FIXEDFILEINFO (the
signature 0xFEEF04BD). Bytes past the image (a setup program's payload) are
never searched.

    pe_version.py FILE
"""
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


def version_of(data):
    if data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_rva == 0:
        return None
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            virtual_size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if address <= rva < address + max(virtual_size, raw_size):
                return rva - address + raw
        raise ValueError("address outside the sections")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        return [struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
                for i in range(named + numbered)]

    for name, target in entries(0):
        if name != RT_VERSION or not target & 0x80000000:
            continue
        # The first name, then its first language: a data entry.
        level = target & 0x7FFFFFFF
        for _ in range(2):
            found = entries(level)
            if not found:
                return None
            target = found[0][1]
            if target & 0x80000000:
                level = target & 0x7FFFFFFF
        data_rva, size = struct.unpack_from("<II", data, base + target)
        block = data[offset(data_rva):offset(data_rva) + size]
        at = block.find(struct.pack("<I", FIXED_SIGNATURE))
        if at < 0:
            return None
        most, least = struct.unpack_from("<II", block, at + 8)
        return "%d.%d.%d+%d" % (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: pe_version.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as file:
        data = file.read()
    try:
        version = version_of(data)
    except (struct.error, ValueError):
        version = None
    if version is None:
        print("pe_version: %s carries no version block" % sys.argv[1], file=sys.stderr)
        return 1
    print(version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
