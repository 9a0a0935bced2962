#!/usr/bin/python3
"""PackBits encoding as the codec's tests expect it, row by row.

Usage: packbits_model.py INPUT ROWSIZE OUTPUT
Reads INPUT, encodes it one row of ROWSIZE bytes at a time (the last row may
be shorter; no run crosses a row) and writes the coded bytes to OUTPUT.

Each row is read as maximal runs of one byte value. A run of two or more is
written as (1 - length, byte), at most 128 at a time; a single byte opens a
literal (control byte 0, then the bytes) or joins the open one, which closes
at 128 bytes. A run of exactly two that follows a literal joins it as two
literal bytes when a single byte comes next and the literal then stays within
128 bytes. The raw buffer's flushes do not change the stream as long as the
buffer can hold a whole literal with a run behind it.
"""
import sys

BASE, LITERAL, RUN, LITERAL_RUN = range(4)


def encode_row(row, out):
    state = BASE
    literal = None  # index of the open literal's control byte in out
    i = 0
    while i < len(row):
        b = row[i]
        m = 1
        while i + m < len(row) and row[i + m] == b:
            m += 1
        i += m
        while True:
            if state == LITERAL_RUN:
                if m == 1 and out[-2] == 0xFF and out[literal] < 126:
                    out[literal] += 2
                    out[-2] = out[-1]
                    state = BASE if out[literal] == 127 else LITERAL
                else:
                    state = RUN
                continue
            if m > 1:
                state = LITERAL_RUN if state == LITERAL else RUN
                if m > 128:
                    out += bytes([0x81, b])
                    m -= 128
                    continue
                out += bytes([(1 - m) & 0xFF, b])
            elif state == LITERAL:
                out[literal] += 1
                out.append(b)
                if out[literal] == 127:
                    state = BASE
            else:
                literal = len(out)
                out += bytes([0, b])
                state = LITERAL
            break


def main():
    data = open(sys.argv[1], "rb").read()
    row_size = int(sys.argv[2])
    out = bytearray()
    for at in range(0, len(data), row_size):
        encode_row(data[at:at + row_size], out)
    open(sys.argv[3], "wb").write(out)


if __name__ == "__main__":
    main()
