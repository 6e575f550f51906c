#!/usr/bin/env python3
"""Draws the application icon and writes it as a ten-image .ico file.

The artwork is drawn here from polygons: two light-blue beams and a darker
lower wing, the shape of the Flutter mark. Images: 256 px as 32-bit PNG, then
48, 32 and 16 px at 4, 8 and 32 bits per pixel, in that order.
"""
import struct
import sys
import zlib

# Polygons on a 0..1 square: (colour, [(x, y), ...]).
LIGHT = (0x54, 0xC5, 0xF8)
MID = (0x29, 0xB6, 0xF6)
DARK = (0x01, 0x57, 0x9B)
SHAPES = [
    (LIGHT, [(0.60, 0.04), (0.86, 0.04), (0.34, 0.56), (0.21, 0.43)]),
    (MID, [(0.60, 0.46), (0.86, 0.46), (0.61, 0.71), (0.48, 0.58)]),
    (DARK, [(0.48, 0.84), (0.61, 0.71), (0.86, 0.96), (0.60, 0.96)]),
    (MID, [(0.35, 0.71), (0.48, 0.58), (0.61, 0.71), (0.48, 0.84)]),
]


def inside(point, polygon):
    x, y = point
    result = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def render(size):
    """RGBA rows, top to bottom, anti-aliased by 4x4 supersampling."""
    samples = 4
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    point = ((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    for colour, polygon in reversed(SHAPES):
                        if inside(point, polygon):
                            r += colour[0]
                            g += colour[1]
                            b += colour[2]
                            a += 255
                            break
            n = samples * samples
            covered = a // 255
            if covered:
                row.append((r // covered, g // covered, b // covered, a // n))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8 bits per channel, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# The 16 colours of the standard VGA palette.
PALETTE16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
             (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
             (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# A 6x6x6 colour cube and a ramp of 40 greys.
PALETTE256 = ([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)] +
              [(v * 255 // 39,) * 3 for v in range(40)])


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((colour[k] - palette[i][k]) ** 2 for k in range(3)))


def row_bytes(bits, width):
    return ((bits * width + 31) // 32) * 4


def bmp(rows, bits):
    """A DIB as icons store it: header, palette, colour bits and AND mask, bottom-up."""
    size = len(rows)
    palette = {4: PALETTE16, 8: PALETTE256}.get(bits, [])
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if bits == 32:
            for r, g, b, a in row:
                line += bytes((b, g, r, a))
        else:
            indices = [nearest(p, palette) if p[3] >= 128 else 0 for p in row]
            if bits == 8:
                line += bytes(indices)
            else:
                for i in range(0, size, 2):
                    line.append((indices[i] << 4) | indices[i + 1])
        line += b"\x00" * (row_bytes(bits, size) - len(line))
        colour += line
        mask_line = bytearray(row_bytes(1, size))
        for x, pixel in enumerate(row):
            if pixel[3] < 128:
                mask_line[x // 8] |= 0x80 >> (x % 8)
        mask += mask_line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(colour) + len(mask),
                         0, 0, len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + bytes(colour) + bytes(mask)


def main(out_path):
    images = [(256, 32, png(render(256)))]
    rendered = {size: render(size) for size in (48, 32, 16)}
    for bits in (4, 8, 32):
        for size in (48, 32, 16):
            images.append((size, bits, bmp(rendered[size], bits)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, bits, image in images:
        colours = 16 if bits == 4 else 0
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits,
                                 len(image), offset + len(data))
        data += image
    with open(out_path, "wb") as out:
        out.write(directory + data)


if __name__ == "__main__":
    main(sys.argv[1])
