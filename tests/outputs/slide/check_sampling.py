#!/usr/bin/env python3
"""Compares what a slide file's directories say about chroma sampling with
the sampling of the tiles and strips they hold. The tags are read with
tifffile (an independent TIFF reader); the sampling of each placed part is
read from its own bytes: the frame header (SOFn) of a JPEG stream, the SIZ
segment of a JPEG 2000 code-stream. One line per directory:

  sampling <i> compression <c> photometric <p> tag <h>,<v>|none parts <list>

<list> holds the distinct chroma factors of the placed parts (luma sampling
over chroma sampling, horizontal and vertical, as "h,v"), space-separated;
"grey" for one-component parts, "mixed" where Cb and Cr differ, "-" when no
part is placed.
"""
import sys

import tifffile

from slide_pages import jpeg_markers, placed_parts, tag as tag_value


def jpeg_factors(stream):
    for marker, at in jpeg_markers(stream):
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            count = stream[at + 9]
            comps = [(stream[at + 11 + 3 * k] >> 4, stream[at + 11 + 3 * k] & 15) for k in range(count)]
            return factors(comps)
    raise SystemExit("no frame header")


def j2k_factors(stream):
    if stream[:4] != b"\xff\x4f\xff\x51":
        raise SystemExit("not a JPEG 2000 code-stream")
    count = int.from_bytes(stream[40:42], "big")
    # XRsiz and YRsiz are sample separations, the reverse of JPEG's sampling
    # factors: chroma over luma gives the same "h,v" as luma over chroma.
    seps = [(stream[43 + 3 * k], stream[44 + 3 * k]) for k in range(count)]
    if count < 3:
        return "grey"
    if seps[1] != seps[2]:
        return "mixed"
    return "%d,%d" % (seps[1][0] // seps[0][0], seps[1][1] // seps[0][1])


def factors(comps):
    if len(comps) < 3:
        return "grey"
    if comps[1] != comps[2]:
        return "mixed"
    (h0, v0), (h1, v1) = comps[0], comps[1]
    return "%d,%d" % (h0 // h1, v0 // v1)


def main():
    path = sys.argv[1]
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            tags = page.tags
            compression = int(page.compression)
            tag = tag_value(tags, "YCbCrSubSampling", None)
            found = []
            for _, _, stream in placed_parts(page, data):
                if compression == 7:
                    f = jpeg_factors(stream)
                elif compression in (33003, 33005):
                    f = j2k_factors(stream)
                else:
                    f = "none"
                if f not in found:
                    found.append(f)
            print("sampling %d compression %d photometric %d tag %s parts %s"
                  % (i, compression, int(page.photometric), "%d,%d" % tuple(tag) if tag else "none",
                     " ".join(found) if found else "-"))


if __name__ == "__main__":
    main()
