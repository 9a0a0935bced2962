"""Pieces the slide file checkers share: a tag's value with a default, the
placed parts (tiles or strips) of a directory, as tifffile reads them, its
entries as text, and the marker segments of a JPEG part."""

# StripOffsets, StripByteCounts, TileOffsets, TileByteCounts.
PLACES = (273, 279, 324, 325)


def tag(tags, name, default):
    """The value of the tag, or the default where the directory has none."""
    return tags[name].value if name in tags else default


def placed_parts(page, data):
    """(index, offset, bytes) of every part of the page that has a place in
    the file; parts with offset 0 are not written yet and are passed over."""
    for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
        if o:
            yield k, o, data[o:o + c]


def entries(page):
    """Every entry of the directory in file order as <tag>=<values>: up to 4
    numbers joined by commas, else <count>x (texts, tables, and the places
    and sizes of strips and tiles always)."""
    out = []
    for t in page.tags.values():
        values = t.value if isinstance(t.value, tuple) else (t.value,)
        small = t.count <= 4 and t.code not in PLACES and all(isinstance(v, int) for v in values)
        out.append("%d=%s" % (t.code, ",".join(str(int(v)) for v in values) if small else "%dx" % t.count))
    return " ".join(out)


def jpeg_markers(stream):
    """(marker, position) of every segment of a JPEG stream after its SOI,
    up to and including the start of scan."""
    if stream[:2] != b"\xff\xd8":
        raise SystemExit("not a JPEG stream")
    at = 2
    while at + 4 <= len(stream):
        if stream[at] != 0xFF:
            raise SystemExit("JPEG marker expected at %d" % at)
        marker = stream[at + 1]
        if marker == 0xFF:
            at += 1
            continue
        yield marker, at
        if marker == 0xDA:
            return
        at += 2 + int.from_bytes(stream[at + 2:at + 4], "big")
