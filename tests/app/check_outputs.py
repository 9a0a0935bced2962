#!/usr/bin/env python3
"""Independent check of converter outputs against the picture they show.

    check_outputs.py [--levels-floor DB] [--each-tile] PICTURE.ppm FLOOR_DB KIND PATH TILESIZE
                     [KIND PATH TILESIZE ...]

KIND is "folder" (a tile folder), "google" (Google Earth tiles), "svs" (an
SVS file with JPEG or JPEG 2000 tiles) or "pff" (a PFF file). Each output's
structure is read from the output alone: ImageProperties.xml and the tile
files for a folder, the level folders for Google Earth tiles, the TIFF
directories through tifffile for an SVS file, and the PFF tests' own reader
(check_pff.py, written from the format's description) for a PFF file. Every
tile of every level is decoded by djpeg or opj_decompress and each level is
put together: the full-resolution level is compared with the picture, each
smaller level with the picture halved as often by the cubic filter of the
engine's default resampling (check_pyramid.halve_by); the PSNR of every
level must reach FLOOR_DB (the smaller levels --levels-floor, when given),
and with --each-tile so must every tile of the level on its own (a tile of
a sliver of picture barely moves its level's PSNR). Prints one line per
output, "OK <kind> <path> <psnr of each level>" or "FAIL <kind> <path>:
<problems>", and exits non-zero when any output fails.
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_pyramid import decode, halve_by, level_sizes, read_pnm  # noqa: E402

PFF_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "outputs", "pff", "check_pff.py")


class Problem(Exception):
    pass


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def worst_tile(level, reference, t):
    """The tile of the level furthest from the reference's: (x, y, psnr)."""
    worst = (0, 0, 99.0)
    for y in range(0, level.shape[0], t):
        for x in range(0, level.shape[1], t):
            value = psnr(level[y:y + t, x:x + t], reference[y:y + t, x:x + t])
            if value < worst[2]:
                worst = (x // t, y // t, value)
    return worst


def grid(w, h, t):
    return (w + t - 1) // t, (h + t - 1) // t


def place(level, x, y, t, pixels, w, h):
    """Puts a decoded tile into the level; its visible part must be there."""
    vw, vh = min(t, level.shape[1] - x * t), min(t, level.shape[0] - y * t)
    if w < vw or h < vh:
        raise Problem("tile %d,%d is %dx%d, its visible part %dx%d" % (x, y, w, h, vw, vh))
    level[y * t:y * t + vh, x * t:x * t + vw] = pixels[:vh, :vw]


def check_folder(path, t, width, height):
    root = ET.parse(os.path.join(path, "ImageProperties.xml")).getroot()
    got = (root.tag, int(root.get("WIDTH")), int(root.get("HEIGHT")), int(root.get("TILESIZE")))
    if got != ("IMAGE_PROPERTIES", width, height, t):
        raise Problem("description %r, expected size %dx%d and tile size %d" % (got, width, height, t))
    levels = level_sizes(width, height, t)
    expected, index = set(), 0
    shown = [np.zeros((h, w, 3), np.uint8) for (w, h) in levels]
    for level, (w, h) in enumerate(levels):
        across, down = grid(w, h, t)
        for y in range(down):
            for x in range(across):
                rel = os.path.join("TileGroup%d" % (index // 256), "%d-%d-%d.jpg" % (level, x, y))
                index += 1
                expected.add(rel)
                if not os.path.isfile(os.path.join(path, rel)):
                    raise Problem("missing " + rel)
                tw, th, pixels = decode(os.path.join(path, rel))
                want = (min(t, w - x * t), min(t, h - y * t))
                if (tw, th) != want:
                    raise Problem("%s is %dx%d, expected %dx%d" % (rel, tw, th, want[0], want[1]))
                place(shown[level], x, y, t, pixels, tw, th)
    if int(root.get("NUMTILES")) != index:
        raise Problem("NUMTILES %s, the levels hold %d" % (root.get("NUMTILES"), index))
    found = set()
    for folder, _, files in os.walk(path):
        found |= {os.path.relpath(os.path.join(folder, f), path) for f in files if f.endswith(".jpg")}
    if found != expected:
        raise Problem("unexpected tiles %s" % sorted(found - expected)[:5])
    return shown[::-1]


def check_google(path, t, width, height):
    """Google Earth tiles: a folder per level, 0 the smallest, of tiles
    "x-y.jpg", every one t x t."""
    levels = level_sizes(width, height, t)
    shown = [np.zeros((h, w, 3), np.uint8) for (w, h) in levels]
    for level, (w, h) in enumerate(levels):
        across, down = grid(w, h, t)
        for y in range(down):
            for x in range(across):
                rel = os.path.join("%d" % level, "%d-%d.jpg" % (x, y))
                if not os.path.isfile(os.path.join(path, rel)):
                    raise Problem("missing " + rel)
                tw, th, pixels = decode(os.path.join(path, rel))
                if (tw, th) != (t, t):
                    raise Problem("%s is %dx%d, expected %dx%d" % (rel, tw, th, t, t))
                place(shown[level], x, y, t, pixels, tw, th)
    return shown[::-1]


def pgm_plane(path):
    w, h, pixels = read_pnm(open(path, "rb").read())
    return pixels[..., 0]


def decode_j2k_tiles(streams, tmp):
    """Y, Cb, Cr planes of SVS JPEG 2000 tiles (chroma may be subsampled), each
    as RGB (w, h, pixels). One opj_decompress per component decodes every
    tile's component alone (so that it converts no colour): a folder of the
    tiles' code-streams, written as PGM next to them (named .ppm)."""
    folder = os.path.join(tmp, "j2k")
    os.makedirs(folder)
    for i, stream in enumerate(streams):
        with open(os.path.join(folder, "t%d.j2k" % i), "wb") as f:
            f.write(stream)
    planes = [[] for _ in streams]
    for k in range(3):
        out = subprocess.run(["opj_decompress", "-ImgDir", folder, "-OutFor", "PGM", "-c", str(k)],
                             capture_output=True)
        for i in range(len(streams)):
            name = os.path.join(folder, "t%d.ppm" % i)
            if out.returncode != 0 or not os.path.exists(name):
                raise Problem("opj_decompress failed on tile %d: %s" % (i, out.stdout.decode(errors="replace")[-200:]))
            planes[i].append(pgm_plane(name).astype(np.float64))
            os.remove(name)
    tiles = []
    for y, cb, cr in planes:
        h, w = y.shape
        cb, cr = (np.repeat(np.repeat(p, h // p.shape[0], axis=0), w // p.shape[1], axis=1) for p in (cb, cr))
        rgb = np.dstack([y + 1.402 * (cr - 128), y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128),
                         y + 1.772 * (cb - 128)])
        tiles.append((w, h, np.clip(np.rint(rgb), 0, 255).astype(np.uint8)))
    shutil.rmtree(folder)
    return tiles


def decode_jpeg(stream, tables, tmp):
    if tables is not None:
        stream = b"\xff\xd8" + bytes(tables[2:-2]) + stream[2:]
    path = os.path.join(tmp, "tile.jpg")
    with open(path, "wb") as f:
        f.write(stream)
    return decode(path)


def check_svs(path, t, width, height):
    with tifffile.TiffFile(path) as tif, open(path, "rb") as f, tempfile.TemporaryDirectory() as tmp:
        levels = [p for p in tif.pages if p.is_tiled]
        if not levels:
            raise Problem("no tiled directory")
        page = levels[0]
        compression = int(page.compression)
        if compression not in (7, 33003):
            raise Problem("compression %d" % compression)
        size = (page.imagewidth, page.imagelength)
        for i, p in enumerate(levels):
            want_size = size if i == 0 else (prev[0] // 2, prev[1] // 2)
            got = ((p.imagewidth, p.imagelength), (p.tilewidth, p.tilelength), int(p.compression))
            if got != (want_size, (t, t), compression):
                raise Problem("tiled directory %d: %r, expected %r" % (i, got, (want_size, (t, t), compression)))
            across, down = grid(p.imagewidth, p.imagelength, t)
            if len(p.dataoffsets) != across * down or not all(p.dataoffsets) or not all(p.databytecounts):
                raise Problem("tiled directory %d holds %d of %d tiles" % (
                    i, sum(1 for o in p.dataoffsets if o), across * down))
            prev = (p.imagewidth, p.imagelength)
        if max(prev) > t:
            raise Problem("smallest level %dx%d is larger than one tile" % prev)
        if size != (width, height):
            raise Problem("base level %dx%d, expected %dx%d" % (size[0], size[1], width, height))
        shown = []
        for k, p in enumerate(levels):
            tables = p.tags["JPEGTables"].value if "JPEGTables" in p.tags else None
            level = np.zeros((p.imagelength, p.imagewidth, 3), np.uint8)
            across, _ = grid(p.imagewidth, p.imagelength, t)
            streams = []
            for offset, count in zip(p.dataoffsets, p.databytecounts):
                f.seek(offset)
                streams.append(f.read(count))
            decoded = (decode_j2k_tiles(streams, tmp) if compression == 33003 else
                       (decode_jpeg(stream, tables, tmp) for stream in streams))
            for i, (w, h, pixels) in enumerate(decoded):
                if (w, h) != (t, t):
                    raise Problem("level %d tile %d decodes to %dx%d" % (k, i, w, h))
                place(level, i % across, i // across, t, pixels, w, h)
            shown.append(level)
    return shown


def check_pff(path, t, width, height):
    with open(path, "rb") as f:
        head = f.read(1060)
    if len(head) < 1060:
        raise Problem("%d bytes" % len(head))
    stored_t = struct.unpack(">I", head[108:112])[0]
    stored = struct.unpack(">II", head[1052:1060])
    if (stored_t, stored) != (t, (width, height)):
        raise Problem("tile size %d, image %dx%d" % (stored_t, stored[0], stored[1]))
    with tempfile.TemporaryDirectory() as dump:
        out = subprocess.run(["/usr/bin/python3", PFF_CHECK, path, "--subsampling", "any", "--dump", dump],
                             capture_output=True)
        if out.returncode != 0:
            raise Problem("PFF reader: " + out.stdout.decode(errors="replace").strip()[-300:])
        # The PFF holds the levels from full resolution down, tile rows in
        # order within each.
        shown, index = [], 0
        for w, h in level_sizes(width, height, t)[::-1]:
            level = np.zeros((h, w, 3), np.uint8)
            across, down = grid(w, h, t)
            for i in range(across * down):
                tw, th, pixels = read_pnm(open(os.path.join(dump, "tile_%d.ppm" % index), "rb").read())
                place(level, i % across, i // across, t, pixels, tw, th)
                index += 1
            shown.append(level)
    return shown


CHECKS = {"folder": check_folder, "google": check_google, "svs": check_svs, "pff": check_pff}


def main():
    args = sys.argv[1:]
    levels_floor, each_tile = None, False
    while args[0] in ("--levels-floor", "--each-tile"):
        if args[0] == "--levels-floor":
            levels_floor = float(args[1])
            args = args[2:]
        else:
            each_tile = True
            args = args[1:]
    picture_path, floor = args[0], float(args[1])
    rest = args[2:]
    if levels_floor is None:
        levels_floor = floor
    with open(picture_path, "rb") as f:
        width, height, picture = read_pnm(f.read())
    failed = False
    for at in range(0, len(rest), 3):
        kind, path, t = rest[at], rest[at + 1], int(rest[at + 2])
        try:
            if not os.path.exists(path):
                raise Problem("does not exist")
            reference, values = picture, []
            for k, level in enumerate(CHECKS[kind](path, t, width, height)):
                if k > 0:
                    reference = halve_by(reference, "cubic")
                if level.shape != reference.shape:
                    raise Problem("level %d is %dx%d, expected %dx%d" % (
                        k, level.shape[1], level.shape[0], reference.shape[1], reference.shape[0]))
                values.append(psnr(level, reference))
                least = floor if k == 0 else levels_floor
                if values[-1] < least:
                    raise Problem("level %d (0 the full resolution) at %.1f dB, below %.1f dB" % (
                        k, values[-1], least))
                if each_tile:
                    x, y, value = worst_tile(level, reference, t)
                    if value < least:
                        raise Problem("tile %d,%d of level %d at %.1f dB, below %.1f dB" % (
                            x, y, k, value, least))
            print("OK %s %s %s" % (kind, path, " ".join("%.1f" % v for v in values)))
        except (Problem, OSError, KeyError, ValueError, RuntimeError, ET.ParseError) as e:
            failed = True
            print("FAIL %s %s: %s" % (kind, path, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
