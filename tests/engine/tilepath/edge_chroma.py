#!/usr/bin/env python3
"""How much of a JPEG-tiled slide's colour every level of a conversion keeps
in its last two pixel columns and rows.

    edge_chroma.py SLIDE KIND OUTPUT TILESIZE

SLIDE is the source: its first JPEG-tiled page, decoded as a viewer decodes
it (tiled_pages.py), is the picture. KIND is "folder" (a tile folder) or
"svs" (an SVS file of JPEG or JPEG 2000 tiles) and OUTPUT its path; every
level is decoded by djpeg or opj_decompress through the application tests'
output checker (check_outputs.py), which reads the layout from the output
alone. Level k (0 the full resolution) is held to the picture box-halved k
times: each pixel the rounded mean of the 2 x 2 pixels it covers.

For the last and the second-last pixel column and row of every level, Cb
and Cr (JFIF) of the level and of the halved picture are compared over the
line's pixels: "kept" is the share of the picture's chroma (its distance
from neutral, 128) that the level holds along the line, in per cent (the
level's chroma projected on the picture's), and "error" the largest
difference. One line each:

  line <level> <width> <height> column|row <1 last, 2 second-last> <Cb kept> <Cr kept> <Cb error> <Cr error>

A level of the wrong size prints "FAIL <why>" and exits 1.
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app"))
from check_outputs import Problem, check_folder, check_svs  # noqa: E402
from check_pyramid import halve  # noqa: E402
from tiled_pages import pages  # noqa: E402


def chroma(rgb):
    r, g, b = (rgb[..., c].astype(np.float64) for c in range(3))
    return (-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0,
            0.5 * r - 0.418688 * g - 0.081312 * b + 128.0)


def kept(shown, model):
    """Per cent of the model's distance from neutral that `shown` holds."""
    s, m = shown - 128.0, model - 128.0
    return 100.0 * float(np.sum(s * m)) / max(float(np.sum(m * m)), 1e-9)


def main(slide, kind, output, tile):
    _, page, grid = next(pages(slide))
    picture = grid[:page.imagelength, :page.imagewidth]
    height, width = picture.shape[:2]
    check = check_folder if kind == "folder" else check_svs
    try:
        levels = check(output, tile, width, height)
    except Problem as e:
        print("FAIL %s" % e)
        return 1
    model = picture
    for k, level in enumerate(levels):
        if k > 0:
            model = halve(model)
        if level.shape != model.shape:
            print("FAIL level %d is %dx%d, the picture halved %dx%d"
                  % (k, level.shape[1], level.shape[0], model.shape[1], model.shape[0]))
            return 1
        h, w = level.shape[:2]
        shown, want = chroma(level), chroma(model)
        for name, count in (("column", w), ("row", h)):
            for back in (1, 2):
                if count < back:
                    continue
                at = (slice(None), count - back) if name == "column" else (count - back, slice(None))
                values = [kept(s[at], m[at]) for s, m in zip(shown, want)]
                errors = [int(np.rint(np.max(np.abs(s[at] - m[at])))) for s, m in zip(shown, want)]
                print("line %d %d %d %s %d %.1f %.1f %d %d" % (k, w, h, name, back, values[0], values[1],
                                                               errors[0], errors[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])))
