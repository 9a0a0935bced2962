#!/usr/bin/env python3
"""Independent check of a tile pyramid written by the converter.

    check_pyramid.py kestrix FOLDER SOURCE.ppm [TILESIZE] [--levels TOLERANCE]
                     [--filter linear|cubic|lanczos] [--quality MIN MAX]
                     [--colour ycbcr|rgb] [--sampling HxV] [--white]
    check_pyramid.py google FOLDER SOURCE.ppm TILESIZE

Reads the layout from the folder alone (ImageProperties.xml for a tile
folder), decodes every tile with djpeg, checks that each tile exists at the
size its level and position give, that no other tiles are present, and that
the full-resolution tiles show the source image. Google Earth tiles are
all of the full tile size, edge tiles padded. With --levels, every smaller
level must also match a reference pyramid made from the source by averaging
2 x 2 pixels per level: the mean difference per sample may not exceed the
tolerance. --filter makes that reference pyramid by the halving filter
named (taps at the pixel centres that halving maps every output pixel to:
linear averages 2 x 2, cubic is the 4-point Lagrange cubic, lanczos the
normalised 6-tap Lanczos-3), and the smaller levels must then also lie
nearer to that filter's reference than to the other filters' (squared
luma differences summed over the levels).
--quality checks every tile's luminance quantisation table against the
standard table scaled to its level's quality: the base level at MIN, each
smaller level STEP more (STEP = (MAX - MIN) // number of smaller levels),
capped at 100. --colour checks each tile's markers: YCbCr tiles carry a
JFIF marker and components 1, 2, 3; RGB tiles an Adobe marker with no
colour transform and components R, G, B, all sampled 1 x 1. --sampling
gives the luma sampling factors of YCbCr tiles (chroma 1 x 1, default 1x1);
levels of subsampled YCbCr tiles are compared in Y and in chroma averaged
over those factors. --white: every tile of every level whose part of the
source, grown by what the halvings reach (three pixels of each level above
it), is white throughout must decode to white exactly, every sample 255.
Prints OK (with the levels' differences) or the first problems and exits
non-zero on failure.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np


def read_pnm(data):
    # P6 / P5 with a single whitespace after maxval.
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    pixels = np.frombuffer(data[pos:pos + w * h * channels], dtype=np.uint8).reshape(h, w, channels)
    if channels == 1:
        pixels = np.repeat(pixels, 3, axis=2)
    return w, h, pixels


def decode(path):
    out = subprocess.run(["djpeg", "-pnm", path], capture_output=True)
    if out.returncode != 0:
        raise RuntimeError("djpeg failed on %s: %s" % (path, out.stderr.decode(errors="replace")))
    return read_pnm(out.stdout)


def level_sizes(width, height, tile):
    sizes = [(width, height)]
    while sizes[-1][0] > tile or sizes[-1][1] > tile:
        w, h = sizes[-1]
        sizes.append((w // 2, h // 2))
    return sizes[::-1]  # level 0 is the smallest


def halve(pixels):
    h, w = pixels.shape[0] // 2, pixels.shape[1] // 2
    p = pixels[:2 * h, :2 * w].astype(np.int32)
    return ((p[0::2, 0::2] + p[1::2, 0::2] + p[0::2, 1::2] + p[1::2, 1::2] + 2) // 4).astype(np.uint8)


def compared(pixels, colour, sampling):
    """The planes in which a level is compared with its reference: R, G, B;
    or, for subsampled YCbCr tiles, Y and the chroma planes averaged over the
    sampling factors, so that the chroma the tiles never held is left out."""
    p = pixels.astype(np.float64)
    h, v = sampling
    if colour != "ycbcr" or (h, v) == (1, 1):
        return [p[..., 0], p[..., 1], p[..., 2]]
    r, g, b = p[..., 0], p[..., 1], p[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    rows, cols = p.shape[0] // v * v, p.shape[1] // h * h

    def reduce(c):
        return c[:rows, :cols].reshape(rows // v, v, cols // h, h).mean(axis=(1, 3))
    return [y, reduce(-0.168736 * r - 0.331264 * g + 0.5 * b), reduce(0.5 * r - 0.418688 * g - 0.081312 * b)]


def lanczos3(x):
    x = abs(x)
    return 1.0 if x == 0 else 3 * np.sin(np.pi * x) * np.sin(np.pi * x / 3) / (np.pi * x) ** 2


# Halving maps output pixel d to source position 2d + 0.5: taps by offset
# from 2d, each with its weight at fraction 0.5.
_LANCZOS = [lanczos3(k - 0.5) for k in range(-2, 4)]
FILTERS = {
    "linear": {0: 0.5, 1: 0.5},
    "cubic": {-1: -0.0625, 0: 0.5625, 1: 0.5625, 2: -0.0625},
    "lanczos": {k: w / sum(_LANCZOS) for k, w in zip(range(-2, 4), _LANCZOS)},
}


def halve_by(pixels, name):
    """The picture halved by a filter, taps past the edges clamped to the edge."""
    out = pixels.astype(np.float64)
    for axis in (0, 1):
        n = out.shape[axis] // 2
        base = 2 * np.arange(n)
        acc = 0.0
        for offset, weight in FILTERS[name].items():
            index = np.clip(base + offset, 0, out.shape[axis] - 1)
            acc = acc + weight * np.take(out, index, axis=axis)
        out = acc
    return np.clip(np.floor(out + 0.5), 0, 255).astype(np.uint8)


ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,
          7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
          39, 46, 53, 60, 61, 54, 47, 55, 62, 63]
LUMA_TABLE = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
              14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]


def luma_table(quality):
    """The standard luminance table at a quality (natural order), baseline values."""
    quality = min(max(quality, 1), 100)
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [min(max((v * scale + 50) // 100, 1), 255) for v in LUMA_TABLE]


def jpeg_markers(path):
    """What a JPEG file's headers say: JFIF, the Adobe transform, the frame's
    components (id, h, v) and the quantisation tables (natural order)."""
    data = open(path, "rb").read()
    info = {"jfif": False, "adobe": None, "components": [], "tables": {}}
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        length = (data[pos + 2] << 8) | data[pos + 3]
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xE0 and body.startswith(b"JFIF\0"):
            info["jfif"] = True
        elif marker == 0xEE and body.startswith(b"Adobe") and len(body) >= 12:
            info["adobe"] = body[11]
        elif marker == 0xDB:
            at = 0
            while at < len(body):
                precision, ident = body[at] >> 4, body[at] & 15
                size = 128 if precision else 64
                raw = body[at + 1:at + 1 + size]
                values = [raw[i] for i in range(64)] if not precision else \
                    [(raw[2 * i] << 8) | raw[2 * i + 1] for i in range(64)]
                natural = [0] * 64
                for i, v in enumerate(values):
                    natural[ZIGZAG[i]] = v
                info["tables"][ident] = natural
                at += 1 + size
        elif marker in (0xC0, 0xC1, 0xC2):
            count = body[5]
            info["components"] = [(body[6 + 3 * i], body[7 + 3 * i] >> 4, body[7 + 3 * i] & 15, body[8 + 3 * i])
                                  for i in range(count)]
        elif marker == 0xDA:
            break
        pos += 2 + length
    return info


def marker_problems(rel, info, colour, sampling, quality):
    problems = []
    comps = info["components"]
    if colour == "ycbcr":
        h, v = sampling
        want = [(1, h, v), (2, 1, 1), (3, 1, 1)]
        if not info["jfif"] or info["adobe"] not in (None, 1) or [c[:3] for c in comps] != want:
            problems.append("%s: JFIF %s, Adobe %s, components %s; expected YCbCr %s" %
                            (rel, info["jfif"], info["adobe"], comps, want))
    elif colour == "rgb":
        want = [(ord("R"), 1, 1), (ord("G"), 1, 1), (ord("B"), 1, 1)]
        if info["jfif"] or info["adobe"] != 0 or [c[:3] for c in comps] != want:
            problems.append("%s: JFIF %s, Adobe %s, components %s; expected RGB %s" %
                            (rel, info["jfif"], info["adobe"], comps, want))
    if quality is not None and comps:
        table = info["tables"].get(comps[0][3])
        if table != luma_table(quality):
            problems.append("%s: luminance table %s, not that of quality %d" %
                            (rel, table[:8] if table else None, quality))
    return problems


def main():
    args = sys.argv[1:]
    def option(name, count=1, default=None):
        if name not in args:
            return default
        at = args.index(name)
        values = args[at + 1:at + 1 + count]
        del args[at:at + 1 + count]
        return values[0] if count == 1 else values

    tolerance = option("--levels")
    tolerance = float(tolerance) if tolerance is not None else None
    chosen_filter = option("--filter")
    filter_name = chosen_filter or "linear"
    qualities = option("--quality", 2)
    colour = option("--colour")
    sampling = tuple(int(v) for v in option("--sampling", default="1x1").split("x"))
    white = "--white" in args
    if white:
        args.remove("--white")
    sys.argv[1:] = args
    mode, folder, source = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(source, "rb") as f:
        src_w, src_h, src = read_pnm(f.read())
    problems = []
    if mode == "kestrix":
        root = ET.parse(os.path.join(folder, "ImageProperties.xml")).getroot()
        if root.tag != "IMAGE_PROPERTIES":
            problems.append("root element %s" % root.tag)
        width, height = int(root.get("WIDTH")), int(root.get("HEIGHT"))
        tile, count = int(root.get("TILESIZE")), int(root.get("NUMTILES"))
        if root.get("NUMIMAGES") != "1" or root.get("VERSION") != "1.8":
            problems.append("properties line: %s" % ET.tostring(root))
    else:
        width, height, tile, count = src_w, src_h, int(sys.argv[4]), None
        name = os.path.basename(os.path.normpath(folder))
        kml = os.path.join(os.path.dirname(os.path.normpath(folder)), name + ".kml")
        if not os.path.isfile(kml) or ("<name>%s</name>" % name) not in open(kml).read():
            problems.append("KML file %s missing or without the name" % kml)
    if (width, height) != (src_w, src_h):
        problems.append("image size %dx%d, source %dx%d" % (width, height, src_w, src_h))

    expected = set()
    index = 0
    levels = level_sizes(width, height, tile)
    shown = [np.zeros((h, w, 3), np.uint8) for (w, h) in levels]
    level_quality = [None] * len(levels)
    if qualities is not None:
        low, high = int(qualities[0]), int(qualities[1])
        smaller = len(levels) - 1
        step = (high - low) // smaller if smaller > 0 else 0
        q = low
        for level in range(len(levels) - 1, -1, -1):
            level_quality[level] = q
            q = min(q + step, 100)
    for level, (w, h) in enumerate(levels):
        cols, rows = (w + tile - 1) // tile, (h + tile - 1) // tile
        for y in range(rows):
            for x in range(cols):
                if mode == "kestrix":
                    rel = os.path.join("TileGroup%d" % (index // 256), "%d-%d-%d.jpg" % (level, x, y))
                else:
                    rel = os.path.join("%d" % level, "%d-%d.jpg" % (x, y))
                index += 1
                expected.add(rel)
                path = os.path.join(folder, rel)
                if not os.path.isfile(path):
                    problems.append("missing " + rel)
                    continue
                if colour is not None or qualities is not None:
                    problems += marker_problems(rel, jpeg_markers(path), colour, sampling, level_quality[level])
                tw, th, pixels = decode(path)
                visible = (min(tile, w - x * tile), min(tile, h - y * tile))
                # Google Earth tiles are all square; edge tiles are padded.
                want = visible if mode == "kestrix" else (tile, tile)
                if (tw, th) != want:
                    problems.append("%s is %dx%d, expected %dx%d" % (rel, tw, th, want[0], want[1]))
                    continue
                vw, vh = visible
                shown[level][y * tile:y * tile + vh, x * tile:x * tile + vw] = pixels[:vh, :vw]
                if white:
                    scale = 2 ** (len(levels) - 1 - level)
                    reach = 3 * (scale - 1)
                    x0, y0 = max(x * tile * scale - reach, 0), max(y * tile * scale - reach, 0)
                    x1, y1 = (x * tile + vw) * scale + reach, (y * tile + vh) * scale + reach
                    if np.all(src[y0:y1, x0:x1] == 255) and not np.all(pixels[:vh, :vw] == 255):
                        problems.append("%s is not white where the source is: %d samples of %d are not 255" %
                                        (rel, int(np.count_nonzero(pixels[:vh, :vw] != 255)), vw * vh * 3))
                if level == len(levels) - 1:
                    vw, vh = visible
                    region = src[y * tile:y * tile + vh, x * tile:x * tile + vw].astype(np.int32)
                    diff = np.abs(pixels[:vh, :vw].astype(np.int32) - region).mean()
                    if diff > 10.0:
                        problems.append("%s differs from the source by %.1f on average" % (rel, diff))
    differences = []
    if tolerance is not None and (width, height) == (src_w, src_h):
        references = {name: src for name in FILTERS}
        error = {name: 0.0 for name in FILTERS}
        for level in range(len(levels) - 1, -1, -1):
            if level < len(levels) - 1:
                references = {name: halve_by(ref, name) for name, ref in references.items()}
            got = compared(shown[level], colour, sampling)
            refs = {name: compared(ref, colour, sampling) for name, ref in references.items()}
            diff = np.mean([np.abs(g - r).mean() for g, r in zip(got, refs[filter_name])])
            differences.append("%d:%.2f" % (level, diff))
            if diff > tolerance:
                problems.append("level %d differs from the %s reference pyramid by %.2f on average" %
                                (level, filter_name, diff))
            if level < len(levels) - 1:
                luma = compared(shown[level], "ycbcr", (2, 2))[0]
                for name, ref in references.items():
                    error[name] += np.mean((luma - compared(ref, "ycbcr", (2, 2))[0]) ** 2)
        # Which filter made the smaller levels: the reference pyramid nearest
        # to them in luma, summed over the levels (JPEG's own smoothing can
        # put one level of a Lanczos pyramid nearer the cubic reference, and
        # subsampled chroma is halved at its own resolution).
        if chosen_filter is not None and len(levels) > 1:
            nearest = min(error, key=error.get)
            if nearest != filter_name:
                problems.append("the smaller levels are nearer the %s reference pyramid than the %s one (%s)" % (
                    nearest, filter_name, ", ".join("%s %.2f" % kv for kv in sorted(error.items()))))
    if count is not None and count != index:
        problems.append("NUMTILES %d, the levels hold %d" % (count, index))
    found = set()
    for dirpath, _, files in os.walk(folder):
        for f in files:
            if f.endswith(".jpg"):
                found.add(os.path.relpath(os.path.join(dirpath, f), folder))
    for extra in sorted(found - expected):
        problems.append("unexpected tile " + extra)
    if problems:
        print("\n".join(problems[:20]))
        return 1
    print("OK %d tiles in %d levels" % (index, len(levels)) + (" " + " ".join(differences) if differences else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
