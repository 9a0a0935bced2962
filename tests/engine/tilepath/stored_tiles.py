"""Counts the tiles of a conversion that hold a slide's tiles as the slide
stores them: the files of a tile folder that are a stored tile of the
slide's first page completed with its JPEGTables (SOI, the tables between
their SOI and EOI, the tile after its SOI), or the tiles of an SVS file's
first page whose bytes are a stored tile's. Prints the count."""
import os
import sys

import tifffile


def first_page(path):
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        tiles = [data[o:o + c] for o, c in zip(page.dataoffsets, page.databytecounts)]
        tables = page.tags[347].value if 347 in page.tags else b""
    return tiles, tables


def main(slide, output):
    stored, tables = first_page(slide)
    if os.path.isdir(output):
        complete = {b"\xff\xd8" + tables[2:-2] + tile[2:] for tile in stored}
        count = 0
        for root, _, files in os.walk(output):
            for name in files:
                if name.endswith(".jpg"):
                    count += open(os.path.join(root, name), "rb").read() in complete
    else:
        written, _ = first_page(output)
        kept = set(stored)
        count = sum(tile in kept for tile in written)
    print(count)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
