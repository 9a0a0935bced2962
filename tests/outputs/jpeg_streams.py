#!/usr/bin/env python3
"""Writes every JPEG stream of an output into a folder, each as the bytes a
decoder would be given, to be read marker by marker:

  a folder (tile folder, Google Earth tiles)  every .jpg file under it
  a TIFF file (SVS, SCN, pyramid TIFF)         each placed tile or strip of
                                               each directory, read with
                                               tifffile, after the
                                               directory's JPEGTables when
                                               it has them
  a PFF file                                   each tile after its header
                                               chunk

The streams are named <page>_<k>.jpg (folder outputs: page 0, in path
order). Prints "streams <n>".

Usage: jpeg_streams.py OUTPUT FOLDER
"""
import os
import struct
import sys

import tifffile

# The PFF file's header chunks, as the PFF checker reads them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pff"))
from check_pff import read_chunks  # noqa: E402


def tiff_streams(path):
    data = open(path, "rb").read()
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            tables = page.tags["JPEGTables"].value if "JPEGTables" in page.tags else None
            for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                if not o:
                    continue
                part = data[o:o + c]
                if tables is not None:
                    # The tables' SOI and segments, then the part after its SOI.
                    part = bytes(tables)[:-2] + part[2:]
                yield "%d_%d.jpg" % (i, k), part


def pff_streams(path):
    data = open(path, "rb").read()
    n = struct.unpack(">I", data[124:128])[0]
    chunks, pos = read_chunks(data)
    ends = struct.unpack(">%dQ" % n, data[pos:pos + 8 * n])
    start = pos + 8 * n
    for k, end in enumerate(ends):
        tile = data[start:end]
        yield "0_%d.jpg" % k, chunks[struct.unpack(">I", tile[-4:])[0]] + tile[:-4]
        start = end


def folder_streams(path):
    names = []
    for root, _, files in os.walk(path):
        names += [os.path.join(root, f) for f in files if f.endswith(".jpg")]
    for k, name in enumerate(sorted(names)):
        yield "0_%d.jpg" % k, open(name, "rb").read()


def main():
    output, folder = sys.argv[1], sys.argv[2]
    if os.path.isdir(output):
        streams = folder_streams(output)
    elif open(output, "rb").read(4) in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        streams = tiff_streams(output)
    else:
        streams = pff_streams(output)
    os.makedirs(folder, exist_ok=True)
    n = 0
    for name, stream in streams:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(stream)
        n += 1
    print("streams %d" % n)


if __name__ == "__main__":
    main()
