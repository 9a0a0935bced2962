#!/usr/bin/env python3
"""Base level of an SVS file against its source picture: tifffile reads the
first directory's tiles, djpeg decodes JPEG tiles (spliced with the
directory's JPEGTables) and opj_decompress decodes JPEG 2000 tiles one
component at a time (Y, Cb, Cr, chroma half width, widened by repeating each
sample and turned to RGB by the JFIF equations). Prints one line:

  bytes <file size> y <luma PSNR> rgb <RGB PSNR>

with luma by the JFIF equation of both pictures, over the source's area.

  svs_base_psnr.py <file.svs> <source.ppm>
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile


def read_pnm(data):
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while data[end:end + 1].isdigit():
            end += 1
        fields.append(int(data[at:end]))
        at = end
    w, h = fields[0], fields[1]
    channels = 3 if data[:2] == b"P6" else 1
    return np.frombuffer(data[at + 1:at + 1 + w * h * channels], np.uint8).reshape(h, w, channels)


def decode_jpeg(stream, tables):
    if tables:
        stream = tables[:-2] + stream[2:]
    out = subprocess.run(["djpeg", "-ppm"], input=stream, capture_output=True, check=True)
    return read_pnm(out.stdout).astype(np.float64)


def decode_j2k(stream, tmp):
    src = os.path.join(tmp, "tile.j2k")
    with open(src, "wb") as f:
        f.write(stream)
    planes = []
    for k in range(3):
        dst = os.path.join(tmp, "c%d.pgm" % k)
        subprocess.run(["opj_decompress", "-i", src, "-o", dst, "-c", str(k)], capture_output=True, check=True)
        planes.append(read_pnm(open(dst, "rb").read())[:, :, 0].astype(np.float64))
    y = planes[0]
    cb, cr = (np.repeat(p, 2, axis=1)[:, :y.shape[1]] - 128 for p in planes[1:])
    rgb = np.stack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb], axis=2)
    return np.clip(np.round(rgb), 0, 255)


def psnr(a, b):
    se = np.mean((a - b) ** 2)
    return 99.0 if se == 0 else 10 * np.log10(255.0 ** 2 / se)


def main():
    path, source = sys.argv[1:3]
    src = read_pnm(open(source, "rb").read()).astype(np.float64)
    h, w = src.shape[:2]
    with tifffile.TiffFile(path) as tif, open(path, "rb") as f, tempfile.TemporaryDirectory() as tmp:
        page = tif.pages[0]
        tw, tl = page.tilewidth, page.tilelength
        across = (page.imagewidth + tw - 1) // tw
        tables = page.jpegtables
        out = np.zeros(((page.imagelength + tl - 1) // tl * tl, across * tw, 3))
        for i, (offset, count) in enumerate(zip(page.dataoffsets, page.databytecounts)):
            f.seek(offset)
            stream = f.read(count)
            tile = decode_jpeg(stream, tables) if page.compression == 7 else decode_j2k(stream, tmp)
            r, c = divmod(i, across)
            out[r * tl:r * tl + tile.shape[0], c * tw:c * tw + tile.shape[1]] = tile[:, :, :3]
    out = out[:h, :w]
    luma = lambda p: 0.299 * p[:, :, 0] + 0.587 * p[:, :, 1] + 0.114 * p[:, :, 2]
    print("bytes %d y %.3f rgb %.3f" % (os.path.getsize(path), psnr(luma(src), luma(out)), psnr(src, out)))


main()
