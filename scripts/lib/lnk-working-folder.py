#!/usr/bin/env python3
"""Prints the working folder a Windows shortcut (.lnk) starts its program in.

usage: lnk-working-folder.py FILE
Exits 1 when the shortcut names no working folder, 2 when FILE is no shortcut.
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 0x1, 0x2, 0x4, 0x8, 0x10
IS_UNICODE = 0x80
HEADER_SIZE = 0x4C


def working_folder(data):
    if len(data) < HEADER_SIZE or struct.unpack_from("<I", data, 0)[0] != HEADER_SIZE:
        raise ValueError("not a shortcut")
    flags = struct.unpack_from("<I", data, 20)[0]
    offset = HEADER_SIZE
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if flags & HAS_LINK_INFO:
        offset += struct.unpack_from("<I", data, offset)[0]
    # The strings that follow, in this order, each as a count of characters.
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR):
        if not flags & flag:
            continue
        count = struct.unpack_from("<H", data, offset)[0]
        offset += 2
        size = count * 2 if flags & IS_UNICODE else count
        text = data[offset:offset + size]
        offset += size
        if flag == HAS_WORKING_DIR:
            return text.decode("utf-16-le" if flags & IS_UNICODE else "latin-1").rstrip("\0")
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: lnk-working-folder.py FILE")
    with open(sys.argv[1], "rb") as shortcut:
        data = shortcut.read()
    try:
        folder = working_folder(data)
    except (ValueError, struct.error) as error:
        print(f"lnk-working-folder.py: {sys.argv[1]}: {error}", file=sys.stderr)
        sys.exit(2)
    if folder is None:
        sys.exit(1)
    print(folder)


if __name__ == "__main__":
    main()
