#!/usr/bin/python3
"""LZW encoding of one strip as the codec's tests expect it.

Usage: lzw_model.py INPUT OUTPUT
Reads INPUT as the bytes of one strip and writes its codes to OUTPUT.

Codes are packed most significant bit first, 9 bits wide at first. The strip
starts with Clear (256) and ends with end-of-information (257), then one more
byte with any bits left at its top. Strings get codes from 258 on; when the
next free code passes the largest code of the width, the width grows by one;
when it reaches 4094, Clear is sent at the current width and the table starts
again at 9 bits. Otherwise, each time the bytes read since the last Clear
reach a check point (the first at 10000 bytes, each next one 10000 bytes
after the last check), the ratio bytes * 256 / bits sent since that Clear is
compared with the last ratio: when it is not higher, the table starts again
the same way, else it is kept as the last ratio.
"""
import sys

CLEAR, EOI, FIRST = 256, 257, 258


class Writer:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.bits = 0
        self.width = 9
        self.sent = 0  # bits sent since the last Clear

    def put(self, code):
        self.acc = (self.acc << self.width) | code
        self.bits += self.width
        while self.bits >= 8:
            self.out.append((self.acc >> (self.bits - 8)) & 0xFF)
            self.bits -= 8
        self.acc &= (1 << self.bits) - 1
        self.sent += self.width

    def finish(self):
        if self.bits:
            self.out.append((self.acc << (8 - self.bits)) & 0xFF)


def encode(data):
    w = Writer()
    if not data:
        w.put(EOI)
        w.finish()
        return w.out
    table = {}
    free = FIRST
    read = 0
    check = 10000
    ratio = 0

    def restart():
        nonlocal table, free, read, ratio
        table = {}
        ratio = 0
        read = 0
        w.sent = 0
        free = FIRST
        w.put(CLEAR)
        w.width = 9

    w.put(CLEAR)
    current = data[0]
    read = 1
    for c in data[1:]:
        read += 1
        if (current, c) in table:
            current = table[(current, c)]
            continue
        w.put(current)
        table[(current, c)] = free
        free += 1
        current = c
        if free == 4094:
            restart()
        elif free > (1 << w.width) - 1:
            w.width += 1
        elif read >= check:
            check = read + 10000
            now = read * 256 // w.sent
            if now <= ratio:
                restart()
            else:
                ratio = now
    w.put(current)
    w.put(EOI)
    w.finish()
    return w.out


def main():
    data = open(sys.argv[1], "rb").read()
    open(sys.argv[2], "wb").write(encode(data))


if __name__ == "__main__":
    main()
