"""Speed of zibex beside Python's sqlite3 (and dbfread, the dbf package where they do the same work),
measured in one run: import time, tag and row-id ranges, point lookups, INSERT and UPDATE through
executemany and one execute() per row in each connect mode (INSERT also into a new table), lookups by
consecutive keys, a WHERE scan on an N field, CREATE INDEX, PACK, full scans, count(*) (also with a
WHERE a tag answers), an unindexed aggregate, lookups on one cursor and on a new cursor each (and
select 1), DELETE per row at three table sizes, connect + one query in folders of 10 to 5,000 tables
and a statement in a folder of 1,000 tables. Each row prints seconds and the ratio to its reference
(the first line of a group).

Usage: python3 bench/python/speed.py [--quick] [--cpu] [--rows N] [--runs K] [name ...]
  --quick   small sizes and one run (the test command's short run)
  --cpu     CPU time of this process instead of wall time
  name      run only the rows whose function name holds one of these
Asserts only that both sides read the same rows; never a timed test.
"""
import argparse
import datetime
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import zibex

MODES = ("Shared", "Exclusive", "Unsafe")


# The clock of every timing: wall time, or with --cpu the process's CPU time (steadier on a busy
# machine; both sides run in this process).
_clock = time.perf_counter


def _best(fn, runs):
    times = []
    for _ in range(max(1, runs)):
        start = _clock()
        fn()
        times.append(_clock() - start)
    return min(times)


FORMATS = (("VisualFoxPro", "CDX"), ("dBaseVII", "MDX"))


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
    """CREATE INDEX on the sample rows, on an integer (ID) and on a C(20) (NAME); the label gives the
    bytes the statement read or copied (copy_file_range counts as read) per byte of the table file."""
    out = []
    n = b.native()
    for column in ("ID", "NAME"):
        times = []
        for run in range(max(1, b.runs)):
            start = _clock()
            n.execute("create index X_%s on T (%s)" % (column, column))
            times.append(_clock() - start)
            n.execute("drop index X_%s" % column)
        out.append(("sqlite3 %s" % column, min(times), True))
        for fmt, kind in FORMATS:
            source = _unindexed_folder(b, fmt)
            times = []
            table = [name for name in os.listdir(source) if name.upper() == "T.DBF"][0]
            read = 0
            for run in range(max(1, b.runs)):
                folder = os.path.join(b.root, "build-%s-%s" % (fmt, column))
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(source, folder)
                c = b.connect(folder, "Shared", fmt)
                cur = c.cursor()
                before = _read_bytes()
                start = _clock()
                cur.execute("create index X on T (%s)" % column)
                times.append(_clock() - start)
                read = _read_bytes() - before
                c.close()
            ratio = read / os.path.getsize(os.path.join(source, table))
            out.append(("zibex %s %s (%.2fx table read)" % (kind, column, ratio), min(times)))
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
        start = _clock()
        n.execute("vacuum")
        times.append(_clock() - start)
        n.close()
    out = [("sqlite3 VACUUM", min(times), True)]
    times = []
    for run in range(runs):
        folder = b.copy_folder("VisualFoxPro", "pack")
        c = b.connect(folder, "Shared")
        c.cursor().execute("delete from T where ID % 10 = 0")
        start = _clock()
        c.cursor().execute("pack T")
        times.append(_clock() - start)
        c.close()
    out.append(("zibex PACK (CDX)", min(times)))
    return out


