"""Prints what a tiled TIFF holds, independent of where in the file its
writer put each piece: every directory's tags (tile and strip offsets left
out) and the length and SHA-256 of every tile or strip in index order.
Two files print the same exactly when they hold the same pictures."""
import hashlib
import sys

import tifffile

OFFSET_TAGS = {273, 324}


def main(path):
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for n, page in enumerate(tif.pages):
            print("page", n)
            for t in sorted(page.tags.values(), key=lambda t: t.code):
                if t.code in OFFSET_TAGS:
                    continue
                print(" tag", t.code, repr(t.value))
            for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                print(" part", k, c, hashlib.sha256(data[o:o + c]).hexdigest())


if __name__ == "__main__":
    main(sys.argv[1])
