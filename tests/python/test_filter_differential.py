"""WHERE terms on DBF columns against Python's sqlite3: a term SQLite hands to the table is
pre-filtered there (by a scan, an index tag or a local index); the rows that come out must be the
rows SQLite's own comparison keeps.

For each dialect, a table holding every kind of column the dialect has, and a copy of it in
sqlite3 with the same declared column types and the same values as SQLite sees them. Every column
is then compared with parameters of every Python type under every operator, through a scan, index
tags and a local index; the two sides must return the same record numbers. Then every column is
compared with the columns of another table (texts that read as numbers or not, numbers) and of an
attached SQLite database, in joins of either order and in IN subqueries: a value of another
column is compared under the affinity the two columns give (a text meeting a number column reads
as a number), which the table never learns from SQLite."""
import datetime
import sqlite3

import pytest

import zibex
from test_dbf_values import patch_field

# Column definitions and values per dialect: name, type, one value per row. Each dialect's tagged
# copy has a tag on every column its index file can order.
D = datetime.date
DT = datetime.datetime
DATES = [D(2000, 1, 1), D(1999, 12, 31), D(2000, 1, 2), D(2000, 10, 1), None, D(2000, 1, 1), D(1900, 1, 1),
         D(2000, 1, 1)]
TEXTS = ["abc", "ABC", "", "7", "2000-01-01", " x", "12", None]
NUMBERS = [0, 2.68, -0.5, 7.13, 12, None, -3, 7]
INTEGERS = [0, 1, -3, 12, 7, None, 5, 2]
LOGICALS = [True, False, None, True, False, True, False, True]
MEMOS = ["abc", "123", "", None, "2000-01-01", "ABC", "zz", "7"]
TIMES = [DT(2000, 1, 1), DT(2000, 1, 1, 12), DT(2000, 1, 1, 12, 0, 0, 500000), None, DT(1999, 12, 31, 23, 59, 59),
         DT(2000, 1, 2), DT(2000, 1, 1, 12), DT(1900, 1, 1, 6)]
DOUBLES = [2.5, -0.0, 1e300, None, 0.0, -2.5, 7.0, 2.68]
MONEY = [1.5, 381283882213.8165, -922337203685.4775, 0, None, 9331286246343.906, 7.125, -1]
BYTES = [b"ab", b"", b"\x00\x01", None, b"abc", b"\xff", b"ab", b"a"]

COLUMNS = {
    "dBaseIII": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("k", "NUMERIC(5)", INTEGERS),
                 ("d", "DATE", DATES), ("l", "LOGICAL", LOGICALS), ("m", "MEMO", MEMOS)],
    "dBaseIV": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("k", "NUMERIC(5)", INTEGERS),
                ("f", "FLOAT(8,2)", NUMBERS), ("d", "DATE", DATES), ("l", "LOGICAL", LOGICALS), ("m", "MEMO", MEMOS)],
    "dBaseVII": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("d", "DATE", DATES),
                 ("ts", "TIMESTAMP", TIMES), ("i", "INTEGER", INTEGERS), ("o", "DOUBLE", DOUBLES),
                 ("l", "LOGICAL", LOGICALS), ("m", "MEMO", MEMOS), ("b", "BINARY", BYTES)],
    "FoxPro2": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("k", "NUMERIC(5)", INTEGERS),
                ("d", "DATE", DATES), ("l", "LOGICAL", LOGICALS), ("m", "MEMO", MEMOS)],
    "VisualFoxPro": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("f", "FLOAT(8,2)", NUMBERS),
                     ("d", "DATE", DATES), ("t", "DATETIME", TIMES), ("l", "LOGICAL", LOGICALS),
                     ("m", "MEMO", MEMOS), ("y", "CURRENCY", MONEY), ("b", "DOUBLE", DOUBLES),
                     ("i", "INTEGER", INTEGERS), ("v", "VARCHAR(10)", TEXTS), ("q", "VARBINARY(10)", BYTES),
                     ("w", "BLOB", BYTES)],
    "Clipper": [("c", "CHAR(10)", TEXTS), ("n", "NUMERIC(7,2)", NUMBERS), ("d", "DATE", DATES),
                ("l", "LOGICAL", LOGICALS), ("m", "MEMO", MEMOS)],
}

