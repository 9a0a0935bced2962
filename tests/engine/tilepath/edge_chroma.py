#!/usr/bin/env python3
"""How much of a JPEG-tiled slide's picture every level of a conversion keeps
in its last two pixel columns and rows.

    edge_chroma.py SLIDE KIND OUTPUT TILESIZE [KIND OUTPUT TILESIZE ...]

SLIDE is the source: its first JPEG-tiled page, decoded as a viewer decodes
it (tiled_pages.py), is the picture. KIND is "folder" (a tile folder),
"google" (Google Earth tiles), "pff" (a PFF file) or "svs" (an SVS or
pyramid TIFF file of JPEG or JPEG 2000 tiles) and OUTPUT its path; every
level is decoded by djpeg or opj_decompress (a PFF by the PFF tests' own
reader) through the application tests' output checker (check_outputs.py),
which reads the layout from the output alone. Level k (0 the full
resolution) is held to the picture box-halved k times: each pixel the
rounded mean of the 2 x 2 pixels it covers.

For the last and the second-last pixel column and row of every level, Cb
and Cr (JFIF) of the level and of the halved picture are compared over the
line's pixels: "kept" is the share of the picture's chroma (its distance
from neutral, 128) that the level holds along the line, in per cent (the
level's chroma projected on the picture's), and "error" the largest
difference; "luma" is the mean difference of the line's luma (JFIF Y) from
the picture's. Each output's lines follow a line "output <i>" (0 the first
output named), one line each:

  line <level> <width> <height> column|row <1 last, 2 second-last> <Cb kept> <Cr kept> <Cb error> <Cr error> <luma>

and one line for the level's last pixel (its bottom-right corner): the
largest difference of its R, G and B from the halved picture's:

  corner <level> <width> <height> <error>

The tile folder and the PFF file cut their edge tiles to the picture, and a
cut tile's last JPEG blocks reach beyond it. Each such tile is decoded again
by djpeg with its frame stretched to whole MCUs, which shows what was coded
there; the margin should repeat the tile's last column and row. Per level,
the largest mean difference (over a tile's margin pixels and channels,
within the blocks that hold the last column and row) between the margin and
the tile's own last column and row repeated, and the count of tiles with
such a margin:

  margin <level> <largest mean difference> <tiles>

Every level is also held to the halved picture tile by tile: the largest
mean difference (over a tile's pixels inside the picture and its R, G and
B) of any of the level's tiles from the picture there:

  tiles <level> <width> <height> <largest mean difference>

Google Earth tiles are written whole. Each tile of a level's last column or
row is decoded whole, and what it holds beyond the picture is held to its
own last pixel column and row inside the picture repeated there: per level,
the largest mean difference (over a tile's samples beyond the picture) of
its JFIF luma, Cb and Cr, and the count of such tiles:

  beyond <level> <luma> <Cb> <Cr> <tiles>

A level of the wrong size prints "FAIL <why>" and exits 1.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "app"))
from check_outputs import CHECKS, PFF_CHECK, Problem, grid  # noqa: E402
from check_pyramid import decode, halve, level_sizes, read_pnm  # noqa: E402
from tiled_pages import pages  # noqa: E402


def chroma(rgb):
    r, g, b = (rgb[..., c].astype(np.float64) for c in range(3))
    return (-0.168736 * r - 0.331264 * g + 0.5 * b + 128.0,
            0.5 * r - 0.418688 * g - 0.081312 * b + 128.0)


def kept(shown, model):
    """Per cent of the model's distance from neutral that `shown` holds."""
    s, m = shown - 128.0, model - 128.0
    return 100.0 * float(np.sum(s * m)) / max(float(np.sum(m * m)), 1e-9)


