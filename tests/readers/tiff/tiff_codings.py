# Writes the picture (a binary PPM) as TIFF files in every coding the
# readers know, each named after its coding. tifffile writes every file:
# Deflate by itself, the other codings' strips or tiles coded here (PackBits,
# LZW) or by cjpeg and opj_compress and handed to it as they are stored.
import subprocess
import sys

import numpy as np
import tifffile

ppm, out = sys.argv[1], sys.argv[2]
data = open(ppm, 'rb').read()
fields = data.split(maxsplit=4)
width, height = int(fields[1]), int(fields[2])
picture = np.frombuffer(data[len(data) - width * height * 3:], np.uint8).reshape(height, width, 3)


def packbits(row):
    # Runs of 2 to 128 equal bytes as (257 - n, byte), everything else as
    # literals of at most 128 bytes (n - 1, bytes).
    coded, i = bytearray(), 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run > 1:
            coded += bytes([257 - run, row[i]])
            i += run
            continue
        start = i
        while i < len(row) and i - start < 128 and not (i + 1 < len(row) and row[i + 1] == row[i]):
            i += 1
        coded += bytes([i - start - 1]) + row[start:i]
    return bytes(coded)


def lzw(raw):
    # 9-bit codes only: the table is cleared long before a code needs 10.
    bits, count, coded = 0, 0, bytearray()

    def put(code):
        nonlocal bits, count
        bits, count = (bits << 9) | code, count + 9
        while count >= 8:
            count -= 8
            coded.append((bits >> count) & 0xFF)
        bits &= (1 << count) - 1

    table, prefix = {}, b''
    put(256)
    for value in raw:
        longer = prefix + bytes([value])
        if len(longer) == 1 or longer in table:
            prefix = longer
            continue
        put(table[prefix] if len(prefix) > 1 else prefix[0])
        table[longer] = 258 + len(table)
        prefix = bytes([value])
        if len(table) == 200:
            put(256)
            table = {}
    put(table[prefix] if len(prefix) > 1 else prefix[0])
    put(257)
    if count:
        coded.append((bits << (8 - count)) & 0xFF)
    return bytes(coded)


def stored(name, pieces, compression, subsampling=None, **args):
    # tifffile writes bytes it is handed as they are under a coding it
    # knows; the Compression tag then says the coding they are in (and the
    # YCbCrSubsampling tag, which tifffile writes 1, 1 for bytes it did
    # not code, how they are sampled).
    path = f'{out}/{name}.tif'
    extra = [(530, 'H', 2, subsampling, True)] if subsampling else []
    tifffile.imwrite(path, iter(pieces), shape=picture.shape, dtype=np.uint8, compression='zlib',
                     metadata=None, extratags=extra, **args)
    with tifffile.TiffFile(path, mode='r+b') as tif:
        tif.pages[0].tags['Compression'].overwrite(compression)
        if subsampling:
            tif.pages[0].tags[530].overwrite(subsampling)


def coded(command, made):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return open(made, 'rb').read()


tifffile.imwrite(f'{out}/none.tif', picture, photometric='rgb', metadata=None)
tifffile.imwrite(f'{out}/deflate8.tif', picture, photometric='rgb', compression='zlib', metadata=None)
tifffile.imwrite(f'{out}/deflate32946.tif', picture, photometric='rgb', compression='deflate',
                 tile=(16, 16), metadata=None)
stored('packbits', [b''.join(packbits(row.tobytes()) for row in picture)], 32773, photometric='rgb',
       rowsperstrip=height)
stored('lzw', [lzw(picture.tobytes())], 5, photometric='rgb', rowsperstrip=height)
# JPEG strips as slides store them, under photometric RGB without a
# YCbCrSubsampling tag, and under photometric YCbCr with the tag.
streams = {}
for sample in ('1x1', '2x1', '1x2', '2x2'):
    jpeg = f'{out}/{sample}.jpg'
    streams[sample] = coded(['cjpeg', '-quality', '95', '-sample', sample, '-outfile', jpeg, ppm], jpeg)
    stored('jpeg' + sample, [streams[sample]], 7, photometric='rgb', rowsperstrip=height)
stored('jpeg_ycbcr2x1', [streams['2x1']], 7, (2, 1), photometric='ycbcr', rowsperstrip=height)
# One JPEG 2000 tile holding the whole picture.
tile = np.zeros((32, 48, 3), np.uint8)
tile[:height, :width] = picture
with open(f'{out}/tile.ppm', 'wb') as f:
    f.write(b'P6\n48 32\n255\n' + tile.tobytes())
stream = coded(['opj_compress', '-i', f'{out}/tile.ppm', '-o', f'{out}/tile.j2k'], f'{out}/tile.j2k')
stored('jpeg2000', [stream], 33003, photometric='rgb', tile=(32, 48))

# Every file tifffile decodes by itself reads back as the picture.
for name in ('none', 'deflate8', 'deflate32946', 'packbits'):
    assert (tifffile.imread(f'{out}/{name}.tif') == picture).all(), name
