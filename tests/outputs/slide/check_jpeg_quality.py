#!/usr/bin/env python3
"""Names the JPEG quality of every directory of a slide file: the qualities
whose quantisation tables, as the JPEG library scales its standard tables
(Annex K of the JPEG standard) with baseline limits, are the tables in the
directory's JPEGTables, read with tifffile. One line per directory:

  page <i> <w>x<h> tiled <0|1> quality <q>[,<q>...]     or  quality none

A directory whose JPEGTables hold no table, or tables of no quality, ends
the script with status 1.
"""
import os
import sys

import tifffile

from slide_pages import tag

# The standard tables and the library's scaling, as the PFF checker has them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pff"))
from check_pff import CHROMA, LUMA, ZIGZAG, scaled  # noqa: E402


def read_tables(stream):
    """Tables by their number, in natural order, from the DQT segments."""
    tables, at = {}, 2
    while at + 4 <= len(stream) and stream[at] == 0xFF:
        marker, length = stream[at + 1], int.from_bytes(stream[at + 2:at + 4], "big")
        if marker == 0xDB:
            body, k = stream[at + 4:at + 2 + length], 0
            while k < len(body):
                precision, number = body[k] >> 4, body[k] & 15
                size = 2 if precision else 1
                values = [int.from_bytes(body[k + 1 + i * size:k + 1 + (i + 1) * size], "big") for i in range(64)]
                natural = [0] * 64
                for position, value in enumerate(values):
                    natural[ZIGZAG[position]] = value
                tables[number] = natural
                k += 1 + 64 * size
        at += 2 + length
    return tables


def qualities(tables):
    """Every quality whose scaled standard tables are those given: table 0
    luminance, table 1 (when present) chrominance."""
    found = []
    for q in range(1, 101):
        if tables.get(0) != scaled(LUMA, q):
            continue
        if 1 in tables and tables[1] != scaled(CHROMA, q):
            continue
        found.append(q)
    return found


def main():
    status = 0
    with tifffile.TiffFile(sys.argv[1]) as tif:
        for i, page in enumerate(tif.pages):
            stream = tag(page.tags, "JPEGTables", None)
            tiled = 1 if page.is_tiled else 0
            if stream is None:
                print("page %d %dx%d tiled %d quality none" % (i, page.imagewidth, page.imagelength, tiled))
                continue
            tables = read_tables(bytes(stream))
            found = qualities(tables) if tables else []
            print("page %d %dx%d tiled %d quality %s"
                  % (i, page.imagewidth, page.imagelength, tiled, ",".join(str(q) for q in found) or "?"))
            if not found:
                status = 1
    sys.exit(status)


if __name__ == "__main__":
    main()
