"""Pieces the slide file checkers share: a tag's value with a default, and
the placed parts (tiles or strips) of a directory, as tifffile reads them."""


def tag(tags, name, default):
    """The value of the tag, or the default where the directory has none."""
    return tags[name].value if name in tags else default


def placed_parts(page, data):
    """(index, offset, bytes) of every part of the page that has a place in
    the file; parts with offset 0 are not written yet and are passed over."""
    for k, (o, c) in enumerate(zip(page.dataoffsets, page.databytecounts)):
        if o:
            yield k, o, data[o:o + c]
