"""The X screen as pictures: an xwd dump read into RGB rows, PNG files read
and written (8-bit RGB or RGBA, no interlace: what panelhost writes), and a
picture found inside another, exactly."""

import struct
import zlib


class Picture:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows  # rows: bytes, RGB

    def pixel(self, x, y):
        return tuple(self.rows[y][3 * x:3 * x + 3])

    def crop(self, x, y, width, height):
        return Picture(width, height, [r[3 * x:3 * (x + width)] for r in self.rows[y:y + height]])


def read_xwd(data):
    """An XWD dump of a 24- or 32-bit TrueColor screen (what Xvfb gives)."""
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[:6]
    bits_per_pixel, bytes_per_line = header[11], header[12]
    ncolors = header[19]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    byte_order = header[7]  # 0 LSBFirst
    if bits_per_pixel not in (24, 32):
        raise ValueError(f"xwd of {bits_per_pixel} bits a pixel")
    size = bits_per_pixel // 8
    at = header_size + 12 * ncolors
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[at + y * bytes_per_line: at + y * bytes_per_line + size * width]
        if size == 4:
            values = struct.unpack(f"{order}{width}I", line)
        else:
            values = [int.from_bytes(line[3 * i:3 * i + 3], "little" if order == "<" else "big")
                      for i in range(width)]
        rows.append(bytes(b for v in values for b in ((v >> rs) & 255, (v >> gs) & 255,
                                                      (v >> bs) & 255)))
    return Picture(width, height, rows)


def read_png(path):
    data = open(path, "rb").read()
    at, chunks = 8, []
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    ihdr = dict(chunks)[b"IHDR"]
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", ihdr)
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError(f"{path}: a PNG this reader does not take")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(d for k, d in chunks if k == b"IDAT"))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        rows.append(bytes(line) if channels == 3 else
                    bytes(v for i in range(width) for v in line[4 * i:4 * i + 3]))
    return Picture(width, height, rows)


def write_png(picture, path):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in picture.rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def find(inside, part):
    """Where `part` lies in `inside`, pixel for pixel, or None."""
    first = part.rows[0]
    for y in range(inside.height - part.height + 1):
        start = 0
        while True:
            at = inside.rows[y].find(first, start)
            if at < 0:
                break
            start = at + 1
            if at % 3:
                continue
            x = at // 3
            if x + part.width <= inside.width and all(
                    inside.rows[y + i][3 * x:3 * (x + part.width)] == part.rows[i]
                    for i in range(1, part.height)):
                return x, y
    return None
