"""Pieces the slide file checkers share: a tag's value with a default, the
placed parts (tiles or strips) of a directory, as tifffile reads them, and
its entries as text."""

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
