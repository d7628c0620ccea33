#!/usr/bin/env python3
"""Makes a Windows .ico file from a readable picture: a palette of up to 16
colours, each named by one character, and pixel rows for every image size.

    make_icon.py SOURCE OUTPUT            write the icon
    make_icon.py --check SOURCE OUTPUT    exit 1 when OUTPUT is not what SOURCE makes

Source format (lines starting with '#' and blank lines are ignored):

    palette
    .  transparent
    k  000000  black          one character, the colour as RRGGBB, a name
    ...
    image 32                  then 32 rows of 32 characters
    ...

Every image is stored with 4 bits per pixel (16 colours), the palette in the
order given, and an AND mask that makes the transparent character see-through.
"""

import argparse
import struct
import sys

TRANSPARENT = "transparent"
MAX_COLOURS = 16


class SourceError(Exception):
    pass


def parse(text):
    colours = {}  # character -> (index, (r, g, b)) or None for transparent
    palette = []
    images = []  # (size, rows)
    section = None
    for number, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "palette":
            section = "palette"
            continue
        if words[0] == "image":
            if len(words) != 2 or not words[1].isdigit():
                raise SourceError(f"line {number}: write 'image SIZE', such as 'image 32'")
            images.append((int(words[1]), []))
            section = "image"
            continue
        if section == "palette":
            char = words[0]
            if len(char) != 1 or char in colours:
                raise SourceError(f"line {number}: each colour needs one character of its own")
            if len(words) >= 2 and words[1] == TRANSPARENT:
                colours[char] = None
                continue
            try:
                value = int(words[1], 16)
            except (IndexError, ValueError):
                raise SourceError(f"line {number}: write the colour as RRGGBB, such as 808080")
            if len(palette) == MAX_COLOURS:
                raise SourceError(f"line {number}: a 16-colour icon has no room for more colours")
            colours[char] = len(palette)
            palette.append(((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF))
        elif section == "image":
            size, rows = images[-1]
            if len(line) != size:
                raise SourceError(f"line {number}: a row of image {size} has {size} pixels, "
                                  f"not {len(line)}")
            unknown = set(line) - set(colours)
            if unknown:
                raise SourceError(f"line {number}: no colour in the palette for "
                                  f"{''.join(sorted(unknown))}")
            rows.append(line)
        else:
            raise SourceError(f"line {number}: expected 'palette' or 'image SIZE'")
    if not images:
        raise SourceError("no image: add 'image SIZE' and its rows")
    for size, rows in images:
        if len(rows) != size:
            raise SourceError(f"image {size} has {len(rows)} rows, not {size}")
    palette += [(0, 0, 0)] * (MAX_COLOURS - len(palette))
    return colours, palette, images


def row_bytes(bits_per_row):
    """Bitmap rows are padded to whole 32-bit words."""
    return (bits_per_row + 31) // 32 * 4


def bitmap(size, rows, colours, palette):
    """One icon image: the bitmap header, the palette, the colours, the mask."""
    colour_rows = []
    mask_rows = []
    for line in reversed(rows):  # bottom-up, as bitmaps are stored
        indices = [0 if colours[c] is None else colours[c] for c in line]
        packed = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2))
        colour_rows.append(packed.ljust(row_bytes(size * 4), b"\0"))
        mask = 0
        for c in line:
            mask = (mask << 1) | (colours[c] is None)
        mask_bits = mask.to_bytes((size + 7) // 8, "big")
        mask_rows.append(mask_bits.ljust(row_bytes(size), b"\0"))
    pixels = b"".join(colour_rows) + b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(pixels), 0, 0, 0, 0)
    colour_table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return header + colour_table + pixels


def make_icon(text):
    colours, palette, images = parse(text)
    bitmaps = [(size, bitmap(size, rows, colours, palette)) for size, rows in images]
    directory = struct.pack("<HHH", 0, 1, len(bitmaps))
    offset = len(directory) + 16 * len(bitmaps)
    entries = b""
    for size, data in bitmaps:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, MAX_COLOURS, 0, 1, 4, len(data),
                               offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, data in bitmaps)


def main():
    parser = argparse.ArgumentParser(description="Makes a 16-colour .ico from pixel rows.")
    parser.add_argument("--check", action="store_true",
                        help="compare OUTPUT with what SOURCE makes instead of writing it")
    parser.add_argument("source")
    parser.add_argument("output")
    args = parser.parse_args()
    try:
        with open(args.source, encoding="utf-8") as source:
            icon = make_icon(source.read())
    except (OSError, SourceError) as error:
        sys.exit(f"make_icon: {args.source}: {error}")
    if args.check:
        try:
            with open(args.output, "rb") as existing:
                current = existing.read()
        except OSError as error:
            sys.exit(f"make_icon: {error}")
        if current != icon:
            sys.exit(f"make_icon: {args.output} is not what {args.source} makes; run "
                     f"python3 tools/make_icon.py {args.source} {args.output}")
        return
    with open(args.output, "wb") as output:
        output.write(icon)


if __name__ == "__main__":
    main()
