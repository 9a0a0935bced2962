#!/usr/bin/env python3
"""A TIFF of JPEG 2000 tiles, made and read without the converter.

    j2k_tiff.py make TIF REFERENCE.ppm WORK PICTURE.ppm [DESCRIPTION]
    j2k_tiff.py read TIF REFERENCE.ppm WORK

With make, every 256 x 256 tile of the picture is turned into Y, Cb, Cr 4:2:2
planes (JFIF equations), coded by opj_compress (9/7) and stored as it is by
tifffile under compression 33003, with DESCRIPTION (an Aperio one makes the
file an SVS slide) as its ImageDescription. Both modes then decode level 0
tile by tile with opj_decompress into REFERENCE, a PPM of the level's size.
WORK is a scratch folder.

With J2K_TIFF_SWAP_PARTS=1 in the environment, make codes each tile with a
tile-part per resolution and swaps the second and third tile-parts of the
first tile (their TPsot values go with them), a damage opj_decompress
refuses; no reference is written then. J2K_TIFF_TAG=H,V stores the file
as YCbCr with a YCbCrSubSampling tag of H, V, whatever the code-streams'
sampling.
"""
import os, subprocess, sys
import numpy as np
import tifffile
mode, tif, reference, work = sys.argv[1:5]
os.makedirs(work, exist_ok=True)

def read_ppm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace(): pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos); continue
        start = pos
        while not data[pos:pos + 1].isspace(): pos += 1
        fields.append(data[start:pos])
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], np.uint8).reshape(h, w, 3)

swap = os.environ.get('J2K_TIFF_SWAP_PARTS') == '1'
tag = os.environ.get('J2K_TIFF_TAG')
if mode == 'make':
    src = read_ppm(sys.argv[5])
    h, w = src.shape[:2]
    ph, pw = (h + 255) // 256 * 256, (w + 255) // 256 * 256
    padded = np.pad(src, ((0, ph - h), (0, pw - w), (0, 0)), mode='edge').astype(np.float64)
    tiles = []
    for ty in range(ph // 256):
        for tx in range(pw // 256):
            t = padded[ty * 256:(ty + 1) * 256, tx * 256:(tx + 1) * 256]
            r, g, b = t[..., 0], t[..., 1], t[..., 2]
            y = 0.299 * r + 0.587 * g + 0.114 * b
            cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
            cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
            half = lambda p: (p[:, 0::2] + p[:, 1::2]) / 2
            planes = [y, half(cb), half(cr)]
            raw = b''.join(np.clip(np.rint(p), 0, 255).astype(np.uint8).tobytes() for p in planes)
            open(work + '/tile.raw', 'wb').write(raw)
            subprocess.run(['opj_compress', '-i', work + '/tile.raw', '-o', work + '/tile.j2k', '-I', '-r', '20',
                            '-F', '256,256,3,8,u@1x1:2x1:2x1'] + (['-TP', 'R'] if swap else []),
                           check=True, capture_output=True)
            tile = open(work + '/tile.j2k', 'rb').read()
            if swap and not tiles:
                at, parts = tile.index(b'\xff\x90'), []
                head = tile[:at]
                while tile[at:at + 2] == b'\xff\x90':
                    length = int.from_bytes(tile[at + 6:at + 10], 'big')
                    parts.append(tile[at:at + length])
                    at += length
                parts[1], parts[2] = parts[2], parts[1]
                tile = head + b''.join(parts) + tile[at:]
            tiles.append(tile)
    description = sys.argv[6] if len(sys.argv) > 6 and sys.argv[6] else None
    extratags = [(530, 'H', 2, tuple(int(f) for f in tag.split(',')), True)] if tag else []
    tifffile.imwrite(tif, iter(tiles), shape=(h, w, 3), dtype='uint8', tile=(256, 256), photometric='rgb',
                     compression='zlib', metadata=None, description=description, extratags=extratags)
    with tifffile.TiffFile(tif, mode='r+b') as t:
        t.pages[0].tags['Compression'].overwrite(33003)
        if tag:
            t.pages[0].tags['PhotometricInterpretation'].overwrite(6)
    if swap:
        sys.exit(0)

with tifffile.TiffFile(tif) as t:
    page = t.pages[0]
    w, h = page.imagewidth, page.imagelength
    across = (w + 255) // 256
    out = np.zeros(((h + 255) // 256 * 256, across * 256, 3), np.uint8)
    with open(tif, 'rb') as f:
        for i, (offset, count) in enumerate(zip(page.dataoffsets, page.databytecounts)):
            f.seek(offset)
            open(work + '/tile.j2k', 'wb').write(f.read(count))
            subprocess.run(['opj_decompress', '-i', work + '/tile.j2k', '-o', work + '/tile.ppm'], check=True,
                           capture_output=True)
            ty, tx = divmod(i, across)
            out[ty * 256:(ty + 1) * 256, tx * 256:(tx + 1) * 256] = read_ppm(work + '/tile.ppm')[:256, :256]
open(reference, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + out[:h, :w].tobytes())
