"""Full-scan and point-lookup timings of zibex beside sqlite3 and dbfread.

Usage: .venv/bin/python bench/python/fetch_bench.py [rows]   (200000 by default)
Prints best-of-N times and the ratios; asserts nothing.
"""
import datetime
import os
import random
import shutil
import sqlite3
import struct
import sys
import tempfile
import time

import zibex


def make_rows(n):
    base = datetime.date(2000, 1, 1)
    return [(i, "name %d" % i, base + datetime.timedelta(days=i % 9000), (i * 37 % 100000) / 100.0, i % 3 == 0)
            for i in range(1, n + 1)]


def write_dbf(path, rows):
    """A dBase III table with N(8,0), C(20), D, N(12,2) and L fields."""
    fields = [("ID", b"N", 8, 0), ("NAME", b"C", 20, 0), ("DAY", b"D", 8, 0), ("AMOUNT", b"N", 12, 2),
              ("FLAG", b"L", 1, 0)]
    record_size = 1 + sum(f[2] for f in fields)
    header_size = 32 + 32 * len(fields) + 1
    today = datetime.date.today()
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, today.year - 1900, today.month, today.day, len(rows), header_size,
                            record_size))
        for name, kind, length, decimals in fields:
            f.write(struct.pack("<11sc4xBB14x", name.encode(), kind, length, decimals))
        f.write(b"\r")
        out = bytearray()
        for i, name, day, amount, flag in rows:
            out += b" " + b"%8d" % i + name.encode().ljust(20) + day.strftime("%Y%m%d").encode()
            out += b"%12.2f" % amount + (b"T" if flag else b"F")
        f.write(out)
        f.write(b"\x1a")


def best(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main(n):
    runs = 5 if n >= 100000 else 3
    folder = tempfile.mkdtemp(prefix="zibex-bench-")
    rows = make_rows(n)
    write_dbf(os.path.join(folder, "t.dbf"), rows)
    native = sqlite3.connect(":memory:")
    native.execute("create table t (ID integer, NAME text, DAY date, AMOUNT real, FLAG integer)")
    native.executemany("insert into t values (?, ?, ?, ?, ?)", rows)
    results = {}
    for mode in ("cmShared", "cmExclusive"):
        c = zibex.connect("Database=%s;ConnectMode=%s" % (folder, mode))
        cur = c.cursor()
        assert len(cur.execute("select * from t").fetchall()) == n
        results["zibex " + mode] = best(lambda: cur.execute("select * from t").fetchall(), runs)
        c.close()
    ncur = native.cursor()
    results["sqlite3"] = best(lambda: ncur.execute("select * from t").fetchall(), runs)
    try:
        import dbfread
        results["dbfread"] = best(lambda: [tuple(r.values()) for r in dbfread.DBF(os.path.join(folder, "t.dbf"))], 1)
    except ImportError:
        pass
    print("full scan of %d rows (best of %d):" % (n, runs))
    for name, seconds in results.items():
        print("  %-20s %8.3f s  %5.2fx sqlite3" % (name, seconds, seconds / results["sqlite3"]))

    # Point lookups through an index on ID.
    native.execute("create index t_id on t (ID)")
    keys = [random.randint(1, n) for _ in range(min(10000, n))]
    lookups = {"sqlite3": best(lambda: [ncur.execute("select * from t where ID = ?", (k,)).fetchone() for k in keys], 3)}
    for fmt in ("FoxPro2", "dBaseIV"):
        # A folder per dialect: a connection opens every table of its folder as its DBFFormat.
        fmt_folder = tempfile.mkdtemp(prefix="zibex-bench-%s-" % fmt.lower())
        shutil.copy(os.path.join(folder, "t.dbf"), fmt_folder)
        for mode in ("cmExclusive", "cmShared"):
            c = zibex.connect("Database=%s;ConnectMode=%s;DBFFormat=%s" % (fmt_folder, mode, fmt))
            cur = c.cursor()
            name = "t_" + fmt.lower()
            if mode == "cmExclusive":
                cur.execute("create table %s as select * from t" % name)
                cur.execute("create index id on %s (ID)" % name)
            sql = "select * from %s where ID = :id" % name
            assert cur.execute(sql, {"id": keys[0]}).fetchone()[0] == keys[0]
            lookups["zibex %s %s" % (fmt, mode)] = best(
                lambda: [cur.execute(sql, {"id": k}).fetchone() for k in keys], 3)
            c.close()
        shutil.rmtree(fmt_folder)
    print("%d point lookups:" % len(keys))
    for name, seconds in lookups.items():
        print("  %-30s %8.3f s  %5.2fx sqlite3" % (name, seconds, seconds / lookups["sqlite3"]))

    inserts = [(n + i, "new %d" % i, datetime.date(2020, 1, 1), 1.5, True) for i in range(min(100000, n))]
    c = zibex.connect("Database=%s;ConnectMode=cmExclusive" % folder)
    start = time.perf_counter()
    c.cursor().executemany("insert into t values (:a, :b, :c, :d, :e)", inserts)
    z = time.perf_counter() - start
    start = time.perf_counter()
    native.executemany("insert into t values (?, ?, ?, ?, ?)", inserts)
    s = time.perf_counter() - start
    c.close()
    print("executemany of %d inserts: zibex %.3f s, sqlite3 %.3f s, %.2fx" % (len(inserts), z, s, z / s))
    shutil.rmtree(folder)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 200000)
