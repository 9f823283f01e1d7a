"""The climb tape's bitmaps: background strip, tape with tick, frame."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bitmap  # noqa: E402

WIDTH = 5
STRIP_HEIGHT = 60
TAPE_HEIGHT = 180
TICK_ROW = 89  # upper of the tape's two middle rows

DARK_GREY = (40, 40, 40)
TICK_GREEN = (0, 255, 0)
FRAME_GREEN = (40, 193, 6)
FRAME_INSIDE = (1, 1, 1)  # dark but visible: pure black would be see-through
FRAME_BARS = (0, 29, 41, 59)


def background():
    return [[DARK_GREY] * WIDTH for _ in range(STRIP_HEIGHT)]


def tape():
    rows = [[bitmap.BLACK] * WIDTH for _ in range(TAPE_HEIGHT)]
    rows[TICK_ROW][1:5] = [TICK_GREEN] * 4
    return rows


def frame():
    def pixel(x, y):
        if x in (0, WIDTH - 1) or y in FRAME_BARS:
            return FRAME_GREEN
        return FRAME_INSIDE

    return [[pixel(x, y) for x in range(WIDTH)] for y in range(STRIP_HEIGHT)]


def main(out_dir):
    strip, long_tape = background(), tape()
    shared = bitmap.Palette.shared_by(strip, long_tape)
    bitmap.write(os.path.join(out_dir, "tape_background.bmp"), strip, shared)
    bitmap.write(os.path.join(out_dir, "tape.bmp"), long_tape, shared)
    bitmap.write(os.path.join(out_dir, "tape_frame.bmp"), frame())


if __name__ == "__main__":
    main(sys.argv[1])
