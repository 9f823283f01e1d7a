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

    # Each channel's byte within a pixel, as the masks and the byte order put it.
    def byte_of(mask):
        index = shift(mask) // 8
        return index if order == "<" else size - 1 - index

    r, g, b = byte_of(red_mask), byte_of(green_mask), byte_of(blue_mask)
    rows = []
    for y in range(height):
        line = data[at + y * bytes_per_line: at + y * bytes_per_line + size * width]
        row = bytearray(3 * width)
        row[0::3], row[1::3], row[2::3] = line[r::size], line[g::size], line[b::size]
        rows.append(bytes(row))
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
    # The row of the most colours is searched for: a plain one matches
    # almost anywhere.
    key = max(range(part.height),
              key=lambda i: len({part.rows[i][j:j + 3] for j in range(0, len(part.rows[i]), 3)}))
    wanted = part.rows[key]
    for y in range(key, inside.height - part.height + key + 1):
        start = 0
        while True:
            at = inside.rows[y].find(wanted, start)
            if at < 0:
                break
            start = at + 1
            if at % 3:
                continue
            x, top = at // 3, y - key
            if x + part.width <= inside.width and all(
                    inside.rows[top + i][3 * x:3 * (x + part.width)] == part.rows[i]
                    for i in range(part.height)):
                return x, top
    return None
