#!/usr/bin/env python3
"""Writes the .ico files and the bitmap of the test resource DLL (see testicons.h for the pictures) into a
folder."""
import os
import struct
import sys

# Palette of the 4- and 8-bit images: the 16 VGA colours, as (red, green, blue).
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]
RED = (255, 0, 0)


def right_color(size):
    return (0, 255, 0) if size <= 16 else (0, 0, 255) if size <= 32 else (255, 0, 255)


def transparent(x, y, size):
    return x < size // 4 and y < size // 4


def pixel(x, y, size, mono):
    """(red, green, blue) of a visible pixel, top-down coordinates."""
    if mono:
        return (0, 0, 0) if x < size // 2 else (255, 255, 255)
    return RED if x < size // 2 else right_color(size)


def rows(size, depth, palette):
    """The XOR image's rows, bottom-up and padded to 4 bytes."""
    stride = (size * depth + 31) // 32 * 4
    out = bytearray()
    for y in reversed(range(size)):
        row = bytearray()
        bits, nbits = 0, 0
        for x in range(size):
            clear = transparent(x, y, size)
            r, g, b = (0, 0, 0) if clear else pixel(x, y, size, depth == 1)
            if depth == 32:
                row += bytes((b, g, r, 0 if clear else 255))
            elif depth == 24:
                row += bytes((b, g, r))
            else:
                index = palette.index((r, g, b))
                bits = (bits << depth) | index
                nbits += depth
                if nbits == 8:
                    row.append(bits)
                    bits, nbits = 0, 0
        if nbits:
            row.append(bits << (8 - nbits))
        out += row + bytes(stride - len(row))
    return out


def mask_rows(size):
    stride = (size + 31) // 32 * 4
    out = bytearray()
    for y in reversed(range(size)):
        row = bytearray(stride)
        for x in range(size):
            if transparent(x, y, size):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return out


def image(size, depth):
    if depth == 1:
        palette = [(0, 0, 0), (255, 255, 255)]
    elif depth <= 8:
        palette = VGA + [(0, 0, 0)] * ((1 << depth) - len(VGA))
    else:
        palette = []
    xor = rows(size, depth, palette)
    andmask = mask_rows(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, depth, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + xor + andmask


def ico(images):
    """images: list of (size, depth)."""
    data = [image(size, depth) for size, depth in images]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (size, depth), blob in zip(images, data):
        colors = (1 << depth) if depth < 8 else 0
        out += struct.pack('<BBBBHHII', size % 256, size % 256, colors, 0, 1, depth, len(blob), offset)
        offset += len(blob)
    for blob in data:
        out += blob
    return bytes(out)


ICONS = {
    'test32bpp.ico': [(16, 32), (32, 32), (48, 32)],
    'test8bpp.ico': [(16, 8), (32, 8), (48, 8)],
    'test4bpp.ico': [(16, 4), (32, 4), (48, 4)],
    'testmono.ico': [(32, 1)],
    'testbig24.ico': [(48, 24)],
}


# The bitmap: 16 x 8 pixels at 8 bits, four columns of four pixels each (top-down): the first pixel's teal,
# the two 3-D greys, then red, blue on the top row.
BITMAP_COLUMNS = [(0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0)]
BITMAP_TOP_RIGHT = (0, 0, 255)


def bitmap():
    width, height = 16, 8
    palette = BITMAP_COLUMNS + [BITMAP_TOP_RIGHT] + [(0, 0, 0)] * (256 - len(BITMAP_COLUMNS) - 1)
    pixels = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            column = x // 4
            pixels.append(4 if column == 3 and y == 0 else column)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 8, 0, len(pixels), 0, 0, 0, 0)
    offset = 14 + len(info) + len(table)
    header = struct.pack('<2sIHHI', b'BM', offset + len(pixels), 0, 0, offset)
    return header + info + table + bytes(pixels)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, images in ICONS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(ico(images))
    with open(os.path.join(folder, 'testbitmap.bmp'), 'wb') as f:
        f.write(bitmap())


if __name__ == '__main__':
    main()
