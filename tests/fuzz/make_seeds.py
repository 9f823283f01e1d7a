"""Writes the fuzz corpus's seeds: the wave reader's edge cases as RIFF images."""

import os
import struct
import sys


def chunk(tag, size, body=None, claimed=None):
    body = bytes([0x11]) * size if body is None else body
    out = tag + struct.pack("<I", size if claimed is None else claimed) + body
    return out + (b"\0" if len(body) % 2 else b"")


def riff(*chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


FMT = struct.pack("<HHIIHHH", 1, 2, 22050, 44100, 2, 8, 0)

SEEDS = {
    "well_formed": riff(chunk(b"fmt ", 18, FMT), chunk(b"fact", 4), chunk(b"data", 20)),
    "data_before_fmt": riff(chunk(b"data", 8), chunk(b"fmt ", 16)),
    "short_fmt": riff(chunk(b"data", 6), chunk(b"fmt ", 13)),
    "empty_data_then_data": riff(chunk(b"data", 0), chunk(b"data", 5), chunk(b"fmt ", 16)),
    "odd_sizes": riff(chunk(b"junk", 3), chunk(b"fmt ", 17), chunk(b"data", 1)),
    "two_fmts": riff(chunk(b"fmt ", 16), chunk(b"fmt ", 18), chunk(b"data", 2)),
    "riff_size_4": riff(chunk(b"fmt ", 16), chunk(b"data", 4), size=4),
    "wrapping_size": riff(chunk(b"junk", 0, b"", claimed=0xFFFFFFF8)),
    "riff_beyond_image": riff(chunk(b"fmt ", 16), size=0xFFFFFFFF),
    "data_past_end": riff(chunk(b"fmt ", 16), chunk(b"data", 0, b"", claimed=100)),
    "not_riff": b"RIFX" + riff(chunk(b"fmt ", 16))[4:],
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out_dir, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
