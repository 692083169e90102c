#!/usr/bin/env python3
"""Writes the secure base suite's seeded reference files into the folder given as argument:
http_dates.txt holds instants and Python's HTTP date of each."""
import email.utils
import os
import random
import sys


def write_http_dates(path, count=2000, seed=46):
    rng = random.Random(seed)
    first = -30610224000  # 1000-01-01 00:00:00 UTC
    last = 253402300799  # 9999-12-31 23:59:59 UTC
    instants = [0, -1, 86399, 951782400, first, last]
    instants += [rng.randint(first, last) for _ in range(count)]
    with open(path, "w", encoding="ascii") as out:
        for t in instants:
            out.write(f"unix = {t}\ndate = {email.utils.formatdate(t, usegmt=True)}\n\n")


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    write_http_dates(os.path.join(folder, "http_dates.txt"))


if __name__ == "__main__":
    main()
