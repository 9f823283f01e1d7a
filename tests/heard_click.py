"""heard_click.py RECORDING: checks that a recording of the sound server's
sink (22050 Hz, mono, s16le) holds the switch click: one burst well away from
silence, about 14 ms long."""

import array
import sys

RATE = 22050
LOUD = 0.02 * 32768  # clearly above silence: 2.5 steps of the 8-bit click

with open(sys.argv[1], "rb") as f:
    data = f.read()
samples = array.array("h")
samples.frombytes(data[: len(data) // 2 * 2])
loud = [i for i, v in enumerate(samples) if abs(v) > LOUD]
if not loud:
    sys.exit("heard_click: the sink stayed silent (%d samples recorded)" % len(samples))
peak = max(abs(v) for v in samples) / 32768
burst_ms = (loud[-1] - loud[0] + 1) * 1000 / RATE
print("heard the click: peak %.0f%% of full scale, burst %.1f ms" % (peak * 100, burst_ms))
if peak < 0.25:
    sys.exit("heard_click: the click is too quiet")
if not 6 <= burst_ms <= 30:
    sys.exit("heard_click: a burst of %.1f ms is not the 14 ms click" % burst_ms)
