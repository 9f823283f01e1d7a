"""The sample panel's two background bitmaps, 8-bit like a simulator panel's.

panel_background.bmp (200 x 100) is the main window: a grey panel with a
bevelled edge, four screws, a recess behind each gauge and, where the
invisible window switch sits, the switch that the panel itself must show.
window41_background.bmp (120 x 60) is the small window the switch opens.
Positions match release/panel.cfg (one unit of size_mm is one pixel).

Usage: panel_background.py OUTPUT_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import bitmap  # noqa: E402

PANEL = (72, 78, 84)
LIGHT = (104, 110, 118)
SHADOW = (44, 48, 52)
RECESS = (30, 33, 36)


def canvas(width, height, colour):
    return [[colour] * width for _ in range(height)]


def box(pixels, x, y, w, h, colour):
    for row in range(y, y + h):
        for col in range(x, x + w):
            pixels[row][col] = colour


def bevel(pixels, x, y, w, h, top_left, bottom_right):
    for col in range(x, x + w):
        pixels[y][col] = top_left
        pixels[y + h - 1][col] = bottom_right
    for row in range(y, y + h):
        pixels[row][x] = top_left
        pixels[row][x + w - 1] = bottom_right


def recess(pixels, x, y, w, h):
    """A slot 2 pixels wider than the gauge all round, lit from the top left."""
    box(pixels, x - 2, y - 2, w + 4, h + 4, RECESS)
    bevel(pixels, x - 2, y - 2, w + 4, h + 4, SHADOW, LIGHT)


def screw(pixels, cx, cy):
    for row in range(cy - 2, cy + 3):
        for col in range(cx - 2, cx + 3):
            if (row - cy) ** 2 + (col - cx) ** 2 <= 5:
                pixels[row][col] = LIGHT if row + col < cx + cy else SHADOW
    for col in range(cx - 1, cx + 2):
        pixels[cy][col] = RECESS


def toggle_switch(pixels, x, y):
    """A 32 x 28 switch plate with its lever up, under the invisible switch."""
    box(pixels, x + 2, y + 2, 28, 24, (58, 63, 68))
    bevel(pixels, x + 2, y + 2, 28, 24, LIGHT, SHADOW)
    screw(pixels, x + 16, y + 17)
    box(pixels, x + 15, y + 5, 3, 11, (200, 204, 208))
    box(pixels, x + 14, y + 4, 5, 2, (230, 232, 234))


def main_panel():
    pixels = canvas(200, 100, PANEL)
    bevel(pixels, 0, 0, 200, 100, LIGHT, SHADOW)
    for cx, cy in ((6, 6), (193, 6), (6, 93), (193, 93)):
        screw(pixels, cx, cy)
    recess(pixels, 20, 38, 37, 23)  # holdlamp
    recess(pixels, 90, 20, 5, 60)  # climbtape
    toggle_switch(pixels, 140, 36)  # viewtoggle's click area lies over it
    return pixels


def window_41():
    pixels = canvas(120, 60, PANEL)
    bevel(pixels, 0, 0, 120, 60, LIGHT, SHADOW)
    recess(pixels, 10, 10, 100, 40)
    return pixels


def main():
    out = sys.argv[1]
    for name, pixels in (("panel_background.bmp", main_panel()),
                         ("window41_background.bmp", window_41())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bitmap.encode(pixels, bitmap.Palette()))


if __name__ == "__main__":
    main()
