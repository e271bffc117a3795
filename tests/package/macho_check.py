#!/usr/bin/env python3
"""Reads a Mach-O program (thin or universal) the way a Mac's loader would
judge it, and prints one line per architecture:

    <arch> minos=<version> dylibs=<path>,... signature=<ok or what is wrong>

A Mac refuses a program built for a newer macOS than its own, one that needs
a library it lacks, and (on Apple silicon) one whose code signature is
missing or no longer matches its pages, as after stripping a signed file.

Usage: macho_check.py <program>
"""
import hashlib
import struct
import sys

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
LC_LOAD_DYLIB = 0xC
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CPU_NAMES = {0x01000007: "x86_64", 0x0100000C: "arm64"}
HASHES = {1: hashlib.sha1, 2: hashlib.sha256}


def slices(data):
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic != FAT_MAGIC:
        yield data
        return
    (count,) = struct.unpack_from(">I", data, 4)
    for i in range(count):
        _, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        yield data[offset : offset + size]


def signature_problem(macho, offset):
    magic, _, count = struct.unpack_from(">III", macho, offset)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return "bad-magic"
    for i in range(count):
        _, blob = struct.unpack_from(">II", macho, offset + 12 + 8 * i)
        directory = offset + blob
        if struct.unpack_from(">I", macho, directory)[0] != CSMAGIC_CODEDIRECTORY:
            continue
        fields = struct.unpack_from(">9I4B", macho, directory)
        hash_offset, code_slots, code_limit = fields[4], fields[7], fields[8]
        hash_size, hash_type, page_shift = fields[9], fields[10], fields[12]
        page = 1 << page_shift
        for slot in range(code_slots):
            start = directory + hash_offset + slot * hash_size
            expected = macho[start : start + hash_size]
            content = macho[slot * page : min((slot + 1) * page, code_limit)]
            if HASHES[hash_type](content).digest()[:hash_size] != expected:
                return f"page-{slot}-mismatch"
        return "ok"
    return "no-code-directory"


def describe(macho):
    magic, cpu, _, _, commands, _, _, _ = struct.unpack_from("<IiiIIIII", macho, 0)
    if magic != MH_MAGIC_64:
        return "not-a-64-bit-mach-o"
    minos, dylibs, signature = "none", [], "missing"
    offset = 32
    for _ in range(commands):
        command, size = struct.unpack_from("<II", macho, offset)
        if command == LC_BUILD_VERSION:
            (version,) = struct.unpack_from("<I", macho, offset + 12)
            minos = f"{version >> 16}.{(version >> 8) & 0xFF}"
        elif command == LC_LOAD_DYLIB:
            (name,) = struct.unpack_from("<I", macho, offset + 8)
            dylibs.append(macho[offset + name : offset + size].split(b"\0")[0].decode())
        elif command == LC_CODE_SIGNATURE:
            (data_offset,) = struct.unpack_from("<I", macho, offset + 8)
            signature = signature_problem(macho, data_offset)
        offset += size
    arch = CPU_NAMES.get(cpu & 0xFFFFFFFF, hex(cpu))
    return f"{arch} minos={minos} dylibs={','.join(dylibs)} signature={signature}"


def main():
    with open(sys.argv[1], "rb") as program:
        data = program.read()
    for macho in slices(data):
        print(describe(macho))


if __name__ == "__main__":
    main()
