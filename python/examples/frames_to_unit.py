#!/usr/bin/env python3
"""Turns a folder of rendered frames into a unit's sprite files.

    frames_to_unit.py FOLDER OUT [--directions 8]

FOLDER holds RGBA PNG frames (all of one size), taken in natural name order
direction by direction: unit_d0_f0.png, unit_d0_f1.png, ..., unit_d1_f0.png, ...
Writes OUT.pal (the palette made from the art, raw), OUT.kc6 and OUT.kcc (lossless
when every 4 x 4 block keeps to 4 colours, else with the extra colours reduced).
The sprite's origin is the bottom centre of the frame picture; each cel is the
frame cut to its opaque pixels.
"""
import argparse
import re
import sys
from pathlib import Path

import numpy as np
from PIL import Image

import kocmp


def natural(path):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path.name)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", type=Path)
    ap.add_argument("out", type=Path, help="output name without extension")
    ap.add_argument("--directions", type=int, default=8)
    a = ap.parse_args()

    files = sorted(a.folder.glob("*.png"), key=natural)
    if not files or len(files) % a.directions:
        sys.exit(f"{a.folder}: {len(files)} PNG frames, not a multiple of {a.directions} directions")
    images = [np.asarray(Image.open(f).convert("RGBA")) for f in files]
    if len({i.shape for i in images}) != 1:
        sys.exit(f"{a.folder}: the frames are not all of one size")
    height, width = images[0].shape[:2]

    palette = kocmp.make_palette(images)
    frames = []
    for img in images:
        indices = kocmp.quantize(img, palette)
        rows, cols = np.nonzero(indices)
        if rows.size == 0:  # an empty frame keeps one transparent pixel
            frames.append(kocmp.Frame(np.zeros((1, 1), np.uint8), 0, 0))
            continue
        top, bottom, left, right = rows.min(), rows.max(), cols.min(), cols.max()
        frames.append(kocmp.Frame(indices[top:bottom + 1, left:right + 1].copy(),
                                  x=int(left) - width // 2, y=int(bottom) - (height - 1)))
    sprite = kocmp.Sprite(frames, a.directions)

    kocmp.write_palette(a.out.with_suffix(".pal"), palette, kind="raw")
    size6 = sprite.save(a.out.with_suffix(".kc6"))
    try:
        sizec, how = sprite.save(a.out.with_suffix(".kcc")), "lossless"
    except kocmp.Error:
        sizec, how = sprite.save(a.out.with_suffix(".kcc"), lossy=True, palette=palette), "lossy"
    print(f"{a.out}: {a.directions} directions x {sprite.frames_per_direction} frames, "
          f".kc6 {size6} bytes, .kcc {sizec} bytes ({how})")


if __name__ == "__main__":
    try:
        main()
    except kocmp.Error as e:
        sys.exit(f"frames_to_unit: {e}")
