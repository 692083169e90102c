"""Speed rows of zibex beside Python's sqlite3, measured in the same run: import time, and a
full scan of a table with and without a memo column (nine rows in ten with an empty memo) and
with a date column; DELETE of single rows from tagged tables of three sizes; connecting and one
query in folders of 10 to 5,000 tables; a statement in a 1,000-table folder of lower-case file
names in shared mode.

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


CONNECT_TABLE_COUNTS = (10, 100, 1000, 5000)


def _copy_table_files(template_folder, folder, count, name_of):
    """Copies every file of `template_folder` (one table "tmpl") to `count` tables in `folder`."""
    files = os.listdir(template_folder)
    images = {os.path.splitext(f)[1]: open(os.path.join(template_folder, f), "rb").read() for f in files}
    for i in range(1, count + 1):
        for extension, image in images.items():
            with open(os.path.join(folder, name_of(i, extension)), "wb") as out:
                out.write(image)


def _sqlite_tables(path, count, rows, with_note=False):
    lite = sqlite3.connect(path, isolation_level=None)
    lite.execute("begin")
    for i in range(1, count + 1):
        if with_note:
            lite.execute("create table t%05d (ID integer primary key, NOTE text)" % i)
            lite.executemany("insert into t%05d values (?, ?)" % i, rows)
        else:
            lite.execute("create table t%05d (ID integer)" % i)
            lite.executemany("insert into t%05d values (?)" % i, rows)
    lite.execute("commit")
    lite.close()


def bench_connect_tables(runs=15):
    """Connect (no pooling) and one query in a folder of N small tables (one field, three rows),
    beside sqlite3 opening a database of N such tables: connecting must not grow with the square
    of the table count."""
    print("connect + one query, folder of N tables (one field, three rows each; best of %d)" % runs)
    print("%10s %14s %14s %8s" % ("tables", "zibex ms", "sqlite3 ms", "ratio"))
    rows = [(1,), (2,), (3,)]
    ours_by_count = {}
    with tempfile.TemporaryDirectory() as template:
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % template)
        c.cursor().execute("create table tmpl (ID int)")
        c.cursor().executemany("insert into tmpl values (?)", rows)
        c.close()
        for count in CONNECT_TABLE_COUNTS:
            with tempfile.TemporaryDirectory() as folder:
                _copy_table_files(template, folder, count, lambda i, ext: "T%05d%s" % (i, ext.upper()))
                database = os.path.join(folder, "tables.sqlite")
                _sqlite_tables(database, count, rows)
                connect_string = "Database=%s;DisablePooling=True" % folder

                def ours():
                    c = zibex.connect(connect_string)
                    assert c.cursor().execute("select count(*) from t00001").fetchall() == [(3,)]
                    return c

                def theirs():
                    c = sqlite3.connect(database)
                    assert c.execute("select count(*) from t00001").fetchall() == [(3,)]
                    return c

                times = {}
                for name, fn in (("zibex", ours), ("sqlite3", theirs)):
                    best_time = None
                    for _ in range(runs):
                        start = time.perf_counter()
                        c = fn()
                        elapsed = time.perf_counter() - start
                        c.close()
                        best_time = elapsed if best_time is None else min(best_time, elapsed)
                    times[name] = best_time
                ours_by_count[count] = times["zibex"]
                print("%10d %14.3f %14.3f %8.1f" % (count, times["zibex"] * 1e3, times["sqlite3"] * 1e3,
                                                    times["zibex"] / times["sqlite3"]))
    first, last = CONNECT_TABLE_COUNTS[0], CONNECT_TABLE_COUNTS[-1]
    print("  zibex %d tables / %d tables: %.1fx" % (last, first, ours_by_count[last] / ours_by_count[first]))


LOWER_CASE_TABLES = 1000
LOWER_CASE_STATEMENTS = 2000


def bench_lower_case_folder():
    """A statement by row id in a folder of 1,000 tables named t00001.dbf/.fpt/.cdx, in shared mode
    (files closed between statements): the memo and index files are not looked for by listing
    the folder per statement."""
    print("statement in a folder of %d tables with lower-case names (shared mode, %d statements)" %
          (LOWER_CASE_TABLES, LOWER_CASE_STATEMENTS))
    rows = [(i, "note %d" % i) for i in range(1, 6)]
    sql = "select * from t00001 where rowid = 1"
    with tempfile.TemporaryDirectory() as template, tempfile.TemporaryDirectory() as folder:
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % template)
        cur = c.cursor()
        cur.execute("create table tmpl (ID int, NOTE memo)")
        cur.executemany("insert into tmpl values (?, ?)", rows)
        cur.execute("create index ID on tmpl (ID)")
        c.close()
        _copy_table_files(template, folder, LOWER_CASE_TABLES, lambda i, ext: "t%05d%s" % (i, ext.lower()))
        database = os.path.join(folder, "tables.sqlite")
        _sqlite_tables(database, LOWER_CASE_TABLES, rows, with_note=True)
        c = zibex.connect("Database=%s;ConnectMode=Shared" % folder)
        cur = c.cursor()
        assert cur.execute(sql).fetchall() == [(1, "note 1")]
        lite = sqlite3.connect(database)
        lcur = lite.cursor()
        assert lcur.execute(sql).fetchall() == [(1, "note 1")]
        result = {}
        for name, cursor in (("zibex", cur), ("sqlite3", lcur)):
            result[name] = best(lambda: [cursor.execute(sql).fetchall() for _ in range(LOWER_CASE_STATEMENTS)],
                                3) / LOWER_CASE_STATEMENTS
        c.close()
        lite.close()
    print("%14s %14s %8s" % ("zibex us", "sqlite3 us", "ratio"))
    print("%14.1f %14.1f %8.1f" % (result["zibex"] * 1e6, result["sqlite3"] * 1e6, result["zibex"] / result["sqlite3"]))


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
    bench_connect_tables()
    bench_lower_case_folder()


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 100000)