PARAMS = [0, 1, -1, 7, 12, 2 ** 53 + 1, -2 ** 62, 2.5, 2.68, -0.0, 7.125, 1e300, 381283882213.8165,
          "2000-01-01", "2000-1-1", "2000-01-01T00:00", "2000-01-01 12:00:00", "2000-01-01 00:00:00", "garbage",
          "", "abc", "ABC", "12", " 7 ", "1e1", "7.0",
          D(2000, 1, 1), D(1999, 12, 31), DT(2000, 1, 1, 12), DT(2000, 1, 1), DT(2000, 1, 1, 12, 0, 0, 500000),
          True, False, None, b"", b"abc", b"\x00\x01"]
NUMERIC = {"integer": "number", "real": "number"}
OPERATORS = ["=", "<>", "<", "<=", ">", ">=", "IS", "IS NOT"]


def build(folder, dialect, tagged, table="t", columns=None):
    columns = columns or COLUMNS[dialect]
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table %s (%s)" % (table, ", ".join("%s %s" % (name, kind) for name, kind, _ in columns)))
    names = [name for name, _, _ in columns]
    rows = list(zip(*[values for _, _, values in columns]))
    for row in rows:
        cur.execute("insert into %s (%s) values (%s)" % (table, ", ".join(names), ", ".join("?" * len(names))), row)
    tags = []
    if tagged:
        for name in names:
            try:
                cur.execute("create index %s_%s on %s (%s)" % (table, name, table, name))
                tags.append(name)
            except zibex.Error:
                pass  # a column the index file cannot order
    c.close()
    return names, tags


