#!/usr/bin/env python3
"""Independent check of converter outputs against the picture they show.

    check_outputs.py [--levels-floor DB] [--each-tile] [--frame-chroma W H MEAN PIXELS]
                     PICTURE.ppm FLOOR_DB KIND PATH TILESIZE [KIND PATH TILESIZE ...]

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

With --frame-chroma W H MEAN PIXELS the picture is a grid of frames of
W x H pixels (a scanner's frames side by side), and the colours of each
frame are held to the picture's where the frame lies, within each frame's
part of a level (two pixels in from its edges, where the chroma of
neighbouring frames mixes): on every level the Cb and Cr must lie where the
reference's do, the least-squares shift between them at most PIXELS either
way; on the full resolution they must differ from the reference's by at most
MEAN on average. A picture in which a frame's chroma moved by one pixel is
not found so moved cannot show the fault: the check fails as wrongly made.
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


def chroma(pixels):
    p = pixels.astype(np.float64)
    r, g, b = p[..., 0], p[..., 1], p[..., 2]
    return np.dstack([-0.168736 * r - 0.331264 * g + 0.5 * b, 0.5 * r - 0.418688 * g - 0.081312 * b])


def frame_parts(shape, frame, k, margin=2):
    """The parts of level k (0 the full resolution) that lie within one frame
    each, `margin` pixels in from its edges: (column, row, rows, columns)."""
    fw, fh = frame[0] / 2.0 ** k, frame[1] / 2.0 ** k
    for row in range(int(round(shape[0] / fh))):
        for column in range(int(round(shape[1] / fw))):
            x0, x1 = int(math.ceil(column * fw)) + margin, min(int(math.floor((column + 1) * fw)) - margin, shape[1])
            y0, y1 = int(math.ceil(row * fh)) + margin, min(int(math.floor((row + 1) * fh)) - margin, shape[0])
            if x1 - x0 >= 4 and y1 - y0 >= 4:
                yield column, row, slice(y0, y1), slice(x0, x1)


def displacement(got, want, ys, xs):
    """How far (across, down, in pixels) the chroma `got` lies from `want`
    within a part: the least-squares shift d for which got = want moved by
    d, to first order (got - want = -d . gradient of want)."""
    diff = got[ys, xs] - want[ys, xs]
    gx = (want[ys, xs.start + 1:xs.stop + 1] - want[ys, xs.start - 1:xs.stop - 1]) / 2
    gy = (want[ys.start + 1:ys.stop + 1, xs] - want[ys.start - 1:ys.stop - 1, xs]) / 2
    a = np.array([[np.sum(gx * gx), np.sum(gx * gy)], [np.sum(gx * gy), np.sum(gy * gy)]])
    if abs(np.linalg.det(a)) < 1e-6 * max(np.trace(a) ** 2, 1.0):
        raise Problem("the picture's chroma has no gradient both ways in a frame")
    return np.linalg.solve(a, -np.array([np.sum(gx * diff), np.sum(gy * diff)]))


def check_frame_shift(picture, frame, pixels):
    """The picture must show a frame's chroma one pixel off as that: the
    displacement of its chroma moved one pixel across, or down, is found."""
    c = chroma(picture)
    for column, row, ys, xs in frame_parts(picture.shape, frame, 0):
        for dx, dy in ((1, 0), (0, 1)):
            moved = np.zeros_like(c)
            moved[ys, xs] = c[ys.start - dy:ys.stop - dy, xs.start - dx:xs.stop - dx]
            found = displacement(moved, c, ys, xs)
            if abs(found[0] - dx) > pixels or abs(found[1] - dy) > pixels:
                raise Problem("frame %d,%d of the picture moved by %d,%d is found moved by %.2f,%.2f" % (
                    column, row, dx, dy, found[0], found[1]))


def frame_chroma_problem(level, reference, frame, k, mean, pixels):
    """What is wrong with the frames' chroma on level k, or None; and the
    largest displacement found."""
    got, want = chroma(level), chroma(reference)
    largest = 0.0
    for column, row, ys, xs in frame_parts(level.shape, frame, k):
        moved = displacement(got, want, ys, xs)
        largest = max(largest, abs(moved[0]), abs(moved[1]))
        if largest > pixels:
            return "frame %d,%d of level %d: chroma moved by %.2f,%.2f pixels, more than %.2f" % (
                column, row, k, moved[0], moved[1], pixels), largest
        value = np.mean(np.abs(got[ys, xs] - want[ys, xs]))
        if k == 0 and value > mean:
            return "frame %d,%d of level 0: chroma %.2f from the picture's on average, above %.2f" % (
                column, row, value, mean), largest
    return None, largest


CHECKS = {"folder": check_folder, "google": check_google, "svs": check_svs, "pff": check_pff}


def main():
    args = sys.argv[1:]
    levels_floor, each_tile, frame, frame_mean, frame_pixels = None, False, None, None, None
    while args[0] in ("--levels-floor", "--each-tile", "--frame-chroma"):
        if args[0] == "--levels-floor":
            levels_floor = float(args[1])
            args = args[2:]
        elif args[0] == "--frame-chroma":
            frame, frame_mean, frame_pixels = (int(args[1]), int(args[2])), float(args[3]), float(args[4])
            args = args[5:]
        else:
            each_tile = True
            args = args[1:]
    picture_path, floor = args[0], float(args[1])
    rest = args[2:]
    if levels_floor is None:
        levels_floor = floor
    with open(picture_path, "rb") as f:
        width, height, picture = read_pnm(f.read())
    if frame is not None:
        try:
            check_frame_shift(picture, frame, frame_pixels)
        except Problem as e:
            print("FAIL %s: %s" % (picture_path, e))
            return 1
    failed = False
    for at in range(0, len(rest), 3):
        kind, path, t = rest[at], rest[at + 1], int(rest[at + 2])
        try:
            if not os.path.exists(path):
                raise Problem("does not exist")
            reference, values, moved = picture, [], []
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
                if frame is not None:
                    problem, largest = frame_chroma_problem(level, reference, frame, k, frame_mean, frame_pixels)
                    if problem is not None:
                        raise Problem(problem)
                    moved.append(largest)
            print("OK %s %s %s%s" % (kind, path, " ".join("%.1f" % v for v in values),
                                     "; frames' chroma moved at most " + " ".join("%.2f" % v for v in moved)
                                     if moved else ""))
        except (Problem, OSError, KeyError, ValueError, RuntimeError, ET.ParseError) as e:
            failed = True
            print("FAIL %s %s: %s" % (kind, path, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
