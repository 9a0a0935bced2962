#!/usr/bin/env python3
"""TIFF and SVS sources with one damaged strip or tile, and the real files
that look odd but hold their whole picture, made without the converter.

    damaged_tiffs.py make FOLDER LIST
    damaged_tiffs.py check LIST

make writes, for every line "NAME LAYOUT KIND INDEX" of LIST, the file
FOLDER/NAME: a small picture in the layout, its strip or tile INDEX (as the
TIFF numbers them: plane after plane) damaged as KIND says. Strips and tiles
are coded by cjpeg (JPEG) or opj_compress (JPEG 2000) and laid out by the
TIFF writer below, which puts every byte where the damage wants it. Each
file whose picture is whole (KIND "intact", the layouts of real files, and
strip frames larger than their strip, which the strip is cut from) also gets
FOLDER/NAME.ppm: the picture djpeg or opj_decompress decodes from its stored
strips or tiles, each cut to the part of the picture it covers. Every damage
of the entropy-coded data is checked to make djpeg warn, so the damage is
one a decoder can see; opj_decompress warns of none, so a damaged JPEG 2000
tile is checked to decode to another picture.

Layouts: "strips" (YCbCr 4:2:0 JPEG strips, 384 x 40 in strips of 16 rows),
"planestrips" (the same picture as separate red, green and blue planes of
grey JPEG strips), "tiles" (YCbCr 4:2:0 JPEG tiles, 384 x 128 in tiles of
128), "planetiles" (those as planes), "svs" (an Aperio slide of the tiles:
photometric RGB, no YCbCrSubSampling, shared JPEGTables) and "j2ktiles"
(the tiles as JPEG 2000 code-streams of Y, Cb, Cr at 4:2:2 from
opj_compress, compression 33003 under Photometric YCbCr); "white" and
"whitetiles" (grey MinIsWhite strips or tiles; KIND names the compression:
none, lzw, deflate, packbits or jpeg). The real files: "j2k11" and "j2k22"
(YCbCr TIFFs of 4:2:2 JPEG 2000 tiles whose YCbCrSubSampling tag says 1,1
or 2,2), "j2knotag" (the same without the tag), "j2kycc444" and
"j2kycc444svs" (a YCbCr TIFF tagged 1,1, and a slide, of JPEG 2000 tiles
holding Y, Cb and Cr at full resolution without the component transform),
"j2kpaddedsvs" (a slide of 4:2:2 JPEG 2000 tiles each padded after its last
packet with zero or 0xFF bytes),
"j2klevelssvs" (a slide of JPEG 2000 tiles whose level 0 is 4:2:2 and whose
level 1 wholly 4:2:0), "levels" and "levelssvs" (a pyramid TIFF or slide
whose second level is coded 4:4:4 under a 4:2:0 first level), "edges" and
"edgessvs" (300 x 200 in tiles of 128, whose last column and row hold
frames of their visible part only), "planestall" (separate-plane strips
whose last strip is coded at the full 16 rows), and the strips' and the
tiles' pictures in YCbCr JPEG strips or tiles coded 4:4:4 or 4:2:2 under a
YCbCrSubSampling of 2,2 or none, which TIFF reads as 2,2:
"strips444tagged", "strips444", "strips422tagged", "strips422",
"tiles444tagged", "tiles444", "tiles422tagged" and "tiles422".

Kinds: intact, cut (the entropy-coded data cut short), overwritten (a third
of it overwritten; of JPEG 2000 tiles, a third of every tile-part's
packets), grey (a grey JPEG among colour ones), sampling (4:4:4 among
4:2:0), rgb (coded as RGB, without the colour transform, among YCbCr
of the same sampling), shorter, narrower, taller, wider (a frame of half or
twice the rows or columns of its strip or tile), offset (the offset past
the end of the file), count (the byte count running past it), zero (a byte
count of 0); of JPEG 2000 tiles also trailing, levels, blocks and psot
(j2k_structural), and zeros and ff, 64 zero bytes or 16 bytes of 0xFF after
the tile's last packet: padding, whose file gets the intact picture.

check runs the application tests' output checker (check_outputs.py) over
every line "PICTURE KIND PATH TILESIZE" of LIST, in this one process, and
prints its lines; the status is 1 when any output fails.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tiff"))
import check_outputs  # noqa: E402
import check_pyramid  # noqa: E402
import lzw_model  # noqa: E402
import packbits_model  # noqa: E402


def picture(w, h):
    """Red across, green down, blue in blocks of 32: a misplaced strip or
    tile, or a wrong colour, shows."""
    y, x = np.mgrid[0:h, 0:w]
    red = x * 255 // max(w - 1, 1)
    green = y * 255 // max(h - 1, 1)
    blue = np.where((x // 32 + y // 32) % 2 == 1, 160, 100)
    return np.dstack([red, green, blue]).astype(np.uint8)


def pnm(pixels):
    h, w = pixels.shape[:2]
    kind = b"P5" if pixels.ndim == 2 else b"P6"
    return b"%s\n%d %d\n255\n" % (kind, w, h) + np.ascontiguousarray(pixels).tobytes()


def read_pnm(data):
    """The pixels of a PNM: rows of samples, or of RGB triples."""
    pixels = check_pyramid.read_pnm(data)[2]
    return pixels[..., 0] if data.startswith(b"P5") else pixels


def cjpeg(pixels, options):
    out = subprocess.run(["cjpeg", "-quality", "90"] + options, input=pnm(pixels), capture_output=True, check=True)
    return out.stdout


_decoded = {}


def djpeg_run(stream):
    """The picture djpeg decodes and what it says (each stream decoded once:
    most files share most of their strips or tiles)."""
    if stream not in _decoded:
        out = subprocess.run(["djpeg", "-pnm"], input=stream, capture_output=True)
        if not out.stdout.startswith((b"P5", b"P6")):
            raise SystemExit("djpeg cannot decode: " + out.stderr.decode(errors="replace"))
        said = out.stderr.decode(errors="replace").strip()
        _decoded[stream] = read_pnm(out.stdout), said if said or out.returncode == 0 else "exit %d" % out.returncode
    return _decoded[stream]


def djpeg(stream):
    """The picture djpeg decodes, and whether it warned."""
    pixels, said = djpeg_run(stream)
    return pixels, bool(said)


def split(jpeg):
    """A complete JPEG as its tables (SOI, DQT, DHT, EOI) and the rest."""
    tables, rest, p = b"\xff\xd8", b"\xff\xd8", 2
    while p + 4 <= len(jpeg):
        marker = jpeg[p + 1]
        length = struct.unpack(">H", jpeg[p + 2:p + 4])[0]
        if marker == 0xDA:
            rest += jpeg[p:]
            break
        if marker in (0xDB, 0xC4):
            tables += jpeg[p:p + 2 + length]
        else:
            rest += jpeg[p:p + 2 + length]
        p += 2 + length
    return tables + b"\xff\xd9", rest


def join(tables, stream):
    """An abbreviated stream made complete with the file's tables."""
    return stream if not tables else b"\xff\xd8" + tables[2:-2] + stream[2:]


