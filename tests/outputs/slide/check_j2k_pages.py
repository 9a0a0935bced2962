#!/usr/bin/env python3
"""Decodes the JPEG 2000 levels of a slide file the way its TIFF tags say and
compares each with the picture it shows.

    check_j2k_pages.py SLIDE PICTURE.ppm [--filter box|cubic]

The tags are read with tifffile. Each placed tile's code-stream goes to
opj_decompress: one component at a time (-c) when its chroma is subsampled,
so that the codec guesses no colour space of its own, else whole (a
component transform the code-stream's COD names is the codec's own step).
The colour transform the tags name is then applied here:
PhotometricInterpretation 6 (YCbCr) widens Cb and Cr by YCbCrSubSampling
(2,2 where the tag is absent, as TIFF says) and turns Y, Cb, Cr into RGB by
the JFIF equations; PhotometricInterpretation 2 (RGB) takes the three
components as R, G, B, each at full size. The compression must say the
same: 33003 names Y, Cb, Cr components, 33005 R, G, B ones.

One line per tiled JPEG 2000 directory, one per level it shows:

  page <i> compression <c> photometric <p> tag <h>,<v>|none sampling <s> mct <m> wavelet <w> desc <text>
  level <k> <w>x<h> psnr <dB> maxdiff <n> edge <dB>

<s>, <m> and <w> are what the placed tiles' own SIZ and COD say, the
distinct values joined by "/": chroma sample separation "h,v", component
transform 0 or 1, wavelet 53 or 97. Level k (0 the first tiled directory)
is compared with the picture halved k times (box: means of 2 x 2 samples,
rounded; cubic: the engine's default resampling, as check_pyramid.py
halves); "edge" is the PSNR of its last row and last column alone, where
the tiles end inside the picture's edge. Tags that contradict each other or the tiles, a tile that does not
decode or a level of the wrong size print "FAIL <why>" and exit 1.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
import tifffile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from check_pyramid import halve_by, read_pnm  # noqa: E402


class Problem(Exception):
    pass


def markers(stream):
    """(marker, segment body) of the main header, from SIZ up to the first SOT."""
    if stream[:4] != b"\xff\x4f\xff\x51":
        raise Problem("not a JPEG 2000 code-stream")
    at = 2
    while at + 4 <= len(stream):
        marker = int.from_bytes(stream[at:at + 2], "big")
        if marker == 0xFF90:
            return
        length = int.from_bytes(stream[at + 2:at + 4], "big")
        yield marker, stream[at + 4:at + 2 + length]
        at += 2 + length
    raise Problem("no tile-part in the code-stream")


def header(stream):
    """Component count, sample separations, component transform and wavelet."""
    separations, mct, wavelet = None, None, None
    for marker, body in markers(stream):
        if marker == 0xFF51:
            count = int.from_bytes(body[34:36], "big")
            separations = [(body[37 + 3 * k], body[38 + 3 * k]) for k in range(count)]
        elif marker == 0xFF52:
            mct = body[4]
            wavelet = 53 if body[9] == 1 else 97
    if separations is None or mct is None:
        raise Problem("no SIZ or COD segment")
    return separations, mct, wavelet


def decode(stream, separations, tmp):
    """The tile's components as float planes, each at its own size."""
    src = os.path.join(tmp, "tile.j2k")
    with open(src, "wb") as f:
        f.write(stream)
    whole = all(s == (1, 1) for s in separations)
    planes = []
    for k in ([None] if whole else range(len(separations))):
        dst = os.path.join(tmp, "tile.ppm" if whole else "c%d.pgm" % k)
        if os.path.exists(dst):
            os.remove(dst)
        command = ["opj_decompress", "-i", src, "-o", dst] + ([] if whole else ["-c", str(k)])
        out = subprocess.run(command, capture_output=True)
        if out.returncode != 0 or not os.path.exists(dst):
            raise Problem("opj_decompress failed: " + out.stdout.decode(errors="replace")[-200:])
        _, _, pixels = read_pnm(open(dst, "rb").read())
        if whole:
            planes += [pixels[..., c].astype(np.float64) for c in range(pixels.shape[2])]
        else:
            planes.append(pixels[..., 0].astype(np.float64))
    return planes


