#!/usr/bin/env python3
"""Checks that every JPEG tile of an output is what the output says it is,
and that the job's colour space and subsampling reach every level.

    check_colour.py PICTURE.ppm FLOOR LEVELS_FLOOR COLOUR SAMPLING KIND PATH TILESIZE [KIND PATH TILESIZE ...]

COLOUR is the colour space the job asked for ("ycbcr" or "rgb"); SAMPLING
the luma sampling factors it asked for ("2x1" for 4:2:2; ignored for RGB,
whose components must all be sampled 1 x 1). KIND is "folder" (a tile
folder), "pff", "svs" or "scn".

Every tile (and every JPEG strip of a TIFF page) is taken apart by a small
frame-header parser of this script, which reads each component's sampling
factors. What the tile is said to be comes from where it is stored: for a
TIFF page (read with tifffile) its Photometric tag (6 YCbCr, 2 RGB) and
YCbCrSubSampling tag (2,2 when absent, as TIFF defines it); for a JPEG file
of a tile folder and the joined tiles of a PFF file, the file's own
markers, read by the rules a JPEG decoder follows (JFIF, then the Adobe
transform, then the component ids). A TIFF page's tile is decoded the way
its tags say: the JPEGTables and the tile are joined, any JFIF or Adobe
segment is dropped and an Adobe segment stating the Photometric tag's
colour space is put in its place, so that djpeg (libjpeg) converts the
components as the tag says whatever their ids are. Each level is put
together from its tiles and compared with the picture reduced to the
level's size by the mean of each block of 2^k x 2^k pixels (levels halve
their sides, rounding down); its PSNR must reach FLOOR at full resolution
and LEVELS_FLOOR below.

Prints one line per output, "OK <kind> <path> <psnr per level>" or
"FAIL <kind> <path>: <problems>", and exits non-zero when any output fails.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "pff"), os.path.join(HERE, "slide")]
from check_pff import read_ppm  # noqa: E402
from slide_pages import jpeg_markers  # noqa: E402

ADOBE = {"rgb": 0, "ycbcr": 1}


class Problem(Exception):
    pass


def picture_of(path):
    w, h, data = read_ppm(path)
    return np.frombuffer(data[:w * h * 3], np.uint8).reshape(h, w, 3)


def segments(stream):
    """(marker, offset, length) of each marker segment after SOI, up to and
    including the start of scan (whose length covers only its header)."""
    return [(marker, at, 2 + struct.unpack(">H", stream[at + 2:at + 4])[0]) for marker, at in jpeg_markers(stream)]


def frame(stream):
    """Component ids and (h, v) sampling factors of the frame header."""
    for marker, at, length in segments(stream):
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            count = stream[at + 9]
            comps = stream[at + 10:at + 10 + 3 * count]
            return [comps[3 * k] for k in range(count)], [(comps[3 * k + 1] >> 4, comps[3 * k + 1] & 15)
                                                          for k in range(count)]
    raise Problem("no frame header")


def marker_colour(stream):
    """The colour space a JPEG file declares, by a decoder's rules."""
    ids, _ = frame(stream)
    adobe = None
    for marker, at, length in segments(stream):
        body = stream[at + 4:at + length]
        if marker == 0xE0 and body.startswith(b"JFIF\0"):
            return "ycbcr"
        if marker == 0xEE and body.startswith(b"Adobe") and len(body) >= 12:
            adobe = body[11]
    if adobe is not None:
        return {0: "rgb", 1: "ycbcr"}.get(adobe, "transform %d" % adobe)
    return "rgb" if ids == [ord("R"), ord("G"), ord("B")] else "ycbcr"


def stating(stream, colour):
    """The stream with its JFIF and Adobe segments replaced by one Adobe
    segment that states the colour space."""
    adobe = b"\xff\xee\x00\x0eAdobe\x00\x64\x00\x00\x00\x00" + bytes([ADOBE[colour]])
    out = bytearray(b"\xff\xd8" + adobe)
    for marker, at, length in segments(stream):
        if marker == 0xDA:
            out += stream[at:]
        elif marker not in (0xE0, 0xEE):
            out += stream[at:at + length]
    return bytes(out)


def djpeg(stream):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "tile.ppm")
        out = subprocess.run(["djpeg", "-ppm", "-outfile", path], input=stream, capture_output=True)
        if out.returncode != 0 or out.stderr:
            raise Problem("djpeg: " + out.stderr.decode(errors="replace").strip()[-200:])
        return picture_of(path)


