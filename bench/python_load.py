#!/usr/bin/python3
"""Reading the demo hero (16 directions x 8 frames) into numpy arrays with
kocmp.load, beside `kocmp render` of the same file to a PNG sheet.

Both are timed as a caller sees them, wall time of a whole run: a fresh
interpreter that imports kocmp and loads the file (and, apart, the load alone
inside a running interpreter), against a run of the tool. Runs alternate, 10
of each, pinned to one CPU; the ratio is of medians.

    PYTHONPATH=build/python bench/python_load.py [build/bin/kocmp]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

tool = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/kocmp")
cpu = str(max(os.sched_getaffinity(0)))
pin = ["taskset", "-c", cpu]

with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([tool, "demo", "--frames", "1", "-q", "-o", tmp], check=True, stdout=subprocess.DEVNULL)
    data = os.path.join(tmp, "data", "DATA", "GLOBAL")
    hero = os.path.join(data, "CHARS", "HR", "WL", "HRWLLITHTHA.KC6")
    pal = os.path.join(data, "PALETTE", "demo.pal")
    render = pin + [tool, "render", hero, "--palette", pal, "-q", "-o", os.path.join(tmp, "sheet.png")]
    load = pin + [sys.executable, "-c", f"import kocmp; kocmp.load({hero!r})"]
    bare = pin + [sys.executable, "-c", "import numpy"]
    inproc = pin + [sys.executable, "-c",
                    "import time, kocmp\n"
                    f"kocmp.load({hero!r})\n"
                    "t = []\n"
                    "for _ in range(50):\n"
                    f"    t0 = time.perf_counter(); kocmp.load({hero!r}); t.append(time.perf_counter() - t0)\n"
                    "t.sort(); print(t[25])\n"]

    def wall(cmd):
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - t0

    wall(render), wall(load)  # warm the caches
    r, l, b = [], [], []
    for _ in range(10):
        r.append(wall(render))
        l.append(wall(load))
        b.append(wall(bare))
    alone = float(subprocess.run(inproc, check=True, capture_output=True, text=True).stdout)

mr, ml = statistics.median(r), statistics.median(l)
print(f"kocmp render of the hero:                 {mr * 1e3:8.2f} ms (median of 10)")
print(f"python3 -c 'kocmp.load(hero)':            {ml * 1e3:8.2f} ms (median of 10), ratio {ml / mr:.2f}")
print(f"python3 -c 'import numpy' alone:         {statistics.median(b) * 1e3:8.2f} ms (median of 10)")
print(f"kocmp.load(hero) in a running interpreter: {alone * 1e3:8.2f} ms (median of 50), ratio {alone / mr:.3f}")
print(f"load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs")