def connect_tables(b):
    """Connect (no pooling) and one query in a folder of N small tables (one field, three rows) beside
    sqlite3 opening a database of N such tables: connecting must not grow with the square of the
    table count. The last line is the largest folder over the smallest."""
    counts = (10, 100, 1000) if b.quick else (10, 100, 1000, 5000)
    rows = [(1,), (2,), (3,)]
    template = os.path.join(b.root, "connect_template")
    os.makedirs(template)
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % template)
    c.cursor().execute("create table tmpl (ID int)")
    c.cursor().executemany("insert into tmpl values (?)", rows)
    c.close()
    images = {os.path.splitext(f)[1]: open(os.path.join(template, f), "rb").read() for f in os.listdir(template)}
    out, ours = [], {}
    for count in counts:
        folder = os.path.join(b.root, "connect_%d" % count)
        os.makedirs(folder)
        for i in range(1, count + 1):
            for extension, image in images.items():
                with open(os.path.join(folder, "T%05d%s" % (i, extension.upper())), "wb") as f:
                    f.write(image)
        database = os.path.join(folder, "tables.sqlite")
        lite = sqlite3.connect(database, isolation_level=None)
        lite.execute("begin")
        for i in range(1, count + 1):
            lite.execute("create table t%05d (ID integer)" % i)
            lite.executemany("insert into t%05d values (?)" % i, rows)
        lite.execute("commit")
        lite.close()

        def once(connect):
            conn = connect()
            assert conn.cursor().execute("select count(*) from t00001").fetchall() == [(3,)]
            conn.close()

        runs = max(b.runs, 3)
        out.append(("sqlite3 %d tables" % count, _best(lambda: once(lambda: sqlite3.connect(database)), runs), True))
        ours[count] = _best(lambda: once(lambda: zibex.connect("Database=%s;DisablePooling=True" % folder)), runs)
        out.append(("zibex %d tables" % count, ours[count]))
        shutil.rmtree(folder)
    # The largest folder against the smallest.
    out.append(("zibex %d tables, as base" % counts[0], ours[counts[0]], True))
    out.append(("zibex %d tables" % counts[-1], ours[counts[-1]]))
    return out


def import_time(b):
    """Seconds a fresh interpreter takes to import each module (best of several)."""
    code = "import time; t = time.perf_counter(); import %s; print(time.perf_counter() - t)"
    out = []
    for module in ("sqlite3", "zibex"):
        out.append(("import " + module, min(float(subprocess.run(
            [sys.executable, "-c", code % module], check=True, capture_output=True, text=True).stdout)
            for _ in range(3 if b.quick else 7))))
    return out


def _lookup_keys(b):
    count = min(b.rows, 1000 if b.quick else 10000)
    return [1 + (i * 7919) % b.rows for i in range(count)]


def point_lookups(b):
    """10,000 point lookups, one statement each: by the tag on ID and by row id."""
    keys = _lookup_keys(b)
    ncur = b.native().cursor()
    out = []
    for form, sql in (("ID = ?", "select * from T where ID = ?"), ("rowid = ?", "select * from T where rowid = ?")):
        assert ncur.execute(sql, (keys[0],)).fetchone()[0] == keys[0]
        out.append(("sqlite3 " + form, _best(lambda: [ncur.execute(sql, (k,)).fetchone() for k in keys], b.runs),
                    True))
        for mode in MODES:
            c = b.connect(b.folder(), mode)
            cur = c.cursor()
            assert cur.execute(sql, (keys[0],)).fetchone()[0] == keys[0]
            out.append(("zibex %s %s" % (mode, form),
                        _best(lambda: [cur.execute(sql, (k,)).fetchone() for k in keys], b.runs)))
            c.close()
    return out


def cursor_lookups(b):
    """10,000 lookups by the tag on ID with fetchall, per connect mode: on one cursor, on a new cursor
    per lookup (sqlite3: con.execute), and select 1 on a new cursor each time."""
    keys = _lookup_keys(b)
    sql = "select * from T where ID = ?"
    n = b.native()
    ncur = n.cursor()
    assert ncur.execute(sql, (keys[0],)).fetchall()[0][0] == keys[0]
    out = [("sqlite3 one cursor", _best(lambda: [ncur.execute(sql, (k,)).fetchall() for k in keys], b.runs), True)]
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        assert cur.execute(sql, (keys[0],)).fetchall()[0][0] == keys[0]
        out.append(("zibex %s one cursor" % mode, _best(lambda: [cur.execute(sql, (k,)).fetchall() for k in keys],
                                                        b.runs)))
        c.close()
    out.append(("sqlite3 new cursor", _best(lambda: [n.execute(sql, (k,)).fetchall() for k in keys], b.runs), True))
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        out.append(("zibex %s new cursor" % mode,
                    _best(lambda: [c.cursor().execute(sql, (k,)).fetchall() for k in keys], b.runs)))
        c.close()
    out.append(("sqlite3 select 1", _best(lambda: [n.execute("select 1").fetchall() for k in keys], b.runs), True))
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        out.append(("zibex %s select 1" % mode,
                    _best(lambda: [c.cursor().execute("select 1").fetchall() for k in keys], b.runs)))
        c.close()
    return out


