"""The HOLD button's three bitmaps: dark, dim and bright letters.

All three are the same raised blue-grey push button, 37 x 23 pixels, with a
see-through margin; only the legend differs. The legend is drawn as one-pixel
strokes, softened at its edges, and for the bright look surrounded by a glow.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bitmap  # noqa: E402

WIDTH, HEIGHT = 37, 23

# The legend, rows 7 to 14. Each letter: (first column, strokes).
LETTERS = [
    (6, ["X...X",
         "X...X",
         "X...X",
         "XXXXX",
         "X...X",
         "X...X",
         "X...X",
         "X...X"]),
    (13, [".XXXX.",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          ".XXXX."]),
    (21, ["X....",
          "X....",
          "X....",
          "X....",
          "X....",
          "X....",
          "X....",
          "XXXXX"]),
    (27, ["XXXXX.",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          "X....X",
          "XXXXX."]),
]
LEGEND_TOP = 7

# Button body, columns 1 to 35 and rows 1 to 20.
OUTER_RIM_TOP = (47, 50, 57)
OUTER_RIM_BOTTOM = (36, 45, 59)
BEVEL_LIGHT = (98, 98, 100)
BEVEL_DARK = (53, 60, 73)
RECESS_TOP = (25, 32, 42)
RECESS_BOTTOM = (17, 24, 38)
LOWER_LIGHT = (77, 83, 93)
FACE_TOP = (101, 108, 124)
FACE_MIDDLE = (99, 104, 106)
FACE_BOTTOM = (98, 98, 100)
LEFT_HIGHLIGHT = (112, 117, 128)
RIGHT_SHADE = (62, 67, 78)
RIGHT_DEEP_SHADE = (44, 49, 60)

# Letter tones: stroke centre, and the glow of the lit legend.
DARK_LETTERS = (30, 32, 36)
DIM_LETTERS = (174, 174, 167)
BRIGHT_LETTERS = (253, 253, 238)
GLOW = (214, 218, 200)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def is_margin(x, y):
    corners = {(1, 1), (35, 1), (1, 20), (35, 20)}
    return y == 0 or y >= 21 or x in (0, 36) or (x, y) in corners


def face_colour(y):
    if y <= 8:
        return mix(FACE_TOP, FACE_MIDDLE, (y - 4) / 4)
    return mix(FACE_MIDDLE, FACE_BOTTOM, (y - 8) / 9)


def body_colour(x, y):
    if y == 1:
        return OUTER_RIM_TOP
    if y == 20:
        return OUTER_RIM_BOTTOM
    if x == 1:
        return mix(OUTER_RIM_TOP, OUTER_RIM_BOTTOM, (y - 1) / 19)
    if y == 2:  # bevel: lit from the top left, fading to the right
        return mix(BEVEL_LIGHT, BEVEL_DARK, (x - 2) / 33)
    if y == 19:
        return mix(LOWER_LIGHT, RIGHT_SHADE, max(0, x - 30) / 5)
    if x == 35:
        return RIGHT_DEEP_SHADE
    if x == 34:
        return RIGHT_SHADE
    if x == 2:
        return LEFT_HIGHLIGHT
    if y == 3 or x == 3:
        return RECESS_TOP
    if y == 18 or x == 33:
        return RECESS_BOTTOM
    return face_colour(y)


def strokes():
    """Set of (x, y) pixels of the legend's one-pixel strokes."""
    pixels = set()
    for first_column, rows in LETTERS:
        for dy, row in enumerate(rows):
            for dx, c in enumerate(row):
                if c == "X":
                    pixels.add((first_column + dx, LEGEND_TOP + dy))
    return pixels


def coverage(pixels, x, y, reach):
    """How much of a stroke covers (x, y): 1 on it, falling off beside it."""
    if (x, y) in pixels:
        return 1.0
    best = 0.0
    for sx, sy in pixels:
        d2 = (sx - x) ** 2 + (sy - y) ** 2
        if d2 <= reach * reach:
            best = max(best, 0.3 / d2 if reach == 1 else 0.4 / d2)
    return best


def button(letters, glow):
    pixels = strokes()
    picture = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            if is_margin(x, y):
                row.append(bitmap.BLACK)
                continue
            colour = body_colour(x, y)
            if 4 <= x <= 32 and 4 <= y <= 17:
                if glow:
                    colour = mix(colour, GLOW, min(0.3, coverage(pixels, x, y, 2)))
                colour = mix(colour, letters, coverage(pixels, x, y, 1))
            row.append(colour)
        picture.append(row)
    return picture


def main(out_dir):
    looks = {"hold_dark.bmp": (DARK_LETTERS, False),
             "hold_dim.bmp": (DIM_LETTERS, False),
             "hold_bright.bmp": (BRIGHT_LETTERS, True)}
    for name, (letters, glow) in looks.items():
        bitmap.write(os.path.join(out_dir, name), button(letters, glow))


if __name__ == "__main__":
    main(sys.argv[1])
