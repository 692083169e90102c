"""WHERE terms on DBF columns against Python's sqlite3: a term SQLite hands to the table is
pre-filtered there (by a scan, an index tag or a local index); the rows that come out must be the
rows SQLite's own comparison keeps.

For each dialect, a table holding every kind of column the dialect has, and a copy of it in
sqlite3 with the same declared column types and the same values as SQLite sees them. Every column
is then compared with parameters of every Python type under every operator, through a scan, index
tags and a local index; the two sides must return the same record numbers."""
import datetime
import sqlite3

import pytest

import zibex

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


def build(folder, dialect, tagged):
    columns = COLUMNS[dialect]
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (%s)" % ", ".join("%s %s" % (name, kind) for name, kind, _ in columns))
    names = [name for name, _, _ in columns]
    rows = list(zip(*[values for _, _, values in columns]))
    for row in rows:
        cur.execute("insert into t (%s) values (%s)" % (", ".join(names), ", ".join("?" * len(names))), row)
    tags = []
    if tagged:
        for name in names:
            try:
                cur.execute("create index %s_x on t (%s)" % (name, name))
                tags.append(name)
            except zibex.Error:
                pass  # a column the index file cannot order
    c.close()
    return names, tags


def reference(folder, dialect, names):
    """A sqlite3 table with the declared types of the DBF table and the values SQLite reads from it."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("select count(*) from t")
    cur.execute("pragma table_info(t)")
    declared = [(row[1], row[2]) for row in cur.fetchall()]
    cur.execute("select rowid, %s from t" % ", ".join("quote(%s), typeof(%s)" % (n, n) for n in names))
    rows = cur.fetchall()
    c.close()
    ref = sqlite3.connect(":memory:")
    ref.execute("create table t (%s)" % ", ".join('"%s" %s' % (name, kind) for name, kind in declared))
    for row in rows:
        literals = [row[1 + 2 * i] for i in range(len(names))]
        ref.execute("insert into t (rowid, %s) values (%d, %s)" % (", ".join(names), row[0], ", ".join(literals)))
        # The copy holds the same values: the declared types changed none on the way in (a whole
        # REAL stored as INTEGER compares the same).
        stored = ref.execute("select %s from t where rowid = %d" % (", ".join("typeof(%s)" % n for n in names),
                                                                    row[0])).fetchone()
        assert [NUMERIC.get(k, k) for k in stored] == [NUMERIC.get(row[2 + 2 * i], row[2 + 2 * i])
                                                      for i in range(len(names))], (row, declared)
    return ref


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
    roads = {"scan": zibex.connect("Database=%s;DBFFormat=%s" % (plain, dialect)),
             "local index": zibex.connect("Database=%s;DBFFormat=%s;IndexOnReading=Local" % (plain, dialect)),
             "tags": zibex.connect("Database=%s;DBFFormat=%s" % (tagged, dialect))}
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
