"""Connect-query-close cycles with pooling on and off, on one thread and on 8 threads.

Usage: .venv/bin/python bench/python/pool_bench.py [cycles] [tables]   (10000 and 50 by default)
Makes a folder of small dBase III tables, prints the time of each run; asserts nothing.
"""
import os
import shutil
import struct
import sys
import tempfile
import threading
import time

import zibex


def write_table(path, rows):
    """A dBase III table with N(8,0) and C(20) fields."""
    fields = [(b"ID", b"N", 8), (b"NAME", b"C", 20)]
    header_size = 32 + 32 * len(fields) + 1
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, 124, 1, 1, rows, header_size, 1 + 8 + 20))
        for name, kind, length in fields:
            f.write(struct.pack("<11sc4xBB14x", name, kind, length, 0))
        f.write(b"\r")
        f.write(b"".join(b" %8d%-20s" % (i, b"row %d" % i) for i in range(rows)))
        f.write(b"\x1a")


def run(connect_string, table, cycles, threads):
    per_thread = max(1, cycles // threads)
    errors = []

    def work():
        try:
            for _ in range(per_thread):
                c = zibex.connect(connect_string)
                c.cursor().execute("select count(*) from %s" % table).fetchone()
                c.close()
        except Exception as e:  # raised below, after every thread ended
            errors.append(e)

    workers = [threading.Thread(target=work) for _ in range(threads)]
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if errors:
        raise errors[0]
    return time.perf_counter() - start, per_thread * threads


def main():
    cycles = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    tables = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    folder = tempfile.mkdtemp(prefix="zibex-pool-bench-")
    try:
        for n in range(tables):
            write_table(os.path.join(folder, "t%d.dbf" % n), 20)
        connect_string = "Database=%s" % folder
        for enabled in (False, True):
            zibex.connection_pool.enabled = enabled
            for threads in (1, 8):
                seconds, done = run(connect_string, "t%d" % (tables - 1), cycles, threads)
                print("pooling %-3s %d thread(s): %6d cycles in %7.3f s (%8.1f us per cycle)"
                      % ("on" if enabled else "off", threads, done, seconds, seconds / done * 1e6))
    finally:
        zibex.connection_pool.enabled = False
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
