"""Per-statement costs of zibex beside Python's sqlite3 in the same run.

Usage: python3 bench/python/speed.py
Prints the times and the ratios; asserts nothing.
"""
import os
import sqlite3
import tempfile
import time

import zibex

DELETE_SIZES = (2000, 20000, 200000)
DELETED_ROWS = 100


def _delete_statements(cursor, count, step):
    """Deletes rows spread over the table one statement each; seconds per row."""
    start = time.perf_counter()
    for k in range(count):
        cursor.execute("delete from t where id = ?", (k * step + 1,))
    return (time.perf_counter() - start) / count


def bench_delete_per_row():
    """DELETE of single rows spread over a table with a tag on the searched field: the cost per row
    must not grow with the table."""
    print("DELETE per row, %d rows spread over a tagged table" % DELETED_ROWS)
    print("%10s %14s %14s %8s" % ("rows", "zibex us", "sqlite3 us", "ratio"))
    for size in DELETE_SIZES:
        step = size // DELETED_ROWS
        rows = [(i, "name %d" % i, i % 97) for i in range(1, size + 1)]
        with tempfile.TemporaryDirectory() as folder:
            c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
            cur = c.cursor()
            cur.execute("create table t (ID INTEGER, NAME CHAR(20), K INTEGER)")
            load = time.perf_counter()
            cur.executemany("insert into t values (?, ?, ?)", rows)
            load = time.perf_counter() - load
            cur.execute("create index ID on t (ID)")
            cur.execute("create index K on t (K)")
            ours = _delete_statements(cur, DELETED_ROWS, step)
            c.close()

            # The DBF engine does not sync per statement: neither does sqlite3 here.
            lite = sqlite3.connect(os.path.join(folder, "t.sqlite"), isolation_level=None)
            lite.execute("pragma synchronous = off")
            lite.execute("create table t (ID INTEGER, NAME TEXT, K INTEGER)")
            lite.execute("begin")
            lite.executemany("insert into t values (?, ?, ?)", rows)
            lite.execute("commit")
            lite.execute("create index ID on t (ID)")
            lite.execute("create index K on t (K)")
            theirs = _delete_statements(lite.cursor(), DELETED_ROWS, step)
            lite.close()
        print("%10d %14.1f %14.1f %8.1f   (load %.1f s)" % (size, ours * 1e6, theirs * 1e6, ours / theirs, load))


if __name__ == "__main__":
    bench_delete_per_row()
