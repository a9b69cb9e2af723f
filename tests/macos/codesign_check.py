#!/usr/bin/env python3
"""Checks the code signature of a Mach-O executable (thin or universal), as the kernel does on
every page it maps: each code slot of the CodeDirectory holds the hash of that page of the file,
the slots cover the file up to the signature, and the signature is ad hoc.

    codesign_check.py FILE...        exit 0 when every slice of every file checks out

Layouts: <mach-o/loader.h>, <mach-o/fat.h> and the code signing blobs (<kern/cs_blobs.h>): the
superblob and its index are big-endian; the Mach-O headers are the slice's (little-endian here).
"""
import hashlib
import struct
import sys

FAT_MAGIC, FAT_MAGIC_64 = 0xCAFEBABE, 0xCAFEBABF
MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_ADHOC = 0x2
HASHES = {1: ("sha1", 20), 2: ("sha256", 32), 3: ("sha256", 20), 4: ("sha384", 48)}


class Bad(Exception):
    pass


def slices(data):
    """(offset, size) of each Mach-O in the file."""
    (magic,) = struct.unpack_from(">I", data, 0)
    if magic in (FAT_MAGIC, FAT_MAGIC_64):
        (count,) = struct.unpack_from(">I", data, 4)
        out = []
        for i in range(count):
            if magic == FAT_MAGIC:
                _, _, off, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
            else:
                _, _, off, size, _, _ = struct.unpack_from(">iiQQII", data, 8 + 32 * i)
            out.append((off, size))
        return out
    return [(0, len(data))]


def check_slice(macho):
    """Returns a line describing the checked signature; raises Bad."""
    if len(macho) < 32 or struct.unpack_from("<I", macho, 0)[0] != MH_MAGIC_64:
        raise Bad("not a 64-bit Mach-O")
    ncmds, sizeofcmds = struct.unpack_from("<II", macho, 16)
    at, end = 32, 32 + sizeofcmds
    sig = None
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from("<II", macho, at)
        if cmdsize < 8 or at + cmdsize > end:
            raise Bad("load commands overrun")
        if cmd == LC_CODE_SIGNATURE:
            sig = struct.unpack_from("<II", macho, at + 8)
        at += cmdsize
    if sig is None:
        raise Bad("unsigned: no LC_CODE_SIGNATURE")
    dataoff, datasize = sig
    if dataoff + datasize > len(macho):
        raise Bad("signature runs past the end of the file")
    blob = macho[dataoff:dataoff + datasize]
    magic, length, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE or length > datasize:
        raise Bad("no embedded signature superblob")
    cd = None
    for i in range(count):
        kind, off = struct.unpack_from(">II", blob, 12 + 8 * i)
        if kind == CSSLOT_CODEDIRECTORY:
            cd = off
    if cd is None:
        raise Bad("no code directory")
    (cd_magic, cd_length, version, flags, hash_offset, _ident, n_special, n_code, code_limit,
     hash_size, hash_type, _platform, page_shift) = struct.unpack_from(">9I4B", blob, cd)
    if cd_magic != CSMAGIC_CODEDIRECTORY:
        raise Bad("code directory has the wrong magic")
    if hash_type not in HASHES or HASHES[hash_type][1] != hash_size:
        raise Bad(f"unknown hash type {hash_type} of size {hash_size}")
    if not flags & CS_ADHOC:
        raise Bad("not ad hoc signed")
    if code_limit != dataoff:
        raise Bad(f"the hashes cover {code_limit} bytes, the signature starts at {dataoff}")
    page = 1 << page_shift if page_shift else code_limit
    if n_code != -(-code_limit // page):
        raise Bad(f"{n_code} code slots for {code_limit} bytes in pages of {page}")
    if cd + hash_offset + n_code * hash_size > cd + cd_length:
        raise Bad("code slots run past the code directory")
    name = HASHES[hash_type][0]
    for i in range(n_code):
        want = blob[cd + hash_offset + i * hash_size:cd + hash_offset + (i + 1) * hash_size]
        got = hashlib.new(name, macho[i * page:min((i + 1) * page, code_limit)]).digest()
        if got[:hash_size] != want:
            raise Bad(f"page {i} (bytes {i * page}..) does not match its hash")
    return f"{n_code} pages of {page} bytes, {name}, version {version:#x}, {n_special} special slots"


def main(paths):
    ok = True
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        try:
            for off, size in slices(data):
                print(f"ok {path}@{off}: {check_slice(data[off:off + size])}")
        except (Bad, struct.error) as e:
            print(f"FAILED {path}: {e}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