def stretched(jpeg):
    """The JPEG with its frame grown to whole MCUs, and the frame's size;
    None when the frame is whole MCUs already."""
    at = 2
    while at + 4 <= len(jpeg):
        marker, length = jpeg[at + 1], struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1):
            h, w = struct.unpack(">HH", jpeg[at + 5:at + 9])
            factors = [jpeg[at + 11 + 3 * k] for k in range(jpeg[at + 9])]
            mw, mh = 8 * max(f >> 4 for f in factors), 8 * max(f & 15 for f in factors)
            sw, sh = -(-w // mw) * mw, -(-h // mh) * mh
            if (sw, sh) == (w, h):
                return None
            return jpeg[:at + 5] + struct.pack(">HH", sh, sw) + jpeg[at + 9:], w, h
        at += 2 + length
    raise Problem("no frame header")


def margin_difference(jpeg, tmp):
    """Mean difference between a cut tile's coded margin and its last column
    and row repeated; None for a tile of whole MCUs."""
    grown = stretched(jpeg)
    if grown is None:
        return None
    data, w, h = grown
    path = os.path.join(tmp, "stretched.jpg")
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run(["djpeg", "-pnm", path], capture_output=True)
    if out.returncode != 0:
        raise Problem("djpeg on a stretched tile: " + out.stderr.decode(errors="replace"))
    _, _, pixels = read_pnm(out.stdout)
    p = pixels.astype(np.float64)
    rows = np.minimum(np.arange(p.shape[0]), h - 1)
    cols = np.minimum(np.arange(p.shape[1]), w - 1)
    repeated = p[rows][:, cols]
    # Within the luma's last blocks, which reach fewer than 8 pixels beyond
    # the picture: the coder's own blocks in every plane. A whole block
    # beyond the picture in an MCU is the library's flat copy of its
    # neighbour's mean, not coded from samples.
    bw, bh = -(-w // 8) * 8, -(-h // 8) * 8
    beyond = np.zeros(p.shape[:2], bool)
    beyond[:bh, :bw] = True
    beyond[:h, :w] = False
    if not beyond.any():
        return None
    return float(np.mean(np.abs(p - repeated)[beyond]))


def cut_tiles(kind, output, tile, width, height, tmp):
    """The JPEG bytes of every tile of the last column or row, by level
    (0 the full resolution)."""
    sizes = level_sizes(width, height, tile)[::-1]
    tiles = {}
    if kind == "pff":
        out = subprocess.run(["/usr/bin/python3", PFF_CHECK, output, "--subsampling", "any", "--dump", tmp],
                             capture_output=True)
        if out.returncode != 0:
            raise Problem("PFF reader: " + out.stdout.decode(errors="replace").strip()[-300:])
    index = 0
    for k, (w, h) in enumerate(sizes):
        across, down = grid(w, h, tile)
        for y in range(down):
            for x in range(across):
                if x == across - 1 or y == down - 1:
                    if kind == "pff":
                        path = os.path.join(tmp, "tile_%d.jpg" % index)
                    else:
                        path = os.path.join(output, "TileGroup%d" % (folder_index(sizes, tile, k, x, y) // 256),
                                            "%d-%d-%d.jpg" % (len(sizes) - 1 - k, x, y))
                    with open(path, "rb") as f:
                        tiles.setdefault(k, []).append(f.read())
                index += 1
    return tiles


def folder_index(sizes, tile, k, x, y):
    """A folder tile's place in the folder's count, from the smallest level."""
    before = sum(grid(w, h, tile)[0] * grid(w, h, tile)[1] for w, h in sizes[k + 1:])
    return before + y * grid(*sizes[k], tile)[0] + x


def tile_errors(level, model, tile):
    """The largest mean difference of any tile of the level from the model."""
    h, w = level.shape[:2]
    worst = 0.0
    for y in range(0, h, tile):
        for x in range(0, w, tile):
            a = level[y:y + tile, x:x + tile].astype(np.float64)
            b = model[y:y + tile, x:x + tile].astype(np.float64)
            worst = max(worst, float(np.mean(np.abs(a - b))))
    return worst


def beyond(output, tile, width, height):
    """Google Earth edge tiles, decoded whole: how far what they hold beyond
    the picture lies from their last column and row repeated."""
    sizes = level_sizes(width, height, tile)
    for index, (w, h) in enumerate(sizes):
        across, down = grid(w, h, tile)
        worst, count = [0.0, 0.0, 0.0], 0
        for y in range(down):
            for x in range(across):
                pw, ph = min(tile, w - x * tile), min(tile, h - y * tile)
                if (pw, ph) == (tile, tile):
                    continue
                tw, th, pixels = decode(os.path.join(output, "%d" % index, "%d-%d.jpg" % (x, y)))
                if (tw, th) != (tile, tile):
                    raise Problem("tile %d-%d of level %d is %dx%d" % (x, y, index, tw, th))
                p = pixels.astype(np.float64)
                repeated = p[np.minimum(np.arange(th), ph - 1)][:, np.minimum(np.arange(tw), pw - 1)]
                outside = np.ones((th, tw), bool)
                outside[:ph, :pw] = False
                shown = [luma(p)] + list(chroma(p))
                model = [luma(repeated)] + list(chroma(repeated))
                for c in range(3):
                    worst[c] = max(worst[c], float(np.mean(np.abs(shown[c] - model[c])[outside])))
                count += 1
        if count:
            print("beyond %d %.2f %.2f %.2f %d" % (len(sizes) - 1 - index, worst[0], worst[1], worst[2], count))


def luma(rgb):
    return rgb[..., 0] * 0.299 + rgb[..., 1] * 0.587 + rgb[..., 2] * 0.114


def edges(picture, levels, tile):
    model = picture
    for k, level in enumerate(levels):
        if k > 0:
            model = halve(model)
        if level.shape != model.shape:
            raise Problem("level %d is %dx%d, the picture halved %dx%d"
                          % (k, level.shape[1], level.shape[0], model.shape[1], model.shape[0]))
        h, w = level.shape[:2]
        print("tiles %d %d %d %.2f" % (k, w, h, tile_errors(level, model, tile)))
        corner = np.abs(level[h - 1, w - 1].astype(np.int32) - model[h - 1, w - 1].astype(np.int32))
        print("corner %d %d %d %d" % (k, w, h, int(np.max(corner))))
        for name, count in (("column", w), ("row", h)):
            for back in (1, 2):
                if count < back:
                    continue
                at = (slice(None), count - back) if name == "column" else (count - back, slice(None))
                line, model_line = level[at].astype(np.float64), model[at].astype(np.float64)
                values, errors = [], []
                for s, m in zip(chroma(line), chroma(model_line)):
                    values.append(kept(s, m))
                    errors.append(int(np.rint(np.max(np.abs(s - m)))))
                off = float(np.mean(np.abs(luma(line) - luma(model_line))))
                print("line %d %d %d %s %d %.1f %.1f %d %d %.1f" % (k, w, h, name, back, values[0], values[1],
                                                                    errors[0], errors[1], off))


def margins(kind, output, tile, width, height):
    with tempfile.TemporaryDirectory() as tmp:
        for k, streams in sorted(cut_tiles(kind, output, tile, width, height, tmp).items()):
            differences = [d for d in (margin_difference(j, tmp) for j in streams) if d is not None]
            if differences:
                print("margin %d %.1f %d" % (k, max(differences), len(differences)))


def main(slide, outputs):
    _, page, grid = next(pages(slide))
    picture = grid[:page.imagelength, :page.imagewidth]
    height, width = picture.shape[:2]
    for i in range(0, len(outputs), 3):
        kind, output, tile = outputs[i], outputs[i + 1], int(outputs[i + 2])
        print("output %d" % (i // 3))
        try:
            edges(picture, CHECKS[kind](output, tile, width, height), tile)
            if kind in ("folder", "pff"):
                margins(kind, output, tile, width, height)
            if kind == "google":
                beyond(output, tile, width, height)
        except Problem as e:
            print("FAIL %s" % e)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
