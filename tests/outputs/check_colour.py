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

Options, given before the positional arguments, hold the levels to more:

  --qualities=Q0,Q1,...  the JPEG quality of each level from full resolution
      down (the last repeats): every tile's quantisation tables, read from
      the tile and its page's JPEGTables, must be the JPEG library's
      standard tables scaled to it, and a TIFF page's description that
      names a quality ("JPEG Q=<q>") must name it.
  --copied=Q  the quality of the source's tiles, which an output whose KIND
      is followed by "+copied" ("svs+copied") holds at full resolution,
      its TIFF page saying "JPEG quality from source tiles".
  --luma=F0,F1,...  --chroma=F0,F1,...  PSNR floors of each level's Y and
      Cb (the last repeats). The output's planes come from its decoded RGB
      by the JFIF equations, as the model's do from the picture. Cb is
      compared at the chroma resolution the job asked for: both planes are
      reduced by the mean of each block of the asked sampling (2x2 for
      4:2:0, 2x1 for 4:2:2), and not at all for 4:4:4 or RGB, so a level
      of a 4:4:4 job must hold its chroma at full resolution.

In place of "KIND PATH TILESIZE", "same A B" holds two TIFF files (SVS or
SCN) made by one job to the same bytes, but for what an SCN description
makes anew for each file (its identifiers, its time and its collection's
running number, each of a fixed length); where they differ, the pages,
tags and pieces that differ are named.

Prints one line per output, "OK <kind> <path> <psnr per level>" or
"FAIL <kind> <path>: <problems>", and exits non-zero when any output fails.
"""
import concurrent.futures
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np
import tifffile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "pff"), os.path.join(HERE, "slide")]
from check_pff import CHROMA, LUMA, ZIGZAG, read_ppm, scaled  # noqa: E402
from slide_pages import jpeg_markers  # noqa: E402

ADOBE = {"rgb": 0, "ycbcr": 1}


class Problem(Exception):
    pass


# djpeg runs for several tiles at once.
DECODERS = concurrent.futures.ThreadPoolExecutor(max_workers=4)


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


def tables_quality(stream):
    """The quality whose standard tables the stream's DQT segments hold
    (table 0 the luma one, table 1, where present, the chroma one), or a
    text saying what they hold."""
    tables = {}
    for marker, at, length in segments(stream):
        if marker != 0xDB:
            continue
        body, k = stream[at + 4:at + length], 0
        while k < len(body):
            precision, slot = body[k] >> 4, body[k] & 15
            size = 128 if precision else 64
            values = body[k + 1:k + 1 + size] if not precision else [
                int.from_bytes(body[k + 1 + 2 * i:k + 3 + 2 * i], "big") for i in range(64)]
            natural = [0] * 64
            for i in range(64):
                natural[ZIGZAG[i]] = values[i]
            tables[slot] = natural
            k += 1 + size
    if 0 not in tables:
        return "no luma table"
    for q in range(1, 101):
        if tables[0] == scaled(LUMA, q) and (1 not in tables or tables[1] == scaled(CHROMA, q)):
            return q
    return "tables of no quality"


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

    def __init__(self, colour, sampling, qualities=None):
        self.colour, self.sampling = colour, sampling
        self.qualities = qualities  # (quality, copied) per level, or None
        self.problems = {}  # what is wrong: [count, where first]
        self.levels = {}
        self.decoding = []  # (name, decoded pixels to come, where they go or None)

    def expected_quality(self, k):
        return self.qualities[min(k, len(self.qualities) - 1)]

    def quality(self, name, stream, k, description=None):
        """Holds a tile of level k to the quality of its level, and the
        description of its TIFF page (when given) to the same."""
        if self.qualities is None:
            return
        q, copied = self.expected_quality(k)
        found = tables_quality(stream)
        if found != q:
            self.problem(name, "quality %s at level %d where %s%d" % (found, k, "copied " if copied else "", q))
        if description is None:
            return
        if copied and "JPEG quality from source tiles" not in description:
            self.problem(name, "page of copied tiles described %r" % description)
        if not copied and ("JPEG Q=%d" % q) not in description:
            self.problem(name, "page of level %d at quality %d described %r" % (k, q, description))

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
        decoded = DECODERS.submit(djpeg, stating(stream, said))
        self.decoding.append((name, decoded, None))
        return decoded

    def place(self, k, size, x, y, t, decoded, whole=False):
        """Puts a tile's decoded pixels (to come) at (x, y) of level k; a
        whole tile must decode to t x t."""
        self.decoding.append(("level %d tile %d,%d" % (k, x, y), decoded, (k, size, x, y, t, whole)))

    def decoded(self):
        """Waits for every tile's pixels and puts the levels together."""
        for name, decoded, where in self.decoding:
            try:
                pixels = decoded.result()
            except Problem as e:
                self.problem(name, str(e))
                continue
            if where is not None:
                self.put(pixels, *where)
        self.decoding = []

    def put(self, pixels, k, size, x, y, t, whole):
        if whole and pixels.shape[:2] != (t, t):
            self.problem("level %d tile %d,%d" % (k, x, y), "decodes to %dx%d" % (pixels.shape[1], pixels.shape[0]))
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
                out.quality(rel, stream, k)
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
                out.quality("level %d tile %d,%d" % (k, x, y), stream, k)
                pixels = out.tile("level %d tile %d,%d" % (k, x, y), stream, marker_colour(stream))
                if pixels is not None:
                    out.place(k, (w, h), x, y, t, pixels)
                index += 1
    if index != n:
        raise Problem("%d tiles, the levels hold %d" % (n, index))


