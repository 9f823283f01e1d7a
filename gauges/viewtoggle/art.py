"""The window switch's resources: two black bitmaps and the switch click.

The click is a WAVE image laid out byte for byte as the sound player expects:
"fmt " (18 bytes, PCM, stereo, 8-bit, 22050 Hz), "fact" (314 frames), "data"
(628 bytes). The sound is a damped ring struck once, as a mono sound at half
the rate: both channels equal, every frame twice.
"""

import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import bitmap  # noqa: E402

FRAMES = 314
RATE = 22050
SILENCE = 128
PEAK_HIGH = 201  # the click's extremes, both within its first 3 ms
PEAK_LOW = 78
RING_HZ = 1400.0
DECAY_SAMPLES = 40.0  # of the half-rate mono sound, about 3.6 ms


def black(width, height):
    return [[bitmap.BLACK] * width for _ in range(height)]


def click_samples():
    mono_rate = RATE / 2
    mono = [math.exp(-n / DECAY_SAMPLES) * math.sin(2 * math.pi * RING_HZ * n / mono_rate + 0.6)
            for n in range(FRAMES // 2)]
    high = max(mono)
    low = -min(mono)
    values = []
    for s in mono:
        scale = (PEAK_HIGH - SILENCE) / high if s >= 0 else (SILENCE - PEAK_LOW) / low
        values.append(SILENCE + round(s * scale))
    frames = bytearray()
    for v in values:
        frames += bytes((v, v)) * 2  # two identical stereo frames
    return bytes(frames)


def wave_image(samples):
    fmt = struct.pack("<HHIIHHH", 1, 2, RATE, RATE * 2, 2, 8, 0)
    fact = struct.pack("<I", FRAMES)
    chunks = (b"fmt " + struct.pack("<I", len(fmt)) + fmt
              + b"fact" + struct.pack("<I", len(fact)) + fact
              + b"data" + struct.pack("<I", len(samples)) + samples)
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def main(out_dir):
    bitmap.write(os.path.join(out_dir, "switch_area.bmp"), black(32, 28))
    bitmap.write(os.path.join(out_dir, "switch_spare.bmp"), black(18, 20), colour_counts=0)
    image = wave_image(click_samples())
    assert len(image) == 686
    with open(os.path.join(out_dir, "switch_click.wav"), "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main(sys.argv[1])
