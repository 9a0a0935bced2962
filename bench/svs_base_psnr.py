#!/usr/bin/env python3
"""Base level of an SVS file against its source picture, read by the
end-to-end tests' independent checker (tifffile for the directories, djpeg
and opj_decompress for the tiles). Prints one line:

  bytes <file size> y <luma PSNR> rgb <RGB PSNR>

with luma by the JFIF equation of both pictures.

  svs_base_psnr.py <file.svs> <source.ppm> [tile size, 256]
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import check_outputs  # noqa: E402


def luma(p):
    p = p.astype(np.float64)
    return 0.299 * p[..., 0] + 0.587 * p[..., 1] + 0.114 * p[..., 2]


def main():
    path, source = sys.argv[1:3]
    tile = int(sys.argv[3]) if len(sys.argv) > 3 else 256
    with open(source, "rb") as f:
        width, height, picture = check_outputs.read_pnm(f.read())
    base = check_outputs.check_svs(path, tile, width, height)
    print("bytes %d y %.3f rgb %.3f" % (os.path.getsize(path), check_outputs.psnr(luma(base), luma(picture)),
                                        check_outputs.psnr(base, picture)))


main()
