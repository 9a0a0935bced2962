#!/usr/bin/env python3
"""Decodes every JPEG-tiled page of a TIFF file (an SVS slide) as a viewer
shows it: each tile read with tifffile (an independent TIFF reader), spliced
with the page's JPEGTables when it has them, and decoded by djpeg with
libjpeg's default settings (smooth chroma upsampling). The tiles of a page
are laid side by side, whole, into one picture of the page's whole tile
grid, written to FOLDER/page_<i>.ppm, and one line says what it holds:

  page <i> <width> <height> <tile width> <tile height>

where width and height are the page's picture size (the rest of the grid
is what its edge tiles hold beyond the picture). A tile that djpeg cannot
decode ends the script with status 1.

Usage: tiled_pages.py FILE FOLDER

Imported, pages(FILE) gives each such page's index, tifffile page and grid.
"""
import os
import subprocess
import sys

import numpy
import tifffile


def decode(stream):
    out = subprocess.run(["djpeg", "-ppm"], input=stream, capture_output=True)
    if out.returncode != 0 or not out.stdout.startswith(b"P6"):
        raise SystemExit("djpeg failed: " + out.stderr.decode(errors="replace"))
    header = out.stdout.split(b"\n", 3)
    w, h = (int(v) for v in header[1].split())
    return numpy.frombuffer(header[3], dtype=numpy.uint8)[: w * h * 3].reshape(h, w, 3)


def pages(path):
    """(index, page, grid) of every JPEG-tiled page: the page's whole tile
    grid as RGB samples."""
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            if not page.is_tiled or page.compression != 7:
                continue
            tables = page.tags["JPEGTables"].value if "JPEGTables" in page.tags else None
            tw, th = page.tilewidth, page.tilelength
            across = (page.imagewidth + tw - 1) // tw
            down = (page.imagelength + th - 1) // th
            grid = numpy.zeros((down * th, across * tw, 3), dtype=numpy.uint8)
            for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                part = data[o:o + c]
                if tables is not None:
                    # The tables' SOI and segments, then the tile after its SOI.
                    part = bytes(tables)[:-2] + part[2:]
                tile = decode(part)
                y, x = (k // across) * th, (k % across) * tw
                grid[y:y + tile.shape[0], x:x + tile.shape[1]] = tile[: grid.shape[0] - y, : grid.shape[1] - x]
            yield i, page, grid


def main(path, folder):
    os.makedirs(folder, exist_ok=True)
    for i, page, grid in pages(path):
        with open(os.path.join(folder, "page_%d.ppm" % i), "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (grid.shape[1], grid.shape[0]))
            f.write(grid.tobytes())
        print("page", i, page.imagewidth, page.imagelength, page.tilewidth, page.tilelength)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
