#!/usr/bin/env python3
"""Describes a slide file written by the SVS saver, read with tifffile (an
independent TIFF reader) and djpeg: one line per directory, one per tile or
strip with its decoded size and mean colour. Every tile or strip that has a
place in the file must decode with djpeg, spliced with the directory's
JPEGTables when it has them; a failure ends the script with status 1.

  page <i> size <w>x<h> subfile <n> compression <c> photometric <p> tiled <t> parts <n> placed <n> desc <text>
  tags <i> <tag>=<values> ...   every entry of the directory in file order:
                                up to 4 numbers joined by commas, else
                                <count>x (texts, tables, and the places
                                and sizes of strips and tiles always)
  part <i> <k> <w>x<h> <r> <g> <b>   (JPEG 2000 parts, compression 33003
                                      or 33005: the mean of each component
                                      as opj_decompress decodes it alone)
  segments <i> <k> <m> ...      for a JPEG part, the markers of its own
                                bytes as stored, in hex, from SOI to SOS:
                                a tile that leans on JPEGTables holds no
                                DQT (DB) or DHT (C4)
  bigtiff <0|1>
  fieldvalues <n>    bytes of the values of 5 to 8 bytes, which a BigTIFF
                     entry holds in its own field
  layout ok          every byte of the file belongs to the header, a
                     directory, a value area, a strip or a tile, or is the
                     zero byte that puts a tile at an even offset; else the
                     first byte that does not (a classic file keeps the
                     room reserved for BigTIFF, so only a BigTIFF file can
                     say ok)

With --dump <folder> after the path, every decoded JPEG tile or strip is
also written there as djpeg's PPM, part_<i>_<k>.ppm.
"""
import os
import subprocess
import sys
import tempfile

import tifffile

from slide_pages import entries, jpeg_markers, placed_parts, tag


def decode(stream, dump=None):
    out = subprocess.run(["djpeg", "-ppm"], input=stream, capture_output=True)
    if out.returncode != 0 or not out.stdout.startswith(b"P6"):
        raise SystemExit("djpeg failed: " + out.stderr.decode(errors="replace"))
    if dump is not None:
        with open(dump, "wb") as f:
            f.write(out.stdout)
    header = out.stdout.split(b"\n", 3)
    w, h = (int(v) for v in header[1].split())
    pixels = header[3]
    n = w * h
    means = [round(sum(pixels[c::3]) / n) for c in range(3)]
    return w, h, means


def decode_j2k(stream):
    count = int.from_bytes(stream[40:42], "big") if stream[:4] == b"\xff\x4f\xff\x51" else 0
    if count == 0:
        raise SystemExit("not a JPEG 2000 code-stream")
    sizes, means = [], []
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "tile.j2k")
        with open(src, "wb") as f:
            f.write(stream)
        for k in range(count):
            dst = os.path.join(tmp, "c%d.pgm" % k)
            out = subprocess.run(["opj_decompress", "-i", src, "-o", dst, "-c", str(k)], capture_output=True)
            if out.returncode != 0 or not os.path.exists(dst):
                raise SystemExit("opj_decompress failed: " + out.stdout.decode(errors="replace"))
            pgm = open(dst, "rb").read()
            # P5, then width, height and maxval, with comment lines between.
            lines = pgm.split(b"\n")
            fields, at = [], 1
            while len(fields) < 3:
                if not lines[at].startswith(b"#"):
                    fields += [int(v) for v in lines[at].split()]
                at += 1
            w, h = fields[0], fields[1]
            sizes.append((w, h))
            pixels = b"\n".join(lines[at:])[:w * h]
            means.append(round(sum(pixels) / (w * h)))
    while len(means) < 3:
        means.append(means[0])
    return sizes[0][0], sizes[0][1], means[:3]


def segments(stream):
    """The markers of a JPEG stream from SOI up to and including SOS."""
    found = ["D8"] + ["%02X" % marker for marker, _ in jpeg_markers(stream)]
    if found[-1] != "DA":
        raise SystemExit("no start of scan")
    return " ".join(found)


def layout(data, tif):
    big = tif.is_bigtiff
    ranges = [(0, 16 if big else 8, "header", False)]
    for page in tif.pages:
        n = len(page.tags)
        ranges.append((page.offset, 8 + 20 * n + 8 if big else 2 + 12 * n + 4, "directory", False))
        for t in page.tags.values():
            if t.valuebytecount > (8 if big else 4):
                ranges.append((t.valueoffset, t.valuebytecount, "values of %d" % t.code, False))
        for o, c in zip(page.dataoffsets, page.databytecounts):
            if o:
                ranges.append((o, c, "part", page.is_tiled))
    at = 0
    for start, length, what, tile in sorted(ranges):
        if start < at:
            return "%s at %d overlaps what ends at %d" % (what, start, at)
        if start > at and not (start == at + 1 and tile and start % 2 == 0 and data[at] == 0):
            return "%d bytes at %d belong to nothing (before %s at %d)" % (start - at, at, what, start)
        at = start + length
    return "ok" if at == len(data) else "%d bytes at the end belong to nothing" % (len(data) - at)


def main():
    path = sys.argv[1]
    dump = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--dump" else None
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            tags = page.tags
            tables = tag(tags, "JPEGTables", None)
            offsets = page.dataoffsets
            placed = sum(1 for o in offsets if o)
            desc = tag(tags, "ImageDescription", "")
            photometric = tag(tags, "PhotometricInterpretation", -1)
            subfile = tag(tags, "NewSubfileType", 0)
            print("page %d size %dx%d subfile %d compression %d photometric %d tiled %d parts %d placed %d desc %s"
                  % (i, page.imagewidth, page.imagelength, int(subfile), int(page.compression), int(photometric),
                     int(page.is_tiled), len(offsets), placed, desc))
            print("tags %d %s" % (i, entries(page)))
            for k, o, stream in placed_parts(page, data):
                if o % 2 and page.is_tiled:
                    raise SystemExit("tile at odd offset")
                if int(page.compression) == 7:
                    print("segments %d %d %s" % (i, k, segments(stream)))
                if tables is not None:
                    stream = tables[:-2] + stream[2:]
                if int(page.compression) in (33003, 33005):
                    w, h, mean = decode_j2k(stream)
                else:
                    w, h, mean = decode(stream, dump and os.path.join(dump, "part_%d_%d.ppm" % (i, k)))
                print("part %d %d %dx%d %d %d %d" % (i, k, w, h, *mean))
        print("bigtiff %d" % int(tif.is_bigtiff))
        print("fieldvalues %d" % sum(t.valuebytecount for page in tif.pages for t in page.tags.values()
                                     if 4 < t.valuebytecount <= 8))
        print("layout " + layout(data, tif))


if __name__ == "__main__":
    main()