def as_rgb(planes, photometric, sampling):
    """RGB of the decoded components, by the transform the tags name."""
    if len(planes) != 3:
        raise Problem("%d components" % len(planes))
    h, w = planes[0].shape
    if photometric == 2:
        if any(p.shape != (h, w) for p in planes):
            raise Problem("photometric RGB over components of sizes %s" % [p.shape for p in planes])
        return np.clip(np.rint(np.dstack(planes)), 0, 255).astype(np.uint8)
    if photometric != 6:
        raise Problem("photometric %d" % photometric)
    sh, sv = sampling
    chroma = []
    for p in planes[1:]:
        if p.shape != ((h + sv - 1) // sv, (w + sh - 1) // sh):
            raise Problem("YCbCrSubSampling %d,%d over a %dx%d tile with a %dx%d chroma plane"
                          % (sh, sv, w, h, p.shape[1], p.shape[0]))
        chroma.append(np.repeat(np.repeat(p, sv, axis=0), sh, axis=1)[:h, :w] - 128)
    y, cb, cr = planes[0], chroma[0], chroma[1]
    rgb = np.dstack([y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb])
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)


def halve_box(pixels):
    h, w = pixels.shape[0] // 2 * 2, pixels.shape[1] // 2 * 2
    p = pixels[:h, :w].astype(np.int64)
    s = p[0::2, 0::2] + p[1::2, 0::2] + p[0::2, 1::2] + p[1::2, 1::2]
    return ((s + 2) // 4).astype(np.uint8)


def psnr_of(diff):
    mse = np.mean(diff ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def joined(values):
    return "/".join(str(v) for v in sorted(set(values))) or "-"


def main():
    args = sys.argv[1:]
    path, picture_path = args[0], args[1]
    name = args[args.index("--filter") + 1] if "--filter" in args else "box"
    with open(picture_path, "rb") as f:
        _, _, reference = read_pnm(f.read())
    data = open(path, "rb").read()
    try:
        with tifffile.TiffFile(path) as tif, tempfile.TemporaryDirectory() as tmp:
            levels = [(i, p) for i, p in enumerate(tif.pages) if p.is_tiled]
            for k, (i, page) in enumerate(levels):
                if k > 0:
                    reference = halve_box(reference) if name == "box" else halve_by(reference, name)
                compression = int(page.compression)
                if compression not in (33003, 33005):
                    raise Problem("page %d compression %d" % (i, compression))
                tags = page.tags
                photometric = int(tags["PhotometricInterpretation"].value)
                tag = tuple(tags["YCbCrSubSampling"].value) if "YCbCrSubSampling" in tags else None
                desc = tags["ImageDescription"].value if "ImageDescription" in tags else ""
                w, h, t = page.imagewidth, page.imagelength, page.tilewidth
                if (compression, photometric) not in ((33003, 6), (33005, 2)):
                    raise Problem("page %d: compression %d with photometric %d" % (i, compression, photometric))
                if tag is not None and photometric != 6:
                    raise Problem("page %d: YCbCrSubSampling %s with photometric %d" % (i, tag, photometric))
                shown = np.zeros((h, w, 3), np.uint8)
                across = (w + t - 1) // t
                sampling, mcts, wavelets = [], [], []
                for n, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
                    if not o:
                        raise Problem("page %d tile %d not placed" % (i, n))
                    stream = data[o:o + c]
                    separations, mct, wavelet = header(stream)
                    if len(separations) == 3:
                        sampling.append("%d,%d" % separations[1])
                    mcts.append(mct)
                    wavelets.append(wavelet)
                    pixels = as_rgb(decode(stream, separations, tmp), photometric, tag or (2, 2))
                    x, y = n % across * t, n // across * t
                    vw, vh = min(t, w - x), min(t, h - y)
                    if pixels.shape[0] < vh or pixels.shape[1] < vw:
                        raise Problem("page %d tile %d decodes to %dx%d" % (i, n, pixels.shape[1], pixels.shape[0]))
                    shown[y:y + vh, x:x + vw] = pixels[:vh, :vw]
                print("page %d compression %d photometric %d tag %s sampling %s mct %s wavelet %s desc %s"
                      % (i, compression, photometric, "%d,%d" % tag if tag else "none", joined(sampling),
                         joined(mcts), joined(wavelets), desc))
                if shown.shape != reference.shape:
                    raise Problem("level %d is %dx%d, the picture halved %dx%d"
                                  % (k, w, h, reference.shape[1], reference.shape[0]))
                diff = shown.astype(np.float64) - reference.astype(np.float64)
                edge = np.concatenate([diff[-1].reshape(-1, 3), diff[:, -1].reshape(-1, 3)])
                print("level %d %dx%d psnr %.1f maxdiff %d edge %.1f"
                      % (k, w, h, psnr_of(diff), int(np.max(np.abs(diff))), psnr_of(edge)))
    except Problem as e:
        print("FAIL %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