def _insert_rows(b):
    return b.data[:min(b.rows, 2000 if b.quick else 100000)]


def inserts(b):
    """100,000 INSERTs through executemany into a table with a tag on ID (sqlite3: a file database with
    an index on ID and synchronous=OFF, one transaction)."""
    rows = _insert_rows(b)
    sql = "insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)"

    def native():
        path = os.path.join(b.root, "insert.sqlite")
        if os.path.exists(path):
            os.remove(path)
        n = sqlite3.connect(path)
        n.execute("pragma synchronous = off")
        n.execute(b.NATIVE_TABLE)
        n.execute("create index T_ID on T (ID)")
        values = b.native_rows(rows)
        start = _clock()
        n.executemany(sql, values)
        n.commit()
        elapsed = _clock() - start
        n.close()
        return elapsed

    out = [("sqlite3 executemany", min(native() for _ in range(max(1, b.runs))), True)]
    for mode in MODES:
        def ours():
            folder = os.path.join(b.root, "insert")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            c = b.connect(folder, mode)
            cur = c.cursor()
            cur.execute(b.dbf_table())
            cur.execute("create index ID on T (ID)")
            start = _clock()
            cur.executemany(sql, rows)
            elapsed = _clock() - start
            assert cur.execute("select count(*) from T").fetchone()[0] == len(rows)
            c.close()
            return elapsed
        out.append(("zibex %s executemany" % mode, min(ours() for _ in range(max(1, b.runs)))))
    return out


def updates(b):
    """UPDATE of 20,000 rows by the indexed key, one statement per row through executemany."""
    count = min(b.rows, 1000 if b.quick else 20000)
    params = [(i % 1000 + 1, k) for i, k in enumerate(_lookup_keys(b) * 2)][:count]
    sql = "update T set QTY = ? where ID = ?"
    n = b.native()
    out = [("sqlite3 executemany", _best(lambda: n.executemany(sql, params), b.runs), True)]
    n.commit()
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        out.append(("zibex %s executemany" % mode, _best(lambda: cur.executemany(sql, params), b.runs)))
        c.close()
    return out


def _native_file(b, name, mode):
    """A file database with the sample rows and an index on ID, opened with the locking that matches
    a connect mode: Shared the default locking, Exclusive locking_mode=exclusive, Unsafe nolock=1."""
    path = os.path.join(b.root, "%s-%s.sqlite" % (name, mode))
    if os.path.exists(path):
        os.remove(path)
    n = sqlite3.connect(path)
    b.native().backup(n)
    n.close()
    uri = "file:%s%s" % (path, "?nolock=1" if mode == "Unsafe" else "")
    n = sqlite3.connect(uri, uri=True)
    if mode == "Exclusive":
        n.execute("pragma locking_mode = exclusive")
    return n