def expected_factors(colour, sampling):
    return [(1, 1)] * 3 if colour == "rgb" else [sampling, (1, 1), (1, 1)]


class Output:
    """Collects the problems and the levels of one output."""

    def __init__(self, colour, sampling):
        self.colour, self.sampling = colour, sampling
        self.problems = {}  # what is wrong: [count, where first]
        self.levels = {}

    def problem(self, where, what):
        seen = self.problems.setdefault(what, [0, where])
        seen[0] += 1

    def report(self):
        return "; ".join("%s: %s%s" % (where, what, " (and %d more)" % (count - 1) if count > 1 else "")
                         for what, (count, where) in self.problems.items())

    def tile(self, name, stream, said, tag=None, level=True):
        """Checks one tile against what its store says (`said`: colour space;
        `tag`: the YCbCrSubSampling a TIFF page gives, None otherwise) and,
        for a level's tile, against the job; returns its pixels decoded as
        said, or None."""
        _, factors = frame(stream)
        if len(factors) != 3:
            self.problem(name, "%d components" % len(factors))
            return None
        if said == "ycbcr":
            ratio = (factors[0][0] // factors[1][0], factors[0][1] // factors[1][1])
            if factors[1] != factors[2] or factors[1] != (1, 1) or (tag is not None and ratio != tag):
                self.problem(name, "said to be YCbCr%s, sampled %s" % (" %d,%d" % tag if tag else "", factors))
        elif said == "rgb":
            if factors != [(1, 1)] * 3:
                self.problem(name, "said to be RGB, sampled %s" % factors)
        else:
            self.problem(name, "said to be " + said)
            return None
        if level:
            want = expected_factors(self.colour, self.sampling)
            if said != self.colour or factors != want:
                self.problem(name, "%s %s where the job asked for %s %s" % (said, factors, self.colour, want))
        return djpeg(stating(stream, said))

    def place(self, k, size, x, y, t, pixels):
        level = self.levels.setdefault(k, np.zeros((size[1], size[0], 3), np.uint8))
        vw, vh = min(t, size[0] - x * t), min(t, size[1] - y * t)
        if pixels.shape[1] < vw or pixels.shape[0] < vh:
            self.problem("level %d tile %d,%d" % (k, x, y), "%dx%d, its visible part %dx%d" % (
                pixels.shape[1], pixels.shape[0], vw, vh))
            return
        level[y * t:y * t + vh, x * t:x * t + vw] = pixels[:vh, :vw]


def level_sizes(width, height, t):
    """Level sizes from full resolution down to the level of one tile."""
    sizes = [(width, height)]
    while sizes[-1][0] > t or sizes[-1][1] > t:
        sizes.append((sizes[-1][0] // 2, sizes[-1][1] // 2))
    return sizes


def check_folder(out, path, t, sizes):
    root = ET.parse(os.path.join(path, "ImageProperties.xml")).getroot()
    if (int(root.get("WIDTH")), int(root.get("HEIGHT")), int(root.get("TILESIZE"))) != (sizes[0] + (t,)):
        raise Problem("ImageProperties.xml %s" % ET.tostring(root))
    index = 0
    for k in range(len(sizes) - 1, -1, -1):
        w, h = sizes[k]
        number = len(sizes) - 1 - k  # file names count from the smallest level
        for y in range((h + t - 1) // t):
            for x in range((w + t - 1) // t):
                rel = "TileGroup%d/%d-%d-%d.jpg" % (index // 256, number, x, y)
                index += 1
                stream = open(os.path.join(path, rel), "rb").read()
                pixels = out.tile(rel, stream, marker_colour(stream))
                if pixels is not None:
                    out.place(k, (w, h), x, y, t, pixels)


def check_pff(out, path, t, sizes):
    data = open(path, "rb").read()
    stored_t, = struct.unpack(">I", data[108:112])
    n, = struct.unpack(">I", data[124:128])
    if stored_t != t or struct.unpack(">II", data[1052:1060]) != sizes[0]:
        raise Problem("tile size %d, image %r" % (stored_t, struct.unpack(">II", data[1052:1060])))
    count, = struct.unpack(">I", data[1060:1064])
    chunks, pos = [], 1064
    for _ in range(count):
        size, = struct.unpack(">I", data[pos:pos + 4])
        chunks.append(data[pos + 4:pos + 4 + size])
        pos += 4 + size
    ends = struct.unpack(">%dQ" % n, data[pos:pos + 8 * n])
    start, index = pos + 8 * n, 0
    # Levels from full resolution down, tile rows in order within each.
    for k, (w, h) in enumerate(sizes):
        for y in range((h + t - 1) // t):
            for x in range((w + t - 1) // t):
                tile = data[start:ends[index]]
                start = ends[index]
                stream = chunks[struct.unpack(">I", tile[-4:])[0]] + tile[:-4]
                pixels = out.tile("level %d tile %d,%d" % (k, x, y), stream, marker_colour(stream))
                if pixels is not None:
                    out.place(k, (w, h), x, y, t, pixels)
                index += 1
    if index != n:
        raise Problem("%d tiles, the levels hold %d" % (n, index))


def check_tiff(out, path, t, sizes):
    data = open(path, "rb").read()
    found = set()
    with tifffile.TiffFile(path) as tif:
        for i, page in enumerate(tif.pages):
            tags = page.tags
            photometric, compression = int(page.photometric), int(page.compression)
            said = {6: "ycbcr", 2: "rgb"}.get(photometric, "photometric %d" % photometric)
            tag = tags["YCbCrSubSampling"].value if "YCbCrSubSampling" in tags else None
            if said == "rgb" and tag not in (None, (1, 1)):
                out.problem("page %d" % i, "RGB with YCbCrSubSampling %s" % (tag,))
            if said == "ycbcr" and tag is None:
                tag = (2, 2)
            if compression != 7:
                out.problem("page %d" % i, "compression %d" % compression)
                continue
            tables = bytes(tags["JPEGTables"].value) if "JPEGTables" in tags else None
            size = (page.imagewidth, page.imagelength)
            level = page.is_tiled and size in sizes
            if page.is_tiled and not level:
                out.problem("page %d" % i, "%dx%d, no level's size" % size)
            across = (size[0] + t - 1) // t
            for j, (offset, length) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                if not offset or not length:
                    out.problem("page %d part %d" % (i, j), "not written")
                    continue
                stream = data[offset:offset + length]
                if tables is not None:
                    stream = tables[:-2] + (stream[2:] if stream[:2] == b"\xff\xd8" else stream)
                pixels = out.tile("page %d part %d" % (i, j), stream, said, tag, level)
                if level and pixels is not None:
                    if pixels.shape[:2] != (t, t):
                        out.problem("page %d tile %d" % (i, j), "decodes to %dx%d" % (pixels.shape[1], pixels.shape[0]))
                    out.place(sizes.index(size), size, j % across, j // across, t, pixels)
            if level:
                found.add(size)
    if found != set(sizes):
        raise Problem("levels %s, expected %s" % (sorted(found), sorted(sizes)))


CHECKS = {"folder": check_folder, "pff": check_pff, "svs": check_tiff, "scn": check_tiff}


def block_mean(picture, k):
    """The picture reduced to level k: each pixel the mean of a 2^k block."""
    h, w = picture.shape[0], picture.shape[1]
    for _ in range(k):
        h, w = h // 2, w // 2
    b = 1 << k
    p = picture[:h * b, :w * b].astype(np.float64)
    return p.reshape(h, b, w, b, 3).mean(axis=(1, 3))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    args = sys.argv[1:]
    picture = picture_of(args[0])
    floor, levels_floor, colour = float(args[1]), float(args[2]), args[3]
    sampling = tuple(int(v) for v in args[4].split("x"))
    failed = False
    for at in range(5, len(args), 3):
        kind, path, t = args[at], args[at + 1], int(args[at + 2])
        out = Output(colour, sampling)
        values = []
        try:
            sizes = level_sizes(picture.shape[1], picture.shape[0], t)
            CHECKS[kind](out, path, t, sizes)
            for k in range(len(sizes)):
                value = psnr(out.levels[k], block_mean(picture, k)) if k in out.levels else 0.0
                values.append(value)
                if value < (floor if k == 0 else levels_floor):
                    out.problem("level %d (0 the full resolution)" % k, "%.1f dB" % value)
        except (Problem, OSError, KeyError, ValueError, IndexError, struct.error, ET.ParseError) as e:
            out.problem(path, str(e))
        psnrs = " ".join("%.1f" % v for v in values)
        if out.problems:
            failed = True
            print("FAIL %s %s (%s dB): %s" % (kind, path, psnrs, out.report()))
        else:
            print("OK %s %s %s" % (kind, path, psnrs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
