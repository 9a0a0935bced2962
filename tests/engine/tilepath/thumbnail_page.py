#!/usr/bin/env python3
"""An SVS file's thumbnail page against the picture it was made from.

    thumbnail_page.py FILE PICTURE

FILE is an SVS file: its thumbnail is the first page of JPEG strips
(NewSubfileType 1), each strip read with tifffile and decoded by djpeg as a
viewer decodes it. PICTURE is a binary PPM of the picture of the level the
thumbnail was made from, at that level's size; the model thumbnail is the
picture itself when it has the thumbnail's size, otherwise its area average
at the one factor s = max((tw + 0.5) / w, (th + 0.5) / h) of both axes:
each pixel the mean of the picture's area it covers, a pixel cut by the
area counting by the part covered. Printed:

  thumbnail <width> <height> <mean difference>
  line column|row <Cb kept> <Cr kept> <mean difference>

the mean difference over every R, G and B sample from the model's, then for
the thumbnail's last pixel column and row the share of the model's Cb and
Cr (their distance from neutral, 128) they keep, in per cent, and their mean
difference. A file without a thumbnail page prints "FAIL no thumbnail
page", and a strip that djpeg cannot decode ends the script, each with
status 1.
"""
import os
import sys

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app"))
from check_pyramid import read_pnm  # noqa: E402
from edge_chroma import chroma, kept  # noqa: E402
from tiled_pages import decode  # noqa: E402


def thumbnail(path):
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for page in tif.pages:
            if page.is_tiled or page.compression != 7 or page.subfiletype != 1:
                continue
            strips = [decode(data[o:o + c]) for o, c in zip(page.dataoffsets, page.databytecounts)]
            return np.concatenate(strips)[: page.imagelength, : page.imagewidth]
    raise SystemExit("FAIL no thumbnail page")


def area_average(picture, tw, th):
    h, w = picture.shape[:2]
    if (w, h) == (tw, th):
        return picture.astype(np.float64)
    s = max((tw + 0.5) / w, (th + 0.5) / h)

    def taps(n_out, n_in):
        # The picture pixels under each thumbnail pixel (at most three, as
        # s is at most 1) and the part of each that it covers.
        lo = np.arange(n_out)[:, None] / s
        first = np.floor(lo).astype(int)
        index = first + np.arange(3)[None, :]
        part = np.clip(np.minimum(lo + 1 / s, index + 1) - np.maximum(lo, index), 0, None)
        part[index >= n_in] = 0
        return np.minimum(index, n_in - 1), part * s

    rows, row_parts = taps(th, h)
    cols, col_parts = taps(tw, w)
    p = picture.astype(np.float64)
    down = np.einsum("jk,jkxc->jxc", row_parts, p[rows])
    across = np.einsum("ik,jikc->jic", col_parts, down[:, cols])
    return np.floor(across + 0.5)


def main(path, picture_path):
    shown = thumbnail(path).astype(np.float64)
    th, tw = shown.shape[:2]
    _, _, picture = read_pnm(open(picture_path, "rb").read())
    model = area_average(picture, tw, th)
    print("thumbnail %d %d %.3f" % (tw, th, float(np.mean(np.abs(shown - model)))))
    for kind, line in (("column", np.s_[:, -1]), ("row", np.s_[-1, :])):
        s, m = chroma(shown[line]), chroma(model[line])
        print("line %s %.2f %.2f %.3f" % (kind, kept(s[0], m[0]), kept(s[1], m[1]),
                                          float(np.mean(np.abs(shown[line] - model[line])))))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
