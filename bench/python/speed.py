"""Speed rows of zibex beside Python's sqlite3, measured in the same run: import time, and a
full scan of a table with and without a memo column (nine rows in ten with an empty memo) and
with a date column; DELETE of single rows from tagged tables of three sizes.

Usage: python3 bench/python/speed.py [rows]   (100000 by default)
Prints best-of-N times; asserts only that both sides read the same number of rows.
"""
import datetime
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import zibex


def best(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def import_time(runs=7):
    """Seconds a fresh interpreter takes to import each module (best of `runs`)."""
    code = "import time; t = time.perf_counter(); import %s; print(time.perf_counter() - t)"
    result = {}
    for module in ("zibex", "sqlite3"):
        result[module] = min(float(subprocess.run([sys.executable, "-c", code % module], check=True,
                                                  capture_output=True, text=True).stdout) for _ in range(runs))
    return result


def scan_rows(n):
    base = datetime.date(2000, 1, 1)
    return [(i, "name %d" % i, base + datetime.timedelta(days=i % 9000), "memo of row %d" % i if i % 10 == 0 else None)
            for i in range(1, n + 1)]


def scan_memo(n, runs=5):
    """Seconds per full scan (`select *`) of n rows, with and without the memo column."""
    folder = tempfile.mkdtemp(prefix="zibex-speed-")
    rows = scan_rows(n)
    try:
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
        cur = c.cursor()
        cur.execute("create table plain (ID int, NAME char(20), DAY date)")
        cur.execute("create table memo (ID int, NAME char(20), DAY date, NOTE memo)")
        cur.executemany("insert into plain values (?, ?, ?)", [r[:3] for r in rows])
        cur.executemany("insert into memo values (?, ?, ?, ?)", rows)
        c.close()
        native = sqlite3.connect(":memory:")
        native.execute("create table plain (ID integer, NAME text, DAY date)")
        native.execute("create table memo (ID integer, NAME text, DAY date, NOTE text)")
        native.executemany("insert into plain values (?, ?, ?)", [r[:3] for r in rows])
        native.executemany("insert into memo values (?, ?, ?, ?)", rows)
        result = {}
        for mode in ("Shared", "Exclusive"):
            c = zibex.connect("Database=%s;ConnectMode=%s" % (folder, mode))
            cur = c.cursor()
            for table in ("plain", "memo"):
                assert len(cur.execute("select * from %s" % table).fetchall()) == n
                result["zibex %s %s" % (table, mode)] = best(
                    lambda: cur.execute("select * from %s" % table).fetchall(), runs)
            c.close()
        ncur = native.cursor()
        for table in ("plain", "memo"):
            assert len(ncur.execute("select * from %s" % table).fetchall()) == n
            result["sqlite3 %s" % table] = best(lambda: ncur.execute("select * from %s" % table).fetchall(), runs)
        return result
    finally:
        shutil.rmtree(folder)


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


def main(n):
    times = import_time()
    print("import (best of 7 fresh interpreters):")
    for name, seconds in times.items():
        print("  %-28s %8.1f ms" % (name, seconds * 1000))
    scans = scan_memo(n)
    print("full scan of %d rows (ID, NAME, DAY [, NOTE: 1 in 10 filled]):" % n)
    for name, seconds in scans.items():
        reference = scans["sqlite3 " + name.split()[1]]
        print("  %-28s %8.3f s  %7.0f ns/row  %5.2fx sqlite3" % (name, seconds, seconds / n * 1e9, seconds / reference))
    bench_delete_per_row()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)
