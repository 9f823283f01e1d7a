"""Writes 8-bit palette bitmaps in the form the gauge modules carry.

The file has the 14-byte BMP file header, which the resource compiler strips,
then the 40-byte information header, a 256-entry palette and bottom-up rows
padded to 4 bytes. Index 0 is pure black in every palette, and no other index
may be pure black, so a see-through pixel is index 0 and nothing else.
"""

import struct

BLACK = (0, 0, 0)


class Palette:
    """Colours in order of first use, pure black fixed at index 0."""

    def __init__(self):
        self.colours = [BLACK]

    @classmethod
    def shared_by(cls, *pictures):
        """One palette holding every colour of the pictures, as bitmaps that
        share a palette must have it whole."""
        palette = cls()
        for picture in pictures:
            for row in picture:
                for rgb in row:
                    palette.index(rgb)
        return palette

    def index(self, rgb):
        rgb = tuple(int(c) for c in rgb)
        if rgb not in self.colours:
            if len(self.colours) == 256:
                raise ValueError("palette full")
            self.colours.append(rgb)
        return self.colours.index(rgb)


def row_length(width):
    return (width + 3) // 4 * 4


def encode(pixels, palette, colour_counts=256):
    """pixels: rows top to bottom, each a list of (r, g, b). colour_counts 0
    says the same as 256 to every reader: all entries of the palette."""
    height = len(pixels)
    width = len(pixels[0])
    indices = [[palette.index(p) for p in row] for row in pixels]
    stride = row_length(width)
    image = bytearray()
    for row in reversed(indices):
        image += bytes(row) + bytes(stride - width)
    colours = palette.colours + [BLACK] * (256 - len(palette.colours))
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(image), 0, 0,
                       colour_counts, colour_counts)
    offset = 14 + len(info) + len(table)
    header = b"BM" + struct.pack("<IHHI", offset + len(image), 0, 0, offset)
    return header + info + table + bytes(image)


def write(path, pixels, palette=None, colour_counts=256):
    with open(path, "wb") as f:
        f.write(encode(pixels, palette or Palette(), colour_counts))


def from_text(art, legend):
    """Pixel art: one character a pixel, each character a colour of `legend`."""
    rows = [line for line in art.strip("\n").splitlines()]
    return [[legend[c] for c in row] for row in rows]