def scan_data(stream):
    """Where the entropy-coded data of the stream starts and ends."""
    sos = stream.index(b"\xff\xda")
    start = sos + 2 + struct.unpack(">H", stream[sos + 2:sos + 4])[0]
    return start, stream.rindex(b"\xff\xd9")


def cut(stream):
    start, end = scan_data(stream)
    return stream[:start + (end - start) // 3] + b"\xff\xd9"


def overwrite(stream):
    # Stuffed 0xFF bytes: every code they make is one no Huffman table
    # holds, so a decoder meets the damage wherever it starts reading them.
    start, end = scan_data(stream)
    a, b = start + (end - start) // 3, start + 2 * (end - start) // 3
    n = (b - a) // 2
    return stream[:a] + b"\xff\x00" * n + stream[a + 2 * n:]


# Bytes that the standard Huffman tables (cjpeg's) read as blocks of DC 0
# and an end of block: 6 bits for a luma block, 4 for a chroma one; a 4:2:0
# MCU in 4 bytes, 4 grey blocks in 3.
EMPTY_BLOCKS = (bytes([0x28, 0xA2, 0x8A, 0x00]), bytes([0x28, 0xA2, 0x8A]))
LEFTOVER = "extraneous bytes before marker 0xd9"


def leftover(stream, tables, where):
    """The stream with a sixth of its entropy-coded data, starting at
    `where` (0 to 1) of it, overwritten by empty blocks: every block is
    still read, in fewer bits, and bytes are left over before the end
    marker, which is the only thing a decoder can complain of (djpeg says
    so and nothing else; the first phase of the blocks that makes it so)."""
    start, end = scan_data(stream)
    length = (end - start) // 6
    a = start + int((end - start - length) * where)
    for pattern in EMPTY_BLOCKS:
        for phase in range(len(pattern)):
            junk = (pattern * (length // len(pattern) + 2))[phase:phase + length]
            damaged = stream[:a] + junk + stream[a + length:]
            said = djpeg_run(join(tables, damaged))[1]
            if said.endswith(LEFTOVER) and "\n" not in said:
                return damaged
    raise SystemExit("no overwrite leaves only bytes before the end marker")


def unended(stream, tables):
    """The stream without its end marker, which djpeg decodes to the whole
    stream's pixels."""
    if not stream.endswith(b"\xff\xd9"):
        raise SystemExit("a stream that does not end in its end marker")
    whole, _ = djpeg_run(join(tables, stream))
    pixels, _ = djpeg_run(join(tables, stream[:-2]))
    if not np.array_equal(whole, pixels):
        raise SystemExit("djpeg decodes a stream without its end marker to other pixels")
    return stream[:-2]


# ---- the TIFF writer -----------------------------------------------------------------

SHORT, LONG, ASCII, UNDEFINED = 3, 4, 2, 7
SIZES = {SHORT: 2, LONG: 4, ASCII: 1, UNDEFINED: 1}


class Page:
    """One directory: its tags and its strips or tiles in TIFF order."""

    def __init__(self, width, height, chunks, compression, photometric, samples=3, rows=None, tile=None,
                 planar=1, tables=b"", extra=()):
        self.chunks, self.tile = list(chunks), tile
        self.tags = {256: (LONG, [width]), 257: (LONG, [height]), 258: (SHORT, [8] * samples),
                     259: (SHORT, [compression]), 262: (SHORT, [photometric]), 277: (SHORT, [samples]),
                     284: (SHORT, [planar])}
        if tile:
            self.tags[322] = (LONG, [tile[0]])
            self.tags[323] = (LONG, [tile[1]])
        else:
            self.tags[278] = (LONG, [rows])
        if tables:
            self.tags[347] = (UNDEFINED, list(tables))
        for tag, kind, values in extra:
            self.tags[tag] = (kind, list(values))
        # Set by the writer: where each chunk went and its stored length.
        self.offsets = []
        self.counts = []


def tiff_bytes(pages, damage=None):
    """A little-endian classic TIFF of the pages: the chunks first, then each
    directory with its values. damage(page, offsets, counts, size) may change
    the offsets and byte counts once the file's size is known."""
    body = bytearray(b"II*\0\0\0\0\0")
    for page in pages:
        page.offsets, page.counts = [], []
        for chunk in page.chunks:
            page.offsets.append(len(body))
            page.counts.append(len(chunk))
            body += chunk
            if len(body) % 2:
                body.append(0)
    offsetTag = lambda page: (324, 325) if page.tile else (273, 279)
    # The directories' size does not depend on the values they hold.
    def layout(page):
        tags = dict(page.tags)
        o, c = offsetTag(page)
        tags[o] = (LONG, page.offsets)
        tags[c] = (LONG, page.counts)
        return sorted(tags.items())
    size = len(body)
    for page in pages:
        entries = layout(page)
        size += 2 + 12 * len(entries) + 4
        for _, (kind, values) in entries:
            n = SIZES[kind] * len(values)
            if n > 4:
                size += n + (n % 2)
    if damage:
        for page in pages:
            damage(page, page.offsets, page.counts, size)
    for index, page in enumerate(pages):
        entries = layout(page)
        at = len(body)
        if index == 0:
            body[4:8] = struct.pack("<I", at)
        else:
            body[link:link + 4] = struct.pack("<I", at)
        values_at = at + 2 + 12 * len(entries) + 4
        head, tail = struct.pack("<H", len(entries)), bytearray()
        for tag, (kind, values) in entries:
            raw = b"".join(struct.pack({SHORT: "<H", LONG: "<I", ASCII: "<B", UNDEFINED: "<B"}[kind], v)
                           for v in values)
            if len(raw) <= 4:
                head += struct.pack("<HHI", tag, kind, len(values))[:8] + raw.ljust(4, b"\0")
            else:
                head += struct.pack("<HHII", tag, kind, len(values), values_at + len(tail))
                tail += raw
                if len(tail) % 2:
                    tail.append(0)
        link = at + len(head)
        body += head + b"\0\0\0\0" + tail
    assert len(body) == size, (len(body), size)
    return bytes(body)


def aperio(width, height, level_width, level_height):
    """An Aperio description of a level of the width x height slide."""
    text = "Aperio Image Library v10.0.50\r\n%dx%d [0,0 %dx%d] (%dx%d) -> %dx%d JPEG/RGB Q=90" % (
        width, height, width, height, TILE, TILE, level_width, level_height)
    return (270, ASCII, (text + "\0").encode())


# ---- the layouts ------------------------------------------------------------------------

STRIP_W, STRIP_H, RPS = 384, 40, 16
TILE_W, TILE_H, TILE = 384, 128, 128


class Source:
    """A picture's strips or tiles before they are damaged and laid out."""

    def __init__(self, picture, boxes, planes, sample, strips):
        self.picture, self.boxes, self.planes, self.strips = picture, boxes, planes, strips
        self.sample = ["-sample", sample] if sample else []
        self.chunks, self.tables = [], b""
        for plane in range(3 if planes else 1):
            for box in boxes:
                stream = self.encode(box, plane)
                tables, rest = split(stream)
                self.tables = self.tables or tables
                self.chunks.append(rest)

    def pixels(self, box, plane, frame=None):
        """The pixels coded for the box: the picture's there, padded by its
        last row and column to a whole tile, or to the frame's (w, h) (a
        larger frame holds other pixels beyond the box)."""
        x, y, w, h = box
        fw, fh = frame or (w, h)
        full = np.pad(self.picture, ((0, fh), (0, fw), (0, 0)), mode="edge")
        region = full[y:y + fh, x:x + fw].copy()
        if frame and (fw > w or fh > h):
            # Lighter, not another colour: a wrong cut shows in the luma,
            # and no chroma edge at the strip's end blurs into it.
            region[:, w:] = np.minimum(region[:, w:].astype(np.int32) + 48, 255)
            region[h:, :] = np.minimum(region[h:, :].astype(np.int32) + 48, 255)
        return region[..., plane] if self.planes else region

    def encode(self, box, plane, frame=None, options=None):
        return cjpeg(self.pixels(box, plane, frame), (self.sample if options is None else options))

    def box_of(self, index):
        return self.boxes[index % len(self.boxes)], index // len(self.boxes)

    def reference(self, chunks, tables):
        """The picture decoded from the stored chunks, each cut to its box."""
        out = np.zeros_like(self.picture)
        for index, chunk in enumerate(chunks):
            (x, y, w, h), plane = self.box_of(index)
            decoded, _ = djpeg(join(tables, chunk))
            vw, vh = min(w, out.shape[1] - x), min(h, out.shape[0] - y)
            if self.planes:
                out[y:y + vh, x:x + vw, plane] = decoded[:vh, :vw]
            else:
                out[y:y + vh, x:x + vw] = decoded[:vh, :vw]
        return out


def strip_boxes(w, h, rows):
    return [(0, y, w, min(rows, h - y)) for y in range(0, h, rows)]


def tile_boxes(w, h, t):
    return [(x, y, t, t) for y in range(0, h, t) for x in range(0, w, t)]


_sources = {}


def source(layout):
    if layout not in _sources:
        planes = layout.startswith("plane")
        if layout in ("strips", "planestrips"):
            _sources[layout] = Source(picture(STRIP_W, STRIP_H), strip_boxes(STRIP_W, STRIP_H, RPS), planes,
                                      None if planes else "2x2", True)
        else:
            _sources[layout] = Source(picture(TILE_W, TILE_H), tile_boxes(TILE_W, TILE_H, TILE), planes,
                                      None if planes else "2x2", False)
    return _sources[layout]


def frame_for(kind, w, h):
    return {"shorter": (w, h // 2), "narrower": (w // 2, h), "taller": (w, 2 * h), "wider": (2 * w, h)}[kind]


def damaged_chunk(src, kind, index):
    """The stored bytes of chunk `index` damaged as `kind`, and whether the
    file's tables still decode it (an abbreviated stream)."""
    (x, y, w, h), plane = src.box_of(index)
    stream = src.chunks[index]
    if kind in ("cut", "overwritten"):
        damaged = (cut if kind == "cut" else overwrite)(stream)
        _, warned = djpeg(join(src.tables, damaged))
        if not warned:
            raise SystemExit("djpeg decodes %s chunk %d without a warning" % (kind, index))
        return damaged
    if kind == "leftover":
        return leftover(stream, src.tables, 0.5)
    if kind == "grey":
        return cjpeg(src.pixels((x, y, w, h), plane)[..., 1], [])
    if kind == "sampling":
        return cjpeg(src.pixels((x, y, w, h), plane), ["-sample", "1x1"])
    if kind == "rgb":
        # At the file's sampling: only the colour coding differs.
        return cjpeg(src.pixels((x, y, w, h), plane), ["-rgb", "-sample", "2x2,1x1,1x1"])
    if kind in ("shorter", "narrower", "taller", "wider"):
        return split(src.encode((x, y, w, h), plane, frame_for(kind, w, h)))[1]
    raise SystemExit("no damage " + kind)


def laid_out(layout, src, chunks, tables):
    w, h = src.picture.shape[1], src.picture.shape[0]
    planar = 2 if src.planes else 1
    if layout in ("strips", "planestrips"):
        extra = [] if src.planes else [(530, SHORT, [2, 2])]
        return Page(w, h, chunks, 7, 2 if src.planes else 6, rows=RPS, planar=planar, tables=tables, extra=extra)
    if layout == "svs":
        return Page(w, h, chunks, 7, 2, tile=(TILE, TILE), tables=tables,
                    extra=[aperio(w, h, w, h)])
    extra = [] if src.planes else [(530, SHORT, [2, 2])]
    return Page(w, h, chunks, 7, 2 if src.planes else 6, tile=(TILE, TILE), planar=planar, tables=tables,
                extra=extra)


def write_reference(path, pixels):
    with open(path + ".ppm", "wb") as f:
        f.write(pnm(pixels))


def make_damaged(path, layout, kind, index):
    if layout == "j2ktiles":
        make_j2k_damaged(path, kind, index)
        return
    src = source(layout)
    chunks = list(src.chunks)
    damage = None
    if kind in ("offset", "count", "zero"):
        def damage(page, offsets, counts, size):
            if kind == "offset":
                offsets[index] = size + 4096
            elif kind == "count":
                counts[index] = size - offsets[index] + 4096
            else:
                counts[index] = 0
    elif kind == "unended":
        chunks = [unended(chunk, src.tables) for chunk in chunks]
    elif kind != "intact":
        chunks[index] = damaged_chunk(src, kind, index)
    with open(path, "wb") as f:
        f.write(tiff_bytes([laid_out(layout, src, chunks, src.tables)], damage))
    if kind in ("intact", "unended") or (src.strips and kind in ("taller", "wider")):
        write_reference(path, src.reference(chunks, src.tables))


# ---- JPEG 2000 tiles -------------------------------------------------------------------------

_j2k_tiles = {}


def j2k_tiles():
    """The "j2ktiles" layout's code-streams and the picture they decode to."""
    if not _j2k_tiles:
        with tempfile.TemporaryDirectory() as work:
            _j2k_tiles["chunks"], _j2k_tiles["reference"] = j2k_level(picture(TILE_W, TILE_H), (2, 1), work)
    return _j2k_tiles["chunks"], _j2k_tiles["reference"]


def overwrite_j2k(stream):
    """The code-stream with the middle third of each tile-part's packets
    overwritten by pseudo-random bytes (the same every run): its markers
    and tile-part lengths stay (a tile-part of length 0 runs to EOC)."""
    out = bytearray(stream)
    noise = np.random.default_rng(99)
    sot = stream.index(b"\xff\x90")
    while sot + 12 <= len(stream) and stream[sot:sot + 2] == b"\xff\x90":
        psot = struct.unpack(">I", stream[sot + 6:sot + 10])[0]
        end = sot + psot if psot else len(stream) - 2
        sod = stream.index(b"\xff\x93", sot) + 2
        a, b = sod + (end - sod) // 3, sod + 2 * (end - sod) // 3
        out[a:b] = noise.integers(0, 256, b - a, dtype=np.uint8).tobytes()
        sot = end
    return bytes(out)


def j2k_structural(stream, kind):
    """The code-stream (one tile, 5 decomposition levels, 64 x 64
    code-blocks, every tile-part giving its length) changed into data no
    encoder writes where the decoder finds it before any code-block:
    "trailing", 64 pseudo-random bytes, not fill, after its last packet (the
    last tile-part's length raised to hold them); "levels", a COD of 3 decomposition levels; "blocks",
    code-blocks of 128 x 64; "psot", the first tile-part's length below its
    own header."""
    out = bytearray(stream)
    cod, sot = stream.index(b"\xff\x52"), stream.index(b"\xff\x90")
    if stream[cod + 9] != 5 or stream[cod + 10] != 4:
        raise SystemExit("the JPEG 2000 tiles are not of 5 levels and 64 x 64 code-blocks")
    if kind == "trailing":
        out = after_last_packet(stream, np.random.default_rng(64).integers(0, 256, 64, dtype=np.uint8).tobytes())
    elif kind == "levels":
        out[cod + 9] = 3
    elif kind == "blocks":
        out[cod + 10] = 5
    elif kind == "psot":
        out[sot + 6:sot + 10] = struct.pack(">I", 13)
    return bytes(out)


def after_last_packet(stream, tail):
    """The code-stream with `tail` after its last packet, the last
    tile-part's length raised to hold it."""
    out = bytearray(stream)
    last = stream.rindex(b"\xff\x90")
    psot = struct.unpack(">I", stream[last + 6:last + 10])[0]
    if last + psot != len(stream) - 2:
        raise SystemExit("the last tile-part does not end at EOC")
    out[last + 6:last + 10] = struct.pack(">I", psot + len(tail))
    out[len(stream) - 2:len(stream) - 2] = tail
    return bytes(out)


# The fill a tile-part is padded with after its tile's last packet.
J2K_PADDING = {"zeros": b"\x00" * 64, "ff": b"\xff" * 16}


def make_j2k_damaged(path, kind, index):
    """A TIFF of 4:2:2 JPEG 2000 tiles (Photometric YCbCr, YCbCrSubSampling
    2, 1), tile `index` overwritten or changed as j2k_structural says.
    opj_decompress decodes an overwritten tile without a word, so the damage
    is checked to change the picture it decodes to: what is overwritten
    shows."""
    chunks, reference = j2k_tiles()
    chunks = list(chunks)
    if kind in ("trailing", "levels", "blocks", "psot"):
        chunks[index] = j2k_structural(chunks[index], kind)
    elif kind in J2K_PADDING:
        chunks[index] = after_last_packet(chunks[index], J2K_PADDING[kind])
    elif kind == "overwritten":
        damaged = overwrite_j2k(chunks[index])
        with tempfile.TemporaryDirectory() as work:
            (_, _, intact), (_, _, decoded) = check_outputs.decode_j2k_tiles([chunks[index], damaged], work)
        if np.abs(intact.astype(np.int32) - decoded.astype(np.int32)).max() < 64:
            raise SystemExit("overwriting JPEG 2000 tile %d changes no picture" % index)
        chunks[index] = damaged
    elif kind != "intact":
        raise SystemExit("no damage " + kind + " of JPEG 2000 tiles")
    page = Page(TILE_W, TILE_H, chunks, 33003, 6, tile=(TILE, TILE), extra=[(530, SHORT, [2, 1])])
    with open(path, "wb") as f:
        f.write(tiff_bytes([page]))
    if kind == "intact" or kind in J2K_PADDING:
        write_reference(path, reference)


# ---- a plain JPEG file -------------------------------------------------------------------------

JPG_W, JPG_H = 384, 200


def restart_bytes(pixels, count, marker):
    """The picture coded with a restart marker after every row of MCUs
    (16 rows), `count` bytes put before its marker `marker` (counted from
    0): djpeg decodes the clean stream's pixels, since it goes on at the
    marker, and warns of the bytes alone (20 before its third marker, 0xFF
    0xD2 after row 47), or names a later marker when its entropy decoder
    has read up to the marker (one byte before the second, after row 31:
    it names the ninth, 0xFF 0xD0 after row 143)."""
    stream = cjpeg(pixels, ["-sample", "2x2", "-restart", "1"])
    start, end = scan_data(stream)
    at = stream.index(bytes([0xFF, 0xD0 + marker]), start, end)
    damaged = stream[:at] + bytes(range(1, count + 1)) + stream[at:]
    pixels, said = djpeg_run(damaged)
    if not said.startswith("Corrupt JPEG data: %d extraneous bytes before marker 0xd" % count):
        raise SystemExit("djpeg says of bytes before a restart marker: " + said)
    if not np.array_equal(pixels, djpeg_run(stream)[0]):
        raise SystemExit("djpeg decodes bytes before a restart marker to other pixels")
    return damaged


def make_jpg(path, kind):
    pixels = picture(JPG_W, JPG_H)
    if kind == "restart":
        damaged = restart_bytes(pixels, 20, 2)
    elif kind == "restartbyte":
        damaged = restart_bytes(pixels, 1, 1)
    else:
        stream = cjpeg(pixels, ["-sample", "2x2"])
        damaged = {"intact": stream, "leftover": leftover(stream, b"", 0.5), "unended": unended(stream, b"")}[kind]
    with open(path, "wb") as f:
        f.write(damaged)
    if kind not in ("leftover", "restart", "restartbyte"):
        write_reference(path, djpeg_run(damaged)[0])


# ---- MinIsWhite -----------------------------------------------------------------------------

def make_white(path, layout, compression):
    tiled = layout == "whitetiles"
    w, h = (TILE_W, TILE_H) if tiled else (STRIP_W, STRIP_H)
    grey = 255 - picture(w, h)[..., 0]
    boxes = tile_boxes(w, h, TILE) if tiled else strip_boxes(w, h, RPS)
    chunks = []
    for x, y, bw, bh in boxes:
        block = np.pad(grey, ((0, bh), (0, bw)), mode="edge")[y:y + bh, x:x + bw]
        raw = block.tobytes()
        if compression == "none":
            chunks.append(raw)
        elif compression == "lzw":
            chunks.append(bytes(lzw_model.encode(raw)))
        elif compression == "deflate":
            chunks.append(zlib.compress(raw))
        elif compression == "packbits":
            out = bytearray()
            for row in block:
                packbits_model.encode_row(bytes(row), out)
            chunks.append(bytes(out))
        else:
            chunks.append(cjpeg(block, []))
    code = {"none": 1, "lzw": 5, "deflate": 8, "packbits": 32773, "jpeg": 7}[compression]
    page = Page(w, h, chunks, code, 0, samples=1, rows=None if tiled else RPS, tile=(TILE, TILE) if tiled else None)
    with open(path, "wb") as f:
        f.write(tiff_bytes([page]))


# ---- the real files --------------------------------------------------------------------------

def ycc(rgb):
    r, g, b = (rgb[..., k].astype(np.float64) for k in range(3))
    return (0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
            128 + 0.5 * r - 0.418688 * g - 0.081312 * b)


def opj_tile(rgb, work, sampling=(2, 1)):
    """A Y, Cb, Cr code-stream of the tile (9/7, no component transform),
    its chroma sampled (across, down): 4:2:2 unless said."""
    h, w = rgb.shape[:2]
    y, cb, cr = ycc(rgb)
    sx, sy = sampling
    sub = lambda p: p.reshape(h // sy, sy, w // sx, sx).mean(axis=(1, 3))
    raw = b"".join(np.clip(np.rint(p), 0, 255).astype(np.uint8).tobytes() for p in (y, sub(cb), sub(cr)))
    with open(os.path.join(work, "tile.raw"), "wb") as f:
        f.write(raw)
    subprocess.run(["opj_compress", "-i", os.path.join(work, "tile.raw"), "-o", os.path.join(work, "tile.j2k"),
                    "-I", "-r", "10", "-mct", "0", "-F", "%d,%d,3,8,u@1x1:%dx%d:%dx%d" % (w, h, sx, sy, sx, sy)],
                   check=True, capture_output=True)
    return open(os.path.join(work, "tile.j2k"), "rb").read()


def j2k_level(pic, sampling, work):
    """A level of tiles of the picture (padded by its last row and column to
    whole tiles) coded by opj_tile, and the picture the output checker makes
    of opj_decompress's decoding of them."""
    h, w = pic.shape[:2]
    boxes = tile_boxes(w, h, TILE)
    padded = np.pad(pic, ((0, TILE), (0, TILE), (0, 0)), mode="edge")
    chunks = [opj_tile(padded[y:y + TILE, x:x + TILE], work, sampling) for x, y, _, _ in boxes]
    out = np.zeros_like(pic)
    for (x, y, _, _), (_, _, decoded) in zip(boxes, check_outputs.decode_j2k_tiles(chunks, work)):
        vw, vh = min(TILE, w - x), min(TILE, h - y)
        out[y:y + vh, x:x + vw] = decoded[:vh, :vw]
    return chunks, out


def make_j2k(path, tag, sampling=(2, 1), svs=False, padded=False):
    """Tiles of Y, Cb, Cr JPEG 2000 code-streams (compression 33003): a TIFF
    under Photometric YCbCr with a YCbCrSubSampling tag of `tag` (none when
    it is None), or a slide (Photometric RGB, no tag, as Aperio writes);
    `padded`, every tile padded after its last packet, with zero and 0xFF
    bytes by turns."""
    pic = picture(TILE_W, TILE_H)
    with tempfile.TemporaryDirectory() as work:
        chunks, out = j2k_level(pic, sampling, work)
    if padded:
        chunks = [after_last_packet(c, J2K_PADDING["zeros" if i % 2 == 0 else "ff"]) for i, c in enumerate(chunks)]
    extra = [aperio(TILE_W, TILE_H, TILE_W, TILE_H)] if svs else [] if tag is None else [(530, SHORT, [tag, tag])]
    page = Page(TILE_W, TILE_H, chunks, 33003, 2 if svs else 6, tile=(TILE, TILE), extra=extra)
    with open(path, "wb") as f:
        f.write(tiff_bytes([page]))
    write_reference(path, out)


def make_j2k_levels(path):
    """A slide whose level 0 is coded 4:2:2 and whose level 1 (half the size)
    wholly 4:2:0."""
    pic = picture(TILE_W, TILE_H)
    pages, reference = [], None
    with tempfile.TemporaryDirectory() as work:
        for level, sampling in enumerate(((2, 1), (2, 2))):
            p = pic if level == 0 else pic.reshape(TILE_H // 2, 2, TILE_W // 2, 2, 3).mean(axis=(1, 3)).astype(np.uint8)
            chunks, out = j2k_level(p, sampling, work)
            reference = out if level == 0 else reference
            h, w = p.shape[:2]
            pages.append(Page(w, h, chunks, 33003, 2, tile=(TILE, TILE),
                              extra=[aperio(TILE_W, TILE_H, w, h)] + ([] if level == 0 else [(254, LONG, [0])])))
    with open(path, "wb") as f:
        f.write(tiff_bytes(pages))
    write_reference(path, reference)


def jpeg_level(pic, sample, boxes_of=None):
    """A level of complete-size tiles of the picture, abbreviated, sharing
    the tables of the first; and the picture they decode to."""
    h, w = pic.shape[:2]
    chunks, tables, out = [], b"", np.zeros_like(pic)
    for x, y, bw, bh in tile_boxes(w, h, TILE):
        fw, fh = boxes_of(x, y) if boxes_of else (TILE, TILE)
        block = np.pad(pic, ((0, TILE), (0, TILE), (0, 0)), mode="edge")[y:y + fh, x:x + fw]
        t, rest = split(cjpeg(block, ["-sample", sample]))
        tables = tables or t
        chunks.append(rest)
        decoded, _ = djpeg(join(tables, rest))
        vw, vh = min(fw, w - x), min(fh, h - y)
        out[y:y + vh, x:x + vw] = decoded[:vh, :vw]
    return chunks, tables, out


def make_levels(path, svs):
    pic = picture(TILE_W, TILE_H)
    pages, reference = [], None
    for level, sample in enumerate(("2x2", "1x1")):
        p = pic if level == 0 else pic.reshape(TILE_H // 2, 2, TILE_W // 2, 2, 3).mean(axis=(1, 3)).astype(np.uint8)
        chunks, tables, out = jpeg_level(p, sample)
        reference = out if level == 0 else reference
        h, w = p.shape[:2]
        extra = [aperio(TILE_W, TILE_H, w, h)] if svs else [(530, SHORT, [2, 2] if level == 0 else [1, 1])]
        pages.append(Page(w, h, chunks, 7, 2 if svs else 6, tile=(TILE, TILE), tables=tables,
                          extra=extra + ([] if level == 0 else [(254, LONG, [0])])))
    with open(path, "wb") as f:
        f.write(tiff_bytes(pages))
    write_reference(path, reference)


def make_edges(path, svs):
    w, h = 300, 200
    pic = picture(w, h)
    chunks, tables, out = jpeg_level(pic, "2x2", lambda x, y: (min(TILE, w - x), min(TILE, h - y)))
    extra = [aperio(w, h, w, h)] if svs else [(530, SHORT, [2, 2])]
    page = Page(w, h, chunks, 7, 2 if svs else 6, tile=(TILE, TILE), tables=tables, extra=extra)
    with open(path, "wb") as f:
        f.write(tiff_bytes([page]))
    write_reference(path, out)


def make_planes_tall(path):
    src = source("planestrips")
    chunks = list(src.chunks)
    last = len(src.boxes) - 1
    (x, y, w, h) = src.boxes[last]
    for plane in range(3):
        chunks[plane * len(src.boxes) + last] = split(src.encode((x, y, w, h), plane, (w, RPS)))[1]
    with open(path, "wb") as f:
        f.write(tiff_bytes([laid_out("planestrips", src, chunks, src.tables)]))
    write_reference(path, src.reference(chunks, src.tables))


def make_sampled(path, layout):
    """YCbCr JPEG strips or tiles of the strips' or tiles' picture coded at
    another sampling than the 2,2 their YCbCrSubSampling tag gives, or than
    the 2,2 TIFF takes without one (layout "[strips|tiles]SAMPLE[tagged]")."""
    strips = layout.startswith("strips")
    sample = layout[len("strips" if strips else "tiles"):].replace("tagged", "")
    w, h = (STRIP_W, STRIP_H) if strips else (TILE_W, TILE_H)
    boxes = strip_boxes(w, h, RPS) if strips else tile_boxes(w, h, TILE)
    src = Source(picture(w, h), boxes, False, {"444": "1x1", "422": "2x1"}[sample], strips)
    extra = [(530, SHORT, [2, 2])] if layout.endswith("tagged") else []
    page = Page(w, h, src.chunks, 7, 6, rows=RPS if strips else None, tile=None if strips else (TILE, TILE),
                tables=src.tables, extra=extra)
    with open(path, "wb") as f:
        f.write(tiff_bytes([page]))
    write_reference(path, src.reference(src.chunks, src.tables))


SAMPLED = [pieces + sample + tag for pieces in ("strips", "tiles") for sample in ("444", "422")
           for tag in ("tagged", "")]

REAL = {"j2k11": lambda p: make_j2k(p, 1), "j2k22": lambda p: make_j2k(p, 2),
        "j2kycc444": lambda p: make_j2k(p, 1, (1, 1)), "j2kycc444svs": lambda p: make_j2k(p, None, (1, 1), True),
        "j2knotag": lambda p: make_j2k(p, None), "j2klevelssvs": make_j2k_levels,
        "j2kpaddedsvs": lambda p: make_j2k(p, None, (2, 1), True, True),
        "levels": lambda p: make_levels(p, False), "levelssvs": lambda p: make_levels(p, True),
        "edges": lambda p: make_edges(p, False), "edgessvs": lambda p: make_edges(p, True),
        "planestall": make_planes_tall}
REAL.update({layout: (lambda p, layout=layout: make_sampled(p, layout)) for layout in SAMPLED})


def make(folder, listing):
    for line in open(listing):
        if not line.strip():
            continue
        name, layout, kind, index = line.split()
        path = os.path.join(folder, name)
        if layout in REAL:
            REAL[layout](path)
        elif layout in ("white", "whitetiles"):
            make_white(path, layout, kind)
        elif layout == "jpg":
            make_jpg(path, kind)
        else:
            make_damaged(path, layout, kind, int(index))


def check(listing):
    failed = False
    for line in open(listing):
        if not line.strip():
            continue
        reference, kind, path, tile = line.split()
        with open(reference, "rb") as f:
            width, height, pixels = check_outputs.read_pnm(f.read())
        try:
            shown = check_outputs.CHECKS[kind](path, int(tile), width, height)
            values, expected = [], pixels
            for level, got in enumerate(shown):
                if level > 0:
                    expected = check_outputs.halve_by(expected, "cubic")
                if got.shape != expected.shape:
                    raise check_outputs.Problem("level %d is %dx%d, expected %dx%d" % (
                        level, got.shape[1], got.shape[0], expected.shape[1], expected.shape[0]))
                values.append(check_outputs.psnr(got, expected))
                floor = FLOOR if level == 0 else LEVELS_FLOOR
                if values[-1] < floor:
                    raise check_outputs.Problem("level %d at %.1f dB, below %.1f dB" % (level, values[-1], floor))
            print("OK %s %s %s" % (kind, path, " ".join("%.1f" % v for v in values)))
        except Exception as e:  # every problem of one output is that output's line
            failed = True
            print("FAIL %s %s: %s" % (kind, path, e))
    return 1 if failed else 0


# Below what a picture coded again keeps (about 36 dB at full resolution
# here, 33 dB in the smaller levels, against the engine's cubic halving of
# the picture), far above what a wrong strip or tile leaves (a grey or
# misplaced one, 25 dB or less).
FLOOR = 32.0
LEVELS_FLOOR = 29.0

if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "check":
        sys.exit(check(sys.argv[2]))
    else:
        sys.exit(__doc__)
