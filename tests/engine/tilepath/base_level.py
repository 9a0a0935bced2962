#!/usr/bin/env python3
"""Decodes the full-resolution level of a conversion's output as a viewer
shows it and writes it to OUT.ppm at the picture's size. The output is read
by the independent readers of the application tests' output check
(tests/app/check_outputs.py): ImageProperties.xml and djpeg for a tile
folder; tifffile, djpeg and opj_decompress for a TIFF file (an SVS or
pyramid TIFF file of JPEG or JPEG 2000 tiles); the PFF tests' own reader for
a PFF file. Every level's layout is checked on the way; a problem prints
"FAIL <why>" and exits 1.

With --slide SLIDE (a tile folder, or a TIFF file of JPEG tiles) it also
prints "coefficients N": how many tiles of the level hold the slide's own
JPEG coefficients inside the picture. Each such tile and the slide's tiles
are decoded by djpeg without smoothing, where chroma is not interpolated
across blocks and every block decodes alone, so a tile made of the slide's
blocks shows exactly the slide's pixels, while one coded anew, or one that
lacks some of the slide's blocks, does not.

Usage: base_level.py KIND PATH TILE WIDTH HEIGHT OUT.ppm [--slide SLIDE]
KIND is folder, tiff or pff.
"""
import os
import re
import subprocess
import sys

import numpy as np
import tifffile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from check_outputs import Problem, check_folder, check_pff, check_svs  # noqa: E402
from check_pyramid import read_pnm  # noqa: E402


def unsmoothed(stream):
    out = subprocess.run(["djpeg", "-nosmooth", "-pnm"], input=stream, capture_output=True)
    if out.returncode != 0:
        raise Problem("djpeg failed: " + out.stderr.decode(errors="replace"))
    return read_pnm(out.stdout)[2]


def tiff_tiles(path):
    """((column, row), complete JPEG stream) of the first page's tiles, and its tile width and columns."""
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        if not page.is_tiled or page.compression != 7:
            raise Problem("the first page of %s has no JPEG tiles" % path)
        tables = page.tags["JPEGTables"].value if "JPEGTables" in page.tags else None
        across = (page.imagewidth + page.tilewidth - 1) // page.tilewidth
        tiles = []
        for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
            part = data[o:o + c]
            if tables is not None:
                part = bytes(tables)[:-2] + part[2:]
            tiles.append(((k % across, k // across), part))
        return tiles, page.tilewidth


def folder_tiles(path):
    """((column, row), stream) of the full-resolution level of a tile folder."""
    found = {}
    for folder, _, files in os.walk(path):
        for name in files:
            m = re.fullmatch(r"(\d+)-(\d+)-(\d+)\.jpg", name)
            if m:
                found.setdefault(int(m.group(1)), []).append(
                    ((int(m.group(2)), int(m.group(3))), open(os.path.join(folder, name), "rb").read()))
    return found[max(found)]


def count_coefficients(kind, path, tile, width, height, slide):
    tiles, slide_tile = tiff_tiles(slide)
    model = np.zeros((height + slide_tile, width + slide_tile, 3), np.uint8)
    for (x, y), stream in tiles:
        pixels = unsmoothed(stream)
        part = model[y * slide_tile:(y + 1) * slide_tile, x * slide_tile:(x + 1) * slide_tile]
        part[...] = pixels[:part.shape[0], :part.shape[1]]
    written = folder_tiles(path) if kind == "folder" else tiff_tiles(path)[0]
    count = 0
    for (x, y), stream in written:
        w, h = min(tile, width - x * tile), min(tile, height - y * tile)
        pixels = unsmoothed(stream)
        if pixels.shape[0] < h or pixels.shape[1] < w:
            raise Problem("tile %d,%d is %dx%d" % (x, y, pixels.shape[1], pixels.shape[0]))
        count += np.array_equal(pixels[:h, :w], model[y * tile:y * tile + h, x * tile:x * tile + w])
    return count


def main(args):
    kind, path, tile, width, height, out = args[0], args[1], int(args[2]), int(args[3]), int(args[4]), args[5]
    read = {"folder": check_folder, "tiff": check_svs, "pff": check_pff}[kind]
    try:
        level = read(path, tile, width, height)[0]
        if level.shape[:2] != (height, width):
            raise Problem("the full-resolution level is %dx%d" % (level.shape[1], level.shape[0]))
        with open(out, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (width, height))
            f.write(np.ascontiguousarray(level).tobytes())
        if len(args) == 8 and args[6] == "--slide":
            print("coefficients", count_coefficients(kind, path, tile, width, height, args[7]))
    except (Problem, OSError, KeyError, ValueError, RuntimeError) as e:
        print("FAIL", e)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
