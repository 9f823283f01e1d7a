"""The stopwatch's bitmaps: its face with the colon, and the digits 0 to 9
as seven segments, 8 x 11 pixels, on black that the icons leave unpainted;
and its tick, 15 ms of a fading 2 kHz tone, 22050 Hz, 16-bit mono.
"""

import math
import struct
import sys
import wave

import bitmap

FACE = (20, 24, 22)
RIM = (70, 76, 72)
SEGMENT = (120, 255, 140)
WIDTH, HEIGHT = 44, 17

# Segments a b c d e f g (top, upper right, lower right, bottom, lower left,
# upper left, middle) lit for each digit.
DIGITS = ["abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"]


def face():
    rows = [[RIM if x in (0, WIDTH - 1) or y in (0, HEIGHT - 1) else FACE
             for x in range(WIDTH)] for y in range(HEIGHT)]
    for y in (6, 10):
        rows[y][21] = rows[y][22] = SEGMENT
    return rows


def digit(segments):
    rows = [[bitmap.BLACK] * 8 for _ in range(11)]
    strokes = {
        "a": [(x, 0) for x in range(1, 7)], "d": [(x, 10) for x in range(1, 7)],
        "g": [(x, 5) for x in range(1, 7)],
        "f": [(0, y) for y in range(1, 5)], "b": [(7, y) for y in range(1, 5)],
        "e": [(0, y) for y in range(6, 10)], "c": [(7, y) for y in range(6, 10)],
    }
    for s in segments:
        for x, y in strokes[s]:
            rows[y][x] = SEGMENT
    return rows


def tick():
    rate, count = 22050, 331
    return b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 2000 * i / rate) *
                                          (1 - i / count)))
                    for i in range(count))


out = sys.argv[1]
bitmap.write(f"{out}/face.bmp", face())
for d, segments in enumerate(DIGITS):
    bitmap.write(f"{out}/digit_{d}.bmp", digit(segments))
with wave.open(f"{out}/tick.wav", "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(22050)
    w.writeframes(tick())
