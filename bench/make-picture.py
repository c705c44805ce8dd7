#!/usr/bin/env python3
"""Writes a large photo-like 24-bit picture, made from nothing but a seed.

Usage: make-picture.py WIDTH HEIGHT OUT.{bmp,ppm,tga}

A small picture of gliding tones and soft blobs, mostly of brightness with
a little colour, is drawn pixel by pixel, enlarged four times, and a little noise goes on every byte, so that
neighbouring pixels and rows are alike as in a photograph without being
equal. The format follows the file's extension: a bottom-up BMP with rows
padded to 4 bytes, a binary PPM (P6), or an uncompressed TGA (type 2).
"""
import math
import random
import struct
import sys

SCALE = 4


def small_picture(width, height, rng):
    """Rows of width x height RGB pixels as bytes: a brightness that the
    three colours share, as in most photographs, and a little colour."""
    field = [[0.0] * (3 * width) for _ in range(height)]
    for y in range(height):
        row = field[y]
        for x in range(width):
            light = 120 + 50 * math.sin(x / 37.0 + y / 53.0) + 25 * math.sin((2 * x - y) / 140.0)
            for k in range(3):
                row[3 * x + k] = light + 15 * math.sin((x + 2 * y) / (90.0 + 30 * k) + k)
    # Soft blobs, lighter or darker and slightly tinted, each over the
    # square where it is not faint.
    for _ in range(60):
        bx, by = rng.uniform(0, width), rng.uniform(0, height)
        r = rng.uniform(8, width / 8)
        light = rng.uniform(-80, 80)
        tint = [light + rng.uniform(-15, 15) for _ in range(3)]
        for y in range(max(0, int(by - 2 * r)), min(height, int(by + 2 * r) + 1)):
            row = field[y]
            for x in range(max(0, int(bx - 2 * r)), min(width, int(bx + 2 * r) + 1)):
                e = math.exp(-((x - bx) ** 2 + (y - by) ** 2) / (r * r))
                for k in range(3):
                    row[3 * x + k] += tint[k] * e
    return [bytes(max(0, min(250, int(v))) for v in row) for row in field]


def enlarge(row):
    """Each pixel SCALE times."""
    return b''.join(row[i:i + 3] * SCALE for i in range(0, len(row), 3))


def main(width, height, out):
    rng = random.Random(25)
    small = small_picture(width // SCALE + 1, height // SCALE + 1, rng)
    # Noise of 0 to 4 on each byte: added as one big integer per row, which
    # never carries from byte to byte since the picture stays below 251.
    noise = bytes(b % 5 for b in rng.randbytes(1 << 20))
    line = 3 * width
    kind = out.rsplit('.', 1)[-1].lower()
    pad = ((line + 3) & ~3) - line if kind == 'bmp' else 0
    with open(out, 'wb') as f:
        if kind == 'bmp':
            size = (line + pad) * height
            f.write(struct.pack('<2sIHHIIiiHHIIiiII', b'BM', 54 + size, 0, 0, 54, 40, width, height, 1, 24,
                                0, size, 2835, 2835, 0, 0))
        elif kind == 'ppm':
            f.write(b'P6\n%d %d\n255\n' % (width, height))
        elif kind == 'tga':
            f.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, 24, 0))
        else:
            sys.exit('make-picture.py: the extension must be bmp, ppm or tga')
        for y in range(height):
            row = enlarge(small[y // SCALE])[:line]
            start = rng.randrange(len(noise) - line)
            mixed = int.from_bytes(row, 'little') + int.from_bytes(noise[start:start + line], 'little')
            f.write(mixed.to_bytes(line, 'little') + b'\0' * pad)


if __name__ == '__main__':
    main(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3])
