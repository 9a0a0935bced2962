#!/usr/bin/env python3
"""Reads the first directory of a strip image with tifffile (an independent
TIFF reader) and prints

  pages <n> bigtiff <0|1> tiled <0|1> desc <text>
  tags <tag>=<values> ...   every entry in file order: up to 4 numbers joined
                            by commas, else <count>x (texts, and the places
                            and sizes of strips always)

and writes the decoded pixels, in the machine's byte order, to the file
given as the second argument. LZW strips (compression 5) are decoded here,
as TIFF 6.0 defines the code, with the horizontal predictor (317 = 2)
undone, since this tifffile has no LZW codec of its own.
"""
import sys

import numpy
import tifffile

from slide_pages import entries, tag


def lzw_decode(data):
    """TIFF LZW: codes most significant bit first, 9 to 12 bits wide, the
    width growing one code early; 256 clears the table, 257 ends."""
    out = bytearray()
    table, width, prev = None, 9, None
    bits = nbits = pos = 0
    while True:
        while nbits < width:
            if pos >= len(data):
                return bytes(out)
            bits = ((bits << 8) | data[pos]) & 0xFFFFFF
            pos += 1
            nbits += 8
        code = (bits >> (nbits - width)) & ((1 << width) - 1)
        nbits -= width
        if code == 256:
            table, width, prev = [bytes([i]) for i in range(256)] + [b"", b""], 9, None
            continue
        if code == 257:
            return bytes(out)
        if table is None:
            raise SystemExit("LZW strip does not start with a clear code")
        if prev is None:
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            table.append(prev + entry[:1])
        elif code == len(table):
            entry = prev + prev[:1]
            table.append(entry)
        else:
            raise SystemExit("LZW code %d past the table of %d" % (code, len(table)))
        out += entry
        prev = entry
        if len(table) >= (1 << width) - 1 and width < 12:
            width += 1


def pixels(page, data):
    if int(page.compression) == 1:
        return page.asarray()
    if int(page.compression) != 5:
        raise SystemExit("compression %d" % int(page.compression))
    dtype = numpy.dtype("<u2" if page.bitspersample == 16 else "u1")
    w, spp = page.imagewidth, page.samplesperpixel
    rows = []
    for o, c in zip(page.dataoffsets, page.databytecounts):
        raw = lzw_decode(data[o:o + c])
        strip = numpy.frombuffer(raw, dtype).reshape(-1, w, spp)
        if page.tags["Predictor"].value == 2:
            strip = numpy.cumsum(strip, axis=1, dtype=dtype)
        rows.append(strip)
    image = numpy.concatenate(rows)
    if image.shape[0] != page.imagelength:
        raise SystemExit("strips hold %d rows, not %d" % (image.shape[0], page.imagelength))
    return image.astype(dtype.newbyteorder("="))


def main():
    path, out = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        page = tif.pages[0]
        print("pages %d bigtiff %d tiled %d desc %s"
              % (len(tif.pages), int(tif.is_bigtiff), int(page.is_tiled), tag(page.tags, "ImageDescription", "")))
        print("tags " + entries(page))
        with open(out, "wb") as f:
            f.write(pixels(page, data).tobytes())


if __name__ == "__main__":
    main()
