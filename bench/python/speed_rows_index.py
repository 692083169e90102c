"""Speed rows of tag ranges, row-id ranges, index builds and PACK, beside Python's sqlite3.

Each function takes a Bench (sizes, the sample folders per format, the native sqlite3 copy) and
answers (label, seconds) pairs, the reference first (a third item True starts a new reference).
Run with: python3 bench/python/speed_rows_index.py [--quick] [--rows N] [--runs K] [name ...]
"""
import os
import shutil
import sqlite3
import sys
import time

import zibex

FORMATS = (("VisualFoxPro", "CDX"), ("dBaseVII", "MDX"))


def _best(fn, runs):
    times = []
    for _ in range(max(1, runs)):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def _range_starts(b, count, width):
    step = 7919
    return [1 + (i * step) % max(1, b.rows - width) for i in range(count)]


def tag_ranges(b):
    """1,000 ranges of 100 rows by the tag on ID, as BETWEEN and as >= / <=."""
    width = 100
    starts = _range_starts(b, 100 if b.quick else 1000, width)
    forms = (("BETWEEN", "select * from T where ID between ? and ?"),
             (">=/<=", "select * from T where ID >= ? and ID <= ?"))
    ncur = b.native().cursor()
    out = []
    for form, sql in forms:
        params = [(s, s + width - 1) for s in starts]
        out.append(("sqlite3 " + form, _best(lambda: [ncur.execute(sql, p).fetchall() for p in params], b.runs), True))
        for fmt, kind in FORMATS:
            for mode in ("Shared", "Exclusive"):
                c = b.connect(b.folder(fmt), mode, fmt)
                cur = c.cursor()
                assert len(cur.execute(sql, params[0]).fetchall()) == width
                out.append(("zibex %s %s %s" % (kind, mode, form),
                            _best(lambda: [cur.execute(sql, p).fetchall() for p in params], b.runs)))
                c.close()
    return out


def rowid_ranges(b):
    """1,000 row-id ranges of 100 rows: rowid BETWEEN ? AND ?, and rowid > ? LIMIT 100."""
    width = 100
    starts = _range_starts(b, 100 if b.quick else 1000, width)
    forms = (("BETWEEN", "select * from T where rowid between ? and ?", lambda s: (s, s + width - 1)),
             ("> ? LIMIT 100", "select * from T where rowid > ? limit 100", lambda s: (s,)))
    ncur = b.native().cursor()
    out = []
    for form, sql, make in forms:
        params = [make(s) for s in starts]
        out.append(("sqlite3 " + form, _best(lambda: [ncur.execute(sql, p).fetchall() for p in params], b.runs), True))
        for mode in ("Shared", "Exclusive"):
            c = b.connect(b.folder(), mode)
            cur = c.cursor()
            assert len(cur.execute(sql, params[0]).fetchall()) == width
            out.append(("zibex CDX %s %s" % (mode, form),
                        _best(lambda: [cur.execute(sql, p).fetchall() for p in params], b.runs)))
            c.close()
    return out


def _unindexed_folder(b, fmt):
    """A folder holding the sample rows in T without an index file (made once per format)."""
    path = os.path.join(b.root, "noindex-" + fmt)
    if not os.path.isdir(path):
        shutil.copytree(b.folder(fmt), path)
        c = b.connect(path, "Shared", fmt)
        c.cursor().execute("drop index ID on T")
        c.close()
    return path


def create_index(b):
    """CREATE INDEX on the sample rows, on an integer (ID) and on a C(20) (NAME)."""
    out = []
    n = b.native()
    for column in ("ID", "NAME"):
        times = []
        for run in range(max(1, b.runs)):
            start = time.perf_counter()
            n.execute("create index X_%s on T (%s)" % (column, column))
            times.append(time.perf_counter() - start)
            n.execute("drop index X_%s" % column)
        out.append(("sqlite3 %s" % column, min(times), True))
        for fmt, kind in FORMATS:
            source = _unindexed_folder(b, fmt)
            times = []
            for run in range(max(1, b.runs)):
                folder = os.path.join(b.root, "build-%s-%s" % (fmt, column))
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(source, folder)
                c = b.connect(folder, "Shared", fmt)
                cur = c.cursor()
                start = time.perf_counter()
                cur.execute("create index X on T (%s)" % column)
                times.append(time.perf_counter() - start)
                c.close()
            out.append(("zibex %s %s" % (kind, column), min(times)))
    return out


