"""@NAME@'s bitmaps: the button's face and the lamp's two images.

Run by the build with the folder to write into; bitmap.py comes with the kit.
Pure black, (0, 0, 0), is see-through where an element sets image_transparent.
"""

import sys

import bitmap

FACE = (96, 104, 112)
EDGE = (48, 52, 56)
DARK = (64, 24, 24)
LIT = (255, 72, 48)


def face():
    width, height = 40, 24
    return [[EDGE if x in (0, width - 1) or y in (0, height - 1) else FACE
             for x in range(width)] for y in range(height)]


def lamp(colour):
    return [[colour] * 16 for _ in range(8)]


out = sys.argv[1]
bitmap.write(f"{out}/face.bmp", face())
bitmap.write(f"{out}/lamp_dark.bmp", lamp(DARK))
bitmap.write(f"{out}/lamp_lit.bmp", lamp(LIT))