def _read_bytes():
    """Bytes this process has read through read system calls so far (0 where /proc is missing)."""
    try:
        with open("/proc/self/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def writes_per_execute(b):
    """INSERT and UPDATE by the indexed key, one execute() per row, in a transaction (autocommit off,
    commit at the end), per connect mode beside sqlite3 on a file under the matching locking."""
    count = min(b.rows, 200 if b.quick else 2000)
    rows = [(b.rows + i + 1,) + r[1:] for i, r in enumerate(b.data[:count])]
    keys = _lookup_keys(b)[:count]
    out = []
    for mode in MODES:
        for form in ("INSERT", "UPDATE"):
            def native():
                n = _native_file(b, "per-execute", mode)
                cur = n.cursor()
                start = _clock()
                if form == "INSERT":
                    for r in b.native_rows(rows):
                        cur.execute("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)", r)
                else:
                    for i, k in enumerate(keys):
                        cur.execute("update T set QTY = ? where ID = ?", (i, k))
                n.commit()
                elapsed = _clock() - start
                n.close()
                return elapsed

            def ours():
                folder = b.copy_folder("VisualFoxPro", "per-execute")
                c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s;Autocommit=False" % (folder, mode))
                cur = c.cursor()
                start = _clock()
                if form == "INSERT":
                    for r in rows:
                        cur.execute("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)", r)
                else:
                    for i, k in enumerate(keys):
                        cur.execute("update T set QTY = ? where ID = ?", (i, k))
                c.commit()
                elapsed = _clock() - start
                assert cur.execute("select count(*) from T").fetchone()[0] == b.rows + (count if form == "INSERT" else 0)
                c.close()
                return elapsed

            runs = max(1, b.runs)
            out.append(("sqlite3 %s %s" % (mode, form), min(native() for _ in range(runs)) / count, True))
            out.append(("zibex %s %s" % (mode, form), min(ours() for _ in range(runs)) / count))
    return out


def new_table_inserts(b):
    """3,000 INSERTs, one execute() per row in a transaction (autocommit off, commit at the end), into
    a new table with a tag on ID, per connect mode beside sqlite3 on a new file with an index on ID
    under the matching locking."""
    rows = b.data[:min(b.rows, 300 if b.quick else 3000)]
    sql = "insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)"
    out = []
    for mode in MODES:
        def native():
            path = os.path.join(b.root, "new-table-%s.sqlite" % mode)
            if os.path.exists(path):
                os.remove(path)
            n = sqlite3.connect("file:%s%s" % (path, "?nolock=1" if mode == "Unsafe" else ""), uri=True)
            if mode == "Exclusive":
                n.execute("pragma locking_mode = exclusive")
            n.execute(b.NATIVE_TABLE)
            n.execute("create index T_ID on T (ID)")
            n.commit()
            cur = n.cursor()
            values = b.native_rows(rows)
            start = _clock()
            for r in values:
                cur.execute(sql, r)
            n.commit()
            elapsed = _clock() - start
            n.close()
            return elapsed

        def ours():
            folder = os.path.join(b.root, "new-table")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s;Autocommit=False" % (folder, mode))
            cur = c.cursor()
            cur.execute(b.dbf_table())
            cur.execute("create index ID on T (ID)")
            c.commit()
            start = _clock()
            for r in rows:
                cur.execute(sql, r)
            c.commit()
            elapsed = _clock() - start
            assert cur.execute("select count(*) from T").fetchone()[0] == len(rows)
            c.close()
            return elapsed

        runs = max(1, b.runs)
        out.append(("sqlite3 %s" % mode, min(native() for _ in range(runs)) / len(rows), True))
        out.append(("zibex %s" % mode, min(ours() for _ in range(runs)) / len(rows)))
    return out


def consecutive_lookups(b):
    """Point lookups by the tag on ID with consecutive keys, one statement each, per connect mode
    beside sqlite3 on a file under the matching locking; the label gives the bytes read per lookup."""
    count = min(b.rows, 1000 if b.quick else 10000)
    first = b.rows // 3
    keys = list(range(first, first + count))
    sql = "select * from T where ID = ?"
    out = []
    for mode in MODES:
        n = _native_file(b, "consecutive", mode)
        ncur = n.cursor()
        out.append(("sqlite3 %s" % mode, _best(lambda: [ncur.execute(sql, (k,)).fetchone() for k in keys], b.runs),
                    True))
        n.close()
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        assert cur.execute(sql, (keys[0],)).fetchone()[0] == keys[0]
        before = _read_bytes()
        for k in keys:
            cur.execute(sql, (k,)).fetchone()
        per_lookup = (_read_bytes() - before) // count
        out.append(("zibex %s (%d B read each)" % (mode, per_lookup),
                    _best(lambda: [cur.execute(sql, (k,)).fetchone() for k in keys], b.runs)))
        c.close()
    return out


def numeric_where(b):
    """count(*) and sum with a WHERE on an N(10,2) field without a tag (a scan), 10 statements, per
    connect mode beside sqlite3 in memory."""
    sql = "select count(*), sum(QTY) from T where AMOUNT > ?"
    limit = (500.25,)
    ncur = b.native().cursor()
    expected = ncur.execute(sql, limit).fetchone()
    out = [("sqlite3 x10", _best(lambda: [ncur.execute(sql, limit).fetchone() for _ in range(10)], b.runs), True)]
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        assert cur.execute(sql, limit).fetchone() == expected
        out.append(("zibex %s x10" % mode, _best(lambda: [cur.execute(sql, limit).fetchone() for _ in range(10)],
                                                 b.runs)))
        c.close()
    return out


def _dbf_package_scan(path):
    import dbf
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        return [tuple(r) for r in table]
    finally:
        table.close()


def select_all(b):
    """SELECT * fetchall of the sample rows: dates as date/datetime and memo as text on our side; sqlite3
    with dates as text and with PARSE_DECLTYPES; dbfread and the dbf package reading the same file."""
    ncur = b.native().cursor()
    sql = "select * from T"
    out = [("sqlite3 (dates as text)", _best(lambda: ncur.execute(sql).fetchall(), b.runs), True)]
    decl = b.native(parse_types=True).cursor()
    assert isinstance(decl.execute(sql).fetchone()[5], datetime.date)
    out.append(("sqlite3 PARSE_DECLTYPES", _best(lambda: decl.execute(sql).fetchall(), b.runs)))
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        assert len(cur.execute(sql).fetchall()) == b.rows
        out.append(("zibex %s" % mode, _best(lambda: cur.execute(sql).fetchall(), b.runs)))
        c.close()
    path = os.path.join(b.folder(), "T.DBF")
    try:
        import dbfread
        assert len(list(dbfread.DBF(path))) == b.rows
        out.append(("dbfread", _best(lambda: [tuple(r.values()) for r in dbfread.DBF(path)], 1)))
    except ImportError:
        pass
    try:
        out.append(("dbf package", _best(lambda: _dbf_package_scan(path), 1)))
    except ImportError:
        pass
    return out


def count_rows(b):
    """SELECT count(*) of the sample rows, and with a WHERE of 1,000 rows that the tag on ID answers,
    10 statements each."""
    out = []
    width = 1000
    for form, sql, params in (("", "select count(*) from T", ()),
                              (" ID BETWEEN", "select count(*) from T where ID between ? and ?",
                               (b.rows // 3, b.rows // 3 + width - 1))):
        ncur = b.native().cursor()
        expected = ncur.execute(sql, params).fetchone()[0]
        assert expected == (b.rows if not params else min(width, b.rows))
        out.append(("sqlite3%s x10" % form, _best(lambda: [ncur.execute(sql, params).fetchone() for _ in range(10)],
                                                   b.runs), True))
        for mode in MODES:
            c = b.connect(b.folder(), mode)
            cur = c.cursor()
            assert cur.execute(sql, params).fetchone()[0] == expected
            out.append(("zibex %s%s x10" % (mode, form),
                        _best(lambda: [cur.execute(sql, params).fetchone() for _ in range(10)], b.runs)))
            c.close()
    # The first count of a connection reads every deletion flag; the ones after it, on files that
    # did not change, only what was appended since.
    def first_counts():
        elapsed = 0.0
        for _ in range(10):
            c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;DisablePooling=True" % b.folder())
            cur = c.cursor()
            start = _clock()
            assert cur.execute("select count(*) from T").fetchone()[0] == b.rows
            elapsed += _clock() - start
            c.close()
        return elapsed
    out.append(("sqlite3 x10", out[0][1], True))
    out.append(("zibex Shared first count x10", min(first_counts() for _ in range(max(1, b.runs)))))
    return out


def unindexed(b):
    """SUM over a WHERE on an unindexed field: the other modes beside shared mode."""
    sql = "select sum(AMOUNT), count(*) from T where QTY < 500"
    out = [("sqlite3", _best(lambda: b.native().execute(sql).fetchone(), b.runs))]
    expected = b.native().execute(sql).fetchone()[1]
    for mode in MODES:
        c = b.connect(b.folder(), mode)
        cur = c.cursor()
        assert cur.execute(sql).fetchone()[1] == expected
        out.append(("zibex %s" % mode, _best(lambda: cur.execute(sql).fetchone(), b.runs), mode == "Shared"))
        c.close()
    return out


def scan_memo(b):
    """Full scans of (ID, NAME, DAY) with and without a memo column filled on one row in ten."""
    n = b.rows
    base = datetime.date(2000, 1, 1)
    rows = [(i, "name %d" % i, base + datetime.timedelta(days=i % 9000), "memo of row %d" % i if i % 10 == 0 else None)
            for i in range(1, n + 1)]
    folder = os.path.join(b.root, "scan-memo")
    os.makedirs(folder)
    c = b.connect(folder)
    cur = c.cursor()
    cur.execute("create table plain (ID int, NAME char(20), DAY date)")
    cur.execute("create table memo (ID int, NAME char(20), DAY date, NOTE memo)")
    cur.executemany("insert into plain values (?, ?, ?)", [r[:3] for r in rows])
    cur.executemany("insert into memo values (?, ?, ?, ?)", rows)
    c.close()
    native = sqlite3.connect(":memory:")
    native.execute("create table plain (ID integer, NAME text, DAY date)")
    native.execute("create table memo (ID integer, NAME text, DAY date, NOTE text)")
    native.executemany("insert into plain values (?, ?, ?)", [(r[0], r[1], str(r[2])) for r in rows])
    native.executemany("insert into memo values (?, ?, ?, ?)", [(r[0], r[1], str(r[2]), r[3]) for r in rows])
    out = []
    for table in ("plain", "memo"):
        sql = "select * from %s" % table
        ncur = native.cursor()
        out.append(("sqlite3 %s" % table, _best(lambda: ncur.execute(sql).fetchall(), b.runs), True))
        for mode in ("Shared", "Exclusive"):
            c = b.connect(folder, mode)
            cur = c.cursor()
            assert len(cur.execute(sql).fetchall()) == n
            out.append(("zibex %s %s" % (table, mode), _best(lambda: cur.execute(sql).fetchall(), b.runs)))
            c.close()
    native.close()
    return out


def _delete_statements(cursor, count, step):
    start = _clock()
    for k in range(count):
        cursor.execute("delete from t where id = ?", (k * step + 1,))
    return (_clock() - start) / count


def delete_per_row(b):
    """DELETE of 100 single rows spread over a table with tags, at three table sizes (seconds per row):
    the cost per row must not grow with the table."""
    out = []
    deleted = 100
    for size in ((200, 2000, 20000) if b.quick else (2000, 20000, 200000)):
        step = size // deleted
        rows = [(i, "name %d" % i, i % 97) for i in range(1, size + 1)]
        folder = os.path.join(b.root, "delete-%d" % size)
        os.makedirs(folder)
        lite = sqlite3.connect(os.path.join(folder, "t.sqlite"), isolation_level=None)
        lite.execute("pragma synchronous = off")
        lite.execute("create table t (ID INTEGER, NAME TEXT, K INTEGER)")
        lite.execute("begin")
        lite.executemany("insert into t values (?, ?, ?)", rows)
        lite.execute("commit")
        lite.execute("create index ID on t (ID)")
        lite.execute("create index K on t (K)")
        out.append(("sqlite3 %d rows" % size, _delete_statements(lite.cursor(), deleted, step), True))
        lite.close()
        c = b.connect(folder)
        cur = c.cursor()
        cur.execute("create table t (ID INTEGER, NAME CHAR(20), K INTEGER)")
        cur.executemany("insert into t values (?, ?, ?)", rows)
        cur.execute("create index ID on t (ID)")
        cur.execute("create index K on t (K)")
        out.append(("zibex %d rows" % size, _delete_statements(cur, deleted, step)))
        c.close()
    return out


def many_tables(b):
    """A row-id lookup in a folder of 1,000 tables whose files have lower-case extensions (.dbf, .fpt,
    .cdx), 1,000 statements."""
    count = 100 if b.quick else 1000
    folder = os.path.join(b.root, "many")
    os.makedirs(folder)
    c = b.connect(folder)
    cur = c.cursor()
    cur.execute("create table t00001 (ID int, NAME char(20), NOTE memo)")
    cur.execute("insert into t00001 values (1, 'one', 'memo')")
    cur.execute("create index ID on t00001 (ID)")
    c.close()
    for name in os.listdir(folder):
        stem, ext = os.path.splitext(name)
        os.rename(os.path.join(folder, name), os.path.join(folder, stem.lower() + ext.lower()))
    for i in range(2, count + 1):
        for ext in (".dbf", ".fpt", ".cdx"):
            shutil.copyfile(os.path.join(folder, "t00001" + ext), os.path.join(folder, "t%05d%s" % (i, ext)))
    sql = "select * from t00001 where rowid = 1"
    lite = sqlite3.connect(":memory:")
    for i in range(1, count + 1):
        lite.execute("create table t%05d (ID integer, NAME text, NOTE text)" % i)
    lite.execute("insert into t00001 values (1, 'one', 'memo')")
    ncur = lite.cursor()
    out = [("sqlite3 x1000", _best(lambda: [ncur.execute(sql).fetchone() for _ in range(1000)], b.runs), True)]
    c = b.connect(folder)
    cur = c.cursor()
    assert cur.execute(sql).fetchone()[0] == 1
    out.append(("zibex Shared x1000", _best(lambda: [cur.execute(sql).fetchone() for _ in range(1000)], b.runs)))
    c.close()
    lite.close()
    return out


ROWS = [
    (import_time, "import time (fresh interpreters)"),
    (tag_ranges, "1,000 ranges of 100 rows by a tag (ID BETWEEN ? AND ?, ID >= ? AND ID <= ?)"),
    (rowid_ranges, "1,000 row-id ranges of 100 rows (rowid BETWEEN ? AND ?, rowid > ? LIMIT 100)"),
    (point_lookups, "10,000 point lookups (by the tag on ID, by row id)"),
    (cursor_lookups, "10,000 lookups with fetchall: one cursor, a new cursor each, select 1 on a new cursor"),
    (inserts, "100,000 INSERTs with a CDX tag through executemany"),
    (updates, "UPDATE of 20,000 rows by an indexed key"),
    (writes_per_execute, "INSERT and UPDATE by key, one execute() per row in a transaction (seconds per row)"),
    (new_table_inserts, "INSERT, one execute() per row in a transaction, into a new table with a tag (seconds per row)"),
    (consecutive_lookups, "10,000 point lookups by the tag on ID with consecutive keys"),
    (numeric_where, "count(*) and sum with a WHERE on an N(10,2) field without a tag, 10 statements"),
    (create_index, "CREATE INDEX on the sample rows (integer ID / C(20) NAME)"),
    (pack, "PACK of the sample rows with a CDX, one row in ten deleted (sqlite3: VACUUM)"),
    (select_all, "SELECT * fetchall of the sample rows"),
    (count_rows, "SELECT count(*), and with a WHERE the tag answers"),
    (unindexed, "SUM / WHERE on an unindexed field (reference: shared mode)"),
    (scan_memo, "full scan with and without a memo column (one row in ten filled)"),
    (delete_per_row, "DELETE of single rows from a tagged table at three sizes (seconds per row)"),
    (many_tables, "row-id lookup in a folder of 1,000 tables with lower-case extensions"),
    (connect_tables, "connect + one query in folders of 10 to 5,000 tables"),
]


class Bench:
    """The sample table T (about eight fields and a memo on one row in ten) with a tag on ID per
    format, and the same rows in an in-memory sqlite3 database."""

    NATIVE_TABLE = ("create table T (ID integer, NAME text, ADDRESS text, AMOUNT real, QTY integer, "
                    "DAY date, STAMP timestamp, FLAG integer, NOTE text)")

    def __init__(self, rows, runs, quick):
        self.rows, self.runs, self.quick = rows, runs, quick
        self.root = tempfile.mkdtemp(prefix="zibex-speed-")
        self._folders, self._native = {}, {}
        base = datetime.datetime(2000, 1, 1, 8, 30, 0)
        self.data = [(i, "name %d" % i, "street %d, town %d" % (i % 977, i % 89), (i * 37 % 100000) / 100.0,
                      i % 1000, (base + datetime.timedelta(minutes=i * 7)).date(),
                      base + datetime.timedelta(minutes=i * 7), i % 3 == 0,
                      ("memo text of row %d " % i) * 3 if i % 10 == 0 else None) for i in range(1, rows + 1)]

    def connect(self, folder, mode="Shared", fmt="VisualFoxPro"):
        return zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=%s" % (folder, fmt, mode))

    def dbf_table(self, fmt="VisualFoxPro"):
        return ("create table T (ID int, NAME char(20), ADDRESS char(40), AMOUNT numeric(10,2), QTY int, "
                "DAY date, STAMP %s, FLAG logical, NOTE memo)" % ("datetime" if fmt == "VisualFoxPro" else "timestamp"))

    def folder(self, fmt="VisualFoxPro"):
        if fmt not in self._folders:
            path = os.path.join(self.root, "data-" + fmt)
            os.makedirs(path)
            c = self.connect(path, "Shared", fmt)
            cur = c.cursor()
            cur.execute(self.dbf_table(fmt))
            cur.executemany("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)", self.data)
            cur.execute("create index ID on T (ID)")
            c.close()
            self._folders[fmt] = path
        return self._folders[fmt]

    def copy_folder(self, fmt, name):
        path = os.path.join(self.root, name)
        shutil.rmtree(path, ignore_errors=True)
        shutil.copytree(self.folder(fmt), path)
        return path

    @staticmethod
    def native_rows(rows):
        return [tuple(str(v) if hasattr(v, "isoformat") else v for v in r) for r in rows]

    def native(self, parse_types=False):
        if parse_types not in self._native:
            n = sqlite3.connect(":memory:", detect_types=sqlite3.PARSE_DECLTYPES if parse_types else 0)
            n.execute(self.NATIVE_TABLE)
            n.executemany("insert into T values (?, ?, ?, ?, ?, ?, ?, ?, ?)", self.native_rows(self.data))
            n.execute("create index T_ID on T (ID)")
            n.commit()
            self._native[parse_types] = n
        return self._native[parse_types]

    def close(self):
        for n in self._native.values():
            n.close()
        shutil.rmtree(self.root, ignore_errors=True)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true", help="small sizes, one run")
    p.add_argument("--rows", type=int, help="rows of the sample table (200,000; --quick 2,000)")
    p.add_argument("--runs", type=int, help="best of this many runs (5; --quick 1)")
    p.add_argument("--cpu", action="store_true", help="time CPU use of this process instead of wall time")
    p.add_argument("names", nargs="*", help="run only rows whose function name holds one of these")
    args = p.parse_args(argv)
    global _clock
    if args.cpu:
        _clock = time.process_time
    b = Bench(args.rows or (2000 if args.quick else 200000), args.runs or (1 if args.quick else 5), args.quick)
    print("zibex %s, sqlite %s; %d rows, best of %d, %s time" % (
        getattr(zibex, "version", "?"), sqlite3.sqlite_version, b.rows, b.runs, "CPU" if args.cpu else "wall"))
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
                print("  %-34s %12.6f s  %7.2fx" % (label, seconds, seconds / ref if ref else float("nan")))
            sys.stdout.flush()
    finally:
        b.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
