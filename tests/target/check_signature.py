#!/usr/bin/env python3
"""Checks the code signature of a Mach-O file built for macOS, without a Mac.

    check_signature.py [--flip-byte OFFSET] FILE

macOS on 64-bit Arm runs no code that is unsigned, and kills a process as
soon as it maps a page whose hash differs from the one its signature holds.
A linker signs ad hoc: an LC_CODE_SIGNATURE load command points at a
SuperBlob whose CodeDirectory holds one hash per page of the file, up to the
signature itself. This checks that the command is there and that every one
of those hashes matches the file's bytes. Exits 1, naming what is wrong,
when either fails. With --flip-byte, the file is read as if the byte at
OFFSET had every bit inverted: the check's own test, on a real file. A
negative OFFSET counts back from the signature, so that -1 is the last byte
of the last page it hashes, and "middle" is the middle byte of those it
hashes, wherever the build puts them.
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CSSLOT_ALTERNATE_CODEDIRECTORIES = 0x1000
HASHES = {1: "sha1", 2: "sha256", 3: "sha256", 4: "sha384"}
# A SHA-256 hash cut to 20 bytes, as type 3 (CS_HASHTYPE_SHA256_TRUNCATED) says.
HASH_SIZES = {1: 20, 2: 32, 3: 20, 4: 48}


class Unsigned(Exception):
    pass


def signature_range(data):
    """The file offset and size that LC_CODE_SIGNATURE names."""
    if len(data) < 32:
        raise Unsigned("too short for a Mach-O header")
    magic, _, _, _, ncmds, _, _, _ = struct.unpack_from("<IiiIIIII", data, 0)
    if magic != MH_MAGIC_64:
        raise Unsigned("not a 64-bit little-endian Mach-O file")
    offset = 32
    for _ in range(ncmds):
        cmd, cmdsize = struct.unpack_from("<II", data, offset)
        if cmd == LC_CODE_SIGNATURE:
            return struct.unpack_from("<II", data, offset + 8)
        if cmdsize < 8:
            raise Unsigned("a load command is malformed")
        offset += cmdsize
    raise Unsigned("no LC_CODE_SIGNATURE load command")


def code_directories(data, start, size):
    """Each CodeDirectory in the signature's SuperBlob (big-endian)."""
    if start + size > len(data) or size < 12:
        raise Unsigned("the signature lies outside the file")
    magic, _, count = struct.unpack_from(">III", data, start)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        raise Unsigned("the signature is no embedded-signature SuperBlob")
    found = []
    for index in range(count):
        slot, blob = struct.unpack_from(">II", data, start + 12 + 8 * index)
        if slot == CSSLOT_CODEDIRECTORY or (
            CSSLOT_ALTERNATE_CODEDIRECTORIES <= slot < CSSLOT_ALTERNATE_CODEDIRECTORIES + 5
        ):
            found.append(start + blob)
    if not found:
        raise Unsigned("the signature holds no CodeDirectory")
    return found


def mismatched_pages(data, directory):
    """The pages whose hash differs from the CodeDirectory's; counts pages."""
    (magic, _, _, _, hash_offset, _, special_slots, code_slots, code_limit, hash_size, hash_type,
     _, page_shift) = struct.unpack_from(">IIIIIIIIIBBBB", data, directory)
    if magic != CSMAGIC_CODEDIRECTORY:
        raise Unsigned("a CodeDirectory slot holds something else")
    if hash_type not in HASHES or HASH_SIZES[hash_type] != hash_size:
        raise Unsigned(f"unknown hash type {hash_type} of {hash_size} bytes")
    del special_slots  # hashes of the other blobs, before hash_offset: not pages
    page_size = 1 << page_shift if page_shift else code_limit
    if code_slots != (code_limit + page_size - 1) // page_size:
        raise Unsigned(f"{code_slots} page hashes for {code_limit} bytes in pages of {page_size}")
    mismatched = []
    for page in range(code_slots):
        begin = page * page_size
        content = data[begin:min(begin + page_size, code_limit)]
        digest = hashlib.new(HASHES[hash_type], content).digest()[:hash_size]
        stored_at = directory + hash_offset + page * hash_size
        if digest != data[stored_at:stored_at + hash_size]:
            mismatched.append(page)
    return mismatched, code_slots, page_size


def flipped_offset(flip, signature_start):
    """The file offset that --flip-byte names."""
    if flip == "middle":
        return signature_start // 2
    offset = int(flip, 0)
    return offset + signature_start if offset < 0 else offset


def main(argv):
    flip = None
    if len(argv) == 4 and argv[1] == "--flip-byte":
        flip, argv = argv[2], argv[:1] + argv[3:]
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[1]
    with open(path, "rb") as file:
        data = bytearray(file.read())
    name = path.rsplit("/", 1)[-1]
    try:
        start, size = signature_range(data)
        if flip is not None:
            data[flipped_offset(flip, start)] ^= 0xFF
        for directory in code_directories(data, start, size):
            mismatched, pages, page_size = mismatched_pages(data, directory)
            if mismatched:
                shown = ", ".join(str(page) for page in mismatched[:8])
                more = " and more" if len(mismatched) > 8 else ""
                print(f"{name}: {len(mismatched)} of {pages} page hashes do not match the file"
                      f" (page {shown}{more}, pages of {page_size} bytes)")
                return 1
    except Unsigned as why:
        print(f"{name}: {why}")
        return 1
    except struct.error:
        print(f"{name}: the signature is cut short")
        return 1
    print(f"{name}: signed, {pages} page hashes match")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