def check_tiff(out, path, t, sizes, kind="svs"):
    data = open(path, "rb").read()
    found = set()
    with tifffile.TiffFile(path) as tif:
        # A level is the last tiled page of its size: an SCN file's
        # overview image, whose pages come first, may share the sizes.
        last = {}
        for i, page in enumerate(tif.pages):
            if page.is_tiled:
                last[(page.imagewidth, page.imagelength)] = i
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
            level = page.is_tiled and size in sizes and last[size] == i
            if page.is_tiled and size not in sizes:
                out.problem("page %d" % i, "%dx%d, no level's size" % size)
            across = (size[0] + t - 1) // t
            for j, (offset, length) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                if not offset or not length:
                    out.problem("page %d part %d" % (i, j), "not written")
                    continue
                stream = data[offset:offset + length]
                if tables is not None:
                    stream = tables[:-2] + (stream[2:] if stream[:2] == b"\xff\xd8" else stream)
                if level:
                    description = str(tags["ImageDescription"].value) if "ImageDescription" in tags else ""
                    out.quality("page %d part %d" % (i, j), stream, sizes.index(size),
                                description if kind == "svs" else None)
                pixels = out.tile("page %d part %d" % (i, j), stream, said, tag, level)
                if level and pixels is not None:
                    out.place(sizes.index(size), size, j % across, j // across, t, pixels, True)
            if level:
                found.add(size)
    if found != set(sizes):
        raise Problem("levels %s, expected %s" % (sorted(found), sorted(sizes)))


CHECKS = {"folder": check_folder, "pff": check_pff, "svs": check_tiff,
          "scn": lambda out, path, t, sizes: check_tiff(out, path, t, sizes, "scn")}


# What an SCN description makes anew for each file, each of a fixed length.
MADE_ANEW = [rb'uuid="[^"]*"', rb"<creationDate>[^<]*</creationDate>", rb"imagecollection_\d+"]


def as_made(data):
    """The file's bytes with what is made anew blanked in place."""
    for pattern in MADE_ANEW:
        data = re.sub(pattern, lambda m: b"#" * len(m.group(0)), data)
    return data


def same_bytes(a, b):
    """What differs between two TIFF files: nothing when their bytes are
    the same but for what is made anew, else the first differing byte and
    the pages, tags and pieces that differ."""
    data = [as_made(open(a, "rb").read()), as_made(open(b, "rb").read())]
    if data[0] == data[1]:
        return []
    at = next((i for i, (x, y) in enumerate(zip(*data)) if x != y), min(map(len, data)))
    problems = ["%d bytes against %d, the first difference at byte %d" % (len(data[0]), len(data[1]), at)]
    with tifffile.TiffFile(a) as ta, tifffile.TiffFile(b) as tb:
        if len(ta.pages) != len(tb.pages):
            return problems + ["%d pages against %d" % (len(ta.pages), len(tb.pages))]
        for i, (pa, pb) in enumerate(zip(ta.pages, tb.pages)):
            tags = [{t.code: as_made(str(t.value).encode()) for t in p.tags.values()} for p in (pa, pb)]
            for code in sorted(set(tags[0]) | set(tags[1])):
                if tags[0].get(code) != tags[1].get(code):
                    problems.append("page %d tag %d" % (i, code))
            pieces = [[d[o:o + n] for o, n in zip(p.dataoffsets, p.databytecounts)] for d, p in zip(data, (pa, pb))]
            differ = [j for j, (x, y) in enumerate(zip(*pieces)) if x != y]
            if differ or len(pieces[0]) != len(pieces[1]):
                problems.append("page %d: pieces %s of %d differ" % (i, differ[:8], len(pieces[0])))
    return problems


def block_mean(picture, k):
    """The picture reduced to level k: each pixel the mean of a 2^k block."""
    h, w = picture.shape[0], picture.shape[1]
    for _ in range(k):
        h, w = h // 2, w // 2
    b = 1 << k
    p = picture[:h * b, :w * b].astype(np.float64)
    return p.reshape(h, b, w, b, 3).mean(axis=(1, 3))


def ycbcr(rgb):
    """Y and Cb of RGB pixels by the JFIF equations, as floats."""
    r, g, b = (rgb[..., c].astype(np.float64) for c in range(3))
    return 0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b


def reduced(plane, sh, sv):
    """The plane reduced by the mean of each sh x sv block (whole blocks)."""
    h, w = plane.shape[0] // sv, plane.shape[1] // sh
    return plane[:h * sv, :w * sh].reshape(h, sv, w, sh).mean(axis=(1, 3))


def floors_at(floors, k):
    return floors[min(k, len(floors) - 1)]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    options = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--"))
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    qualities = None
    if "qualities" in options:
        qualities = [(int(v), False) for v in options["qualities"].split(",")]
    luma_floors = [float(v) for v in options["luma"].split(",")] if "luma" in options else None
    chroma_floors = [float(v) for v in options["chroma"].split(",")] if "chroma" in options else None
    picture = picture_of(args[0])
    floor, levels_floor, colour = float(args[1]), float(args[2]), args[3]
    sampling = tuple(int(v) for v in args[4].split("x"))
    failed = False
    for at in range(5, len(args), 3):
        if args[at] == "same":
            problems = same_bytes(args[at + 1], args[at + 2])
            if problems:
                failed = True
                print("FAIL same %s %s: %s" % (args[at + 1], args[at + 2], "; ".join(problems[:10])))
            else:
                print("OK same %s %s" % (args[at + 1], args[at + 2]))
            continue
        kind, path, t = args[at], args[at + 1], int(args[at + 2])
        levels = qualities
        if kind.endswith("+copied"):
            kind = kind[:-len("+copied")]
            levels = [(int(options["copied"]), True)] + qualities[1:]
        out = Output(colour, sampling, levels)
        values, planes = [], []
        try:
            sizes = level_sizes(picture.shape[1], picture.shape[0], t)
            CHECKS[kind](out, path, t, sizes)
            out.decoded()
            for k in range(len(sizes)):
                value = psnr(out.levels[k], block_mean(picture, k)) if k in out.levels else 0.0
                values.append(value)
                if value < (floor if k == 0 else levels_floor):
                    out.problem("level %d (0 the full resolution)" % k, "%.1f dB" % value)
                if (luma_floors or chroma_floors) and k in out.levels:
                    got, want = ycbcr(out.levels[k]), ycbcr(block_mean(picture, k))
                    sh, sv = (1, 1) if colour == "rgb" else sampling
                    y_db = psnr(got[0], want[0])
                    cb_db = psnr(reduced(got[1], sh, sv), reduced(want[1], sh, sv))
                    planes.append("Y %.1f Cb %.1f" % (y_db, cb_db))
                    if luma_floors and y_db < floors_at(luma_floors, k):
                        out.problem("level %d" % k, "Y %.1f dB" % y_db)
                    if chroma_floors and cb_db < floors_at(chroma_floors, k):
                        out.problem("level %d" % k, "Cb %.1f dB at %dx%d chroma" % (cb_db, sh, sv))
        except (Problem, OSError, KeyError, ValueError, IndexError, struct.error, ET.ParseError) as e:
            out.problem(path, str(e))
        psnrs = " ".join("%.1f" % v for v in values) + ("; " + ", ".join(planes) if planes else "")
        if out.problems:
            failed = True
            print("FAIL %s %s (%s dB): %s" % (kind, path, psnrs, out.report()))
        else:
            print("OK %s %s %s" % (kind, path, psnrs))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