def reference(folder, dialect, names, table="t", ref=None):
    """A sqlite3 table with the declared types of the DBF table and the values SQLite reads from it."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("select count(*) from %s" % table)
    cur.execute("pragma table_info(%s)" % table)
    declared = [(row[1], row[2]) for row in cur.fetchall()]
    cur.execute("select rowid, %s from %s" % (", ".join("quote(%s), typeof(%s)" % (n, n) for n in names), table))
    rows = cur.fetchall()
    c.close()
    ref = ref or sqlite3.connect(":memory:")
    ref.execute("create table %s (%s)" % (table, ", ".join('"%s" %s' % (name, kind) for name, kind in declared)))
    for row in rows:
        literals = [row[1 + 2 * i] for i in range(len(names))]
        ref.execute("insert into %s (rowid, %s) values (%d, %s)" % (table, ", ".join(names), row[0],
                                                                    ", ".join(literals)))
        # The copy holds the same values: the declared types changed none on the way in (a whole
        # REAL stored as INTEGER compares the same).
        stored = ref.execute("select %s from %s where rowid = %d" % (", ".join("typeof(%s)" % n for n in names),
                                                                     table, row[0])).fetchone()
        assert [NUMERIC.get(k, k) for k in stored] == [NUMERIC.get(row[2 + 2 * i], row[2 + 2 * i])
                                                      for i in range(len(names))], (row, declared)
    return ref


def connect_roads(plain, tagged, dialect):
    """A connection for each road a term takes: a scan and a local index of the plain folder, the
    tags of the tagged one."""
    return {"scan": zibex.connect("Database=%s;DBFFormat=%s" % (plain, dialect)),
            "local index": zibex.connect("Database=%s;DBFFormat=%s;IndexOnReading=Local" % (plain, dialect)),
            "tags": zibex.connect("Database=%s;DBFFormat=%s" % (tagged, dialect))}


def sqlite_operand(cur, ref, param):
    """The parameter as SQLite receives it from zibex (dates as text, True as 1, ...), for sqlite3."""
    cur.execute("select quote(?)", (param,))
    return ref.execute("select " + cur.fetchone()[0]).fetchone()[0]


@pytest.mark.parametrize("dialect", sorted(COLUMNS))
def test_terms_keep_the_rows_sqlite_keeps(tmp_path, dialect):
    plain, tagged = tmp_path / "plain", tmp_path / "tagged"
    plain.mkdir()
    tagged.mkdir()
    names, _ = build(plain, dialect, False)
    _, tags = build(tagged, dialect, True)
    if dialect in ("dBaseIV", "dBaseVII", "FoxPro2", "VisualFoxPro"):
        assert tags, "no column of %s took a tag" % dialect
    ref = reference(plain, dialect, names)
    roads = connect_roads(plain, tagged, dialect)
    cursors = {road: c.cursor() for road, c in roads.items()}
    operands = [sqlite_operand(cursors["scan"], ref, p) for p in PARAMS]
    failures = []
    for name in names:
        for param, operand in zip(PARAMS, operands):
            for op in OPERATORS:
                sql = "select rowid from t where %s %s ? order by rowid" % (name, op)
                want = [r[0] for r in ref.execute(sql, (operand,))]
                for road, cur in cursors.items():
                    cur.execute(sql, (param,))
                    got = [r[0] for r in cur.fetchall()]
                    if got != want:
                        failures.append("%s (%r) by %s: %s, sqlite3: %s" % (sql, param, road, got, want))
    for c in roads.values():
        c.close()
    assert not failures, "%d of the terms differ:\n%s" % (len(failures), "\n".join(failures[:40]))


# The other side of the joins: a table of texts that read as numbers in several spellings (or as
# dates, words, nothing) beside whole numbers, and an attached SQLite database whose columns are of
# each affinity (INTEGER, REAL, NUMERIC, TEXT, none).
OTHER_TEXTS = ["7", " 7", "07", "7.0", "+7", "-3", "12", "2.68", "0", "1", "-0.5", "1e1", "2000-01-01",
               "abc", "ABC", "", None, " x", "T", "10"]
OTHER_NUMBERS = [7, 12, -3, 0, 1, None, 10, 2, 5, 7, -3, 0, 1, 12, 3, 7, 0, 1, 2, None]
OTHER_COLUMNS = [("o", "CHAR(10)", OTHER_TEXTS), ("p", "NUMERIC(5)", OTHER_NUMBERS)]
ATTACHED = [(7, 7.0, 7, "7", "07"), (12, 2.68, "2.68", "12", 12), (-3, -0.5, -3, " 7", "abc"), (0, 0.0, 0, "0", 0),
            (1, 1.0, 1, "abc", "7.0"), (None, None, None, None, None), (10, 1e1, 10, "2000-01-01", 2.68)]
ATTACHED_COLUMNS = ["ai", "ar", "an", "at", "ax"]
JOIN_OPERATORS = ["=", "<>", "<", "<=", ">", ">="]


@pytest.mark.parametrize("dialect", sorted(COLUMNS))
def test_columns_of_other_tables_keep_the_rows_sqlite_keeps(tmp_path, dialect):
    plain, tagged = tmp_path / "plain", tmp_path / "tagged"
    plain.mkdir()
    tagged.mkdir()
    names, _ = build(plain, dialect, False)
    others, _ = build(plain, dialect, False, "u", OTHER_COLUMNS)
    build(tagged, dialect, True)
    build(tagged, dialect, True, "u", OTHER_COLUMNS)
    ref = reference(plain, dialect, names)
    reference(plain, dialect, others, "u", ref)
    attached = tmp_path / "x.db"
    lite = sqlite3.connect(str(attached))
    lite.execute("create table w (ai INTEGER, ar REAL, an NUMERIC, at TEXT, ax)")
    lite.executemany("insert into w values (?, ?, ?, ?, ?)", ATTACHED)
    lite.commit()
    lite.close()
    ref.execute("attach database ? as x", (str(attached),))
    roads = connect_roads(plain, tagged, dialect)
    cursors = {road: c.cursor() for road, c in roads.items()}
    for cur in cursors.values():
        cur.execute("attach database '%s' as x" % attached)
    queries = []
    sides = [("u", name) for name in others] + [("x.w", name) for name in ATTACHED_COLUMNS]
    for name in names:
        for table, other in sides:
            term = "t.%s %%s %s.%s" % (name, table, other)
            for op in JOIN_OPERATORS:
                # Either table inside the loop (CROSS JOIN keeps the order written).
                queries.append("select t.rowid, %s.rowid from t cross join %s where %s" % (table, table, term % op))
                queries.append("select t.rowid, %s.rowid from %s cross join t where %s" % (table, table, term % op))
            queries.append("select rowid from t where %s in (select %s from %s)" % (name, other, table))
            queries.append("select rowid from %s where %s in (select %s from t)" % (table, other, name))
    failures = []
    for sql in queries:
        want = sorted(ref.execute(sql).fetchall())
        for road, cur in cursors.items():
            got = sorted(cur.execute(sql).fetchall())
            if got != want:
                failures.append("%s by %s: %s, sqlite3: %s" % (sql, road, got, want))
    for c in roads.values():
        c.close()
    assert not failures, "%d of %d joins differ:\n%s" % (len(failures), len(queries) * len(roads),
                                                         "\n".join(failures[:40]))


# N fields of 20 digits holding whole numbers beyond 64 bits, which reach SQLite as text, joined
# with texts: SQLite compares the two as numbers (the N field's affinity), so that texts spelling
# the same number otherwise match too.
WIDE_NUMBERS = [b"99999999999999999999", b"-9223372036854775809", b"12345678901234567890"]
WIDE_PEERS = ["1e20", "99999999999999999999", "100000000000000000000", "2e20", "-9.3e18", "-9223372036854775809",
              "12345678901234567890", "1.2345678901234567e19", "5", "abc", ""]


def test_wide_numbers_of_other_tables_keep_the_rows_sqlite_keeps(tmp_path):
    dialect = "dBaseIV"
    plain, tagged = tmp_path / "plain", tmp_path / "tagged"
    for folder in (plain, tagged):
        folder.mkdir()
        build(folder, dialect, folder == tagged, "t", [("c", "CHAR(30)", WIDE_PEERS)])
        build(folder, dialect, False, "b", [("a", "NUMERIC(20)", [0] * len(WIDE_NUMBERS))])
        for r, digits in enumerate(WIDE_NUMBERS):
            patch_field(next(folder.glob("[bB].*")), r, 0, digits)
    ref = reference(plain, dialect, ["c"])
    c = zibex.connect("Database=%s;DBFFormat=%s" % (plain, dialect))
    declared = c.cursor().execute("pragma table_info(b)").fetchall()[0][2]
    assert c.cursor().execute("select typeof(a) from b").fetchall() == [("text",)] * len(WIDE_NUMBERS)
    c.close()
    # sqlite3 holds them as the doubles SQLite reads the texts as in a numeric comparison.
    ref.execute("create table b (a %s)" % declared)
    ref.executemany("insert into b (rowid, a) values (?, ?)",
                    [(r + 1, digits.decode()) for r, digits in enumerate(WIDE_NUMBERS)])
    roads = connect_roads(plain, tagged, dialect)
    failures = []
    kept = 0
    for op in JOIN_OPERATORS:
        for sql in ("select t.rowid, b.rowid from b cross join t where t.c %s b.a" % op,
                    "select t.rowid, b.rowid from t cross join b where t.c %s b.a" % op):
            want = sorted(ref.execute(sql).fetchall())
            kept += len(want)
            for road, conn in roads.items():
                got = sorted(conn.cursor().execute(sql).fetchall())
                if got != want:
                    failures.append("%s by %s: %s, sqlite3: %s" % (sql, road, got, want))
    for conn in roads.values():
        conn.close()
    assert kept > 0
    assert not failures, "\n".join(failures)