def pack(b):
    """PACK of the sample table with its CDX after deleting one row in ten (sqlite3: VACUUM of a
    file database with the same rows and index after the same deletes)."""
    runs = max(1, b.runs)
    db = os.path.join(b.root, "pack-native.sqlite")
    times = []
    for run in range(runs):
        if os.path.exists(db):
            os.remove(db)
        n = sqlite3.connect(db)
        b.native().backup(n)
        n.execute("delete from T where ID % 10 = 0")
        n.commit()
        start = time.perf_counter()
        n.execute("vacuum")
        times.append(time.perf_counter() - start)
        n.close()
    out = [("sqlite3 VACUUM", min(times), True)]
    times = []
    for run in range(runs):
        folder = b.copy_folder("VisualFoxPro", "pack")
        c = b.connect(folder, "Shared")
        c.cursor().execute("delete from T where ID % 10 = 0")
        start = time.perf_counter()
        c.cursor().execute("pack T")
        times.append(time.perf_counter() - start)
        c.close()
    out.append(("zibex PACK (CDX)", min(times)))
    return out


ROWS = [
    (tag_ranges, "1,000 ranges of 100 rows by a tag (ID BETWEEN ? AND ?, ID >= ? AND ID <= ?)"),
    (rowid_ranges, "1,000 row-id ranges of 100 rows (rowid BETWEEN ? AND ?, rowid > ? LIMIT 100)"),
    (create_index, "CREATE INDEX on the sample rows (integer ID / C(20) NAME)"),
    (pack, "PACK of the sample rows with a CDX, one row in ten deleted (sqlite3: VACUUM)"),
]

class _Bench:
    """The part of the speed script's Bench these rows use, for running them on their own: table T
    of sample rows with a tag ID per format, and the same rows in an in-memory sqlite3 database."""

    def __init__(self, rows, runs, quick):
        import datetime
        import tempfile
        self.rows, self.runs, self.quick = rows, runs, quick
        self.root = tempfile.mkdtemp(prefix="zibex-speed-index-")
        self._folders, self._native = {}, None
        base = datetime.datetime(2000, 1, 1, 8, 30, 0)
        self._data = [(i, "name %d" % i, "street %d, town %d" % (i % 977, i % 89), (i * 37 % 100000) / 100.0,
                       i % 1000, (base + datetime.timedelta(minutes=i * 7)).date(),
                       base + datetime.timedelta(minutes=i * 7), i % 3 == 0,
                       ("memo text of row %d " % i) * 3 if i % 10 == 0 else None) for i in range(1, rows + 1)]

    def connect(self, folder, mode="Shared", fmt="VisualFoxPro"):
        return zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=%s" % (folder, fmt, mode))

    def folder(self, fmt="VisualFoxPro"):
        if fmt not in self._folders:
            path = os.path.join(self.root, "data-" + fmt)
            os.makedirs(path)
            c = self.connect(path, "Shared", fmt)
            cur = c.cursor()
            cur.execute("create table T (ID int, NAME char(20), ADDRESS char(40), AMOUNT numeric(10,2), QTY int, "
                        "DAY date, STAMP %s, FLAG logical, NOTE memo)" % (
                            "datetime" if fmt == "VisualFoxPro" else "timestamp"))
            cur.executemany("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)", self._data)
            cur.execute("create index ID on T (ID)")
            c.close()
            self._folders[fmt] = path
        return self._folders[fmt]

    def copy_folder(self, fmt, name):
        path = os.path.join(self.root, name)
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(self.folder(fmt), path)
        return path

    def native(self):
        if self._native is None:
            self._native = sqlite3.connect(":memory:")
            self._native.execute("create table T (ID integer, NAME text, ADDRESS text, AMOUNT real, QTY integer, "
                                 "DAY date, STAMP timestamp, FLAG integer, NOTE text)")
            self._native.executemany("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     [tuple(str(v) if hasattr(v, "isoformat") else v for v in r) for r in self._data])
            self._native.execute("create index T_ID on T (ID)")
            self._native.commit()
        return self._native

    def close(self):
        if self._native is not None:
            self._native.close()
        shutil.rmtree(self.root, ignore_errors=True)


def main(argv):
    import argparse
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="small sizes")
    p.add_argument("--rows", type=int, help="rows of the sample table (200,000; --quick 5,000)")
    p.add_argument("--runs", type=int, help="best of this many runs (5; --quick 1)")
    p.add_argument("names", nargs="*", help="run only rows whose function name holds one of these")
    args = p.parse_args(argv)
    b = _Bench(args.rows or (5000 if args.quick else 200000), args.runs or (1 if args.quick else 5), args.quick)
    print("zibex %s, sqlite %s; %d rows, best of %d" % (getattr(zibex, "version", "?"), sqlite3.sqlite_version,
                                                       b.rows, b.runs))
    try:
        for fn, title in ROWS:
            if args.names and not any(n in fn.__name__ for n in args.names):
                continue
            print("\n%s  [%s]" % (title, fn.__name__))
            sys.stdout.flush()
            ref = None
            for label, seconds, *mark in fn(b):
                if ref is None or (mark and mark[0]):
                    ref = seconds
                print("  %-32s %10.4f s  %7.2fx" % (label, seconds, seconds / ref if ref else float("nan")))
            sys.stdout.flush()
    finally:
        b.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
