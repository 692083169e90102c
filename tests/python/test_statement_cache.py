"""The statements a connection keeps prepared for its cursors (CachedStatements): every answer with
the cache equals the answer without it, over random runs of queries, changes of rows, definitions
of this connection and writes and definitions of another connection in between."""
import os
import random
import shutil
import sqlite3

import pytest

import zibex

FORMATS = ("VisualFoxPro", "dBaseIV")


def connect(folder, fmt, cached=None):
    text = "Database=%s;DBFFormat=%s;DisablePooling=True" % (folder, fmt)
    if cached is not None:
        text += ";CachedStatements=%d" % cached
    return zibex.connect(text)


def make_tables(folder, fmt):
    c = connect(folder, fmt)
    cur = c.cursor()
    integer = "int" if fmt == "VisualFoxPro" else "numeric(6, 0)"
    cur.execute("create table t (ID %s, NAME char(8), QTY numeric(6, 1))" % integer)
    cur.execute("create index ID on t (ID)")
    cur.executemany("insert into t values (?, ?, ?)", [(i, "n%d" % (i % 7), i * 1.5) for i in range(1, 41)])
    cur.execute("create table u (ID %s, V char(4))" % integer)
    cur.executemany("insert into u values (?, ?)", [(i % 13, "v%d" % i) for i in range(30)])
    c.close()


def name(r):
    return "n%d" % r.randint(0, 8)


# Statements and makers of their parameters (None: no parameters).
QUERIES = [
    ("select ID, NAME, QTY from t where ID = ?", lambda r: (r.randint(-1, 60),)),
    ("select ID, NAME from t where ID between ? and ? order by ID", lambda r: (r.randint(0, 30), r.randint(10, 60))),
    ("select ID from t where ID >= ? and ID < ? order by ID", lambda r: (r.choice([5, 5.5, "7"]), r.randint(8, 50))),
    ("select count(*) from t", None),
    ("select count(*), sum(QTY) from t where QTY > ?", lambda r: (r.uniform(0, 50),)),
    ("select ID from t where NAME = ? order by ID", lambda r: (name(r),)),
    ("select t.ID, u.V from t join u on u.ID = t.ID order by t.ID, u.V", None),
    ("select * from u where ID < ? order by ID, V", lambda r: (r.randint(0, 14),)),
    ("select NAME || '!' from t where rowid = ?", lambda r: (r.randint(0, 45),)),
    ("select * from t order by ID desc limit 3", None),
    ("select ?, ?", lambda r: (r.choice([1, 2.5, "x", None, b"\x00b"]), r.randint(0, 9))),
    ("select * from v", None),
]
CHANGES = [
    ("insert into t (ID, NAME, QTY) values (?, ?, ?)", lambda r: (r.randint(0, 60), name(r), r.randint(0, 99) / 2)),
    ("update t set QTY = QTY + 1 where ID = ?", lambda r: (r.randint(0, 60),)),
    ("update t set NAME = ? where ID between ? and ?", lambda r: (name(r), r.randint(0, 30), r.randint(20, 60))),
    ("delete from t where ID = ?", lambda r: (r.randint(0, 60),)),
    ("insert into u values (?, ?)", lambda r: (r.randint(0, 14), "w%d" % r.randint(0, 9))),
    ("delete from u where ID = ?", lambda r: (r.randint(0, 14),)),
]
# Definitions either connection runs; a failure (an index already there, a table missing) is an
# answer like any other.
DEFINITIONS = [
    "create index NAME on t (NAME)",
    "drop index NAME on t",
    "create index QTY on t (QTY)",
    "drop index QTY on t",
    "create table v (A int, B char(3))",
    "drop table v",
    "pack t",
    "reindex t",
]
# Changes of columns, by either connection: the other's reach this one when its files are opened
# again.
COLUMN_CHANGES = [
    "alter table u add column W int",
    "alter table u drop column W",
]


def answer(cursor, sql, params, fetch=True):
    """What a statement gives: its description and rows, or its row count, or its error."""
    try:
        if params is None:
            cursor.execute(sql)
        else:
            cursor.execute(sql, params)
        if cursor.description is None:
            return ("count", cursor.rowcount)
        described = [(d[0], d[1]) for d in cursor.description]
        return ("rows", described, cursor.fetchall() if fetch else None)
    except zibex.Error as e:
        return ("error", type(e).__name__, str(e))


def run(folder, fmt, cached, seed, steps):
    """Answers of a random run of steps with the given cache size."""
    r = random.Random(seed)
    c = connect(folder, fmt, cached)
    other = connect(folder, fmt, 0)
    cursors = [c.cursor() for _ in range(3)]
    pending = [None] * 3  # a result left unfetched, fetched by a later step
    log = []
    try:
        for step in range(steps):
            k = r.randrange(3)
            roll = r.random()
            if roll < 0.40:
                sql, make = r.choice(QUERIES)
                if r.random() < 0.3:
                    cursors[k].close()
                    cursors[k] = c.cursor()
                    pending[k] = None
                got = answer(cursors[k], sql, make(r) if make else None, fetch=r.random() < 0.7)
                if got[0] == "rows" and got[2] is None:
                    pending[k] = len(log)
                log.append(got)
            elif roll < 0.50:
                if pending[k] is not None:
                    log.append(("late", pending[k], cursors[k].fetchall()))
                    pending[k] = None
            elif roll < 0.70:
                sql, make = r.choice(CHANGES)
                log.append(answer(cursors[k], sql, make(r)))
                pending[k] = None
            elif roll < 0.82:
                sql, make = r.choice(CHANGES)
                log.append(("other",) + answer(other.cursor(), sql, make(r)))
            elif roll < 0.88:
                log.append(answer(cursors[k], r.choice(DEFINITIONS + COLUMN_CHANGES), None))
                pending[k] = None
            elif roll < 0.93:
                log.append(("other",) + answer(other.cursor(), r.choice(DEFINITIONS + COLUMN_CHANGES), None))
            elif roll < 0.96:
                cursors[k].close()
                cursors[k] = c.cursor()
                pending[k] = None
            elif roll < 0.98:
                c.addtypecast("QTY", str) if r.random() < 0.5 else c.cleartypecast()
            else:
                c.cursor().execute("select * from t where ID = ?", (r.randint(0, 9),))  # dropped unfetched
    finally:
        other.close()
        c.close()
    return log


@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("seed", [1, 2])
def test_answers_equal_without_cache(tmp_path, fmt, seed):
    folder = str(tmp_path / "db")
    logs = {}
    for cached in (0, 1, None):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        make_tables(folder, fmt)
        logs[cached] = run(folder, fmt, cached, seed, 250)
    assert sum(1 for entry in logs[0] if entry[0] == "rows") > 50
    for cached in (1, None):
        for step, (want, got) in enumerate(zip(logs[0], logs[cached])):
            assert got == want, "step %d with CachedStatements=%s" % (step, cached)
        assert len(logs[cached]) == len(logs[0])


def test_cached_statement_follows_changed_columns(tmp_path):
    """A statement a cursor gave back is prepared again after this connection changed the
    columns of its table, and after a type cast changed what its columns give."""
    folder = str(tmp_path)
    make_tables(folder, "VisualFoxPro")
    c = connect(folder, "VisualFoxPro")
    sql = "select * from u where ID = 1 order by V"
    first = c.cursor().execute(sql)
    assert [d[0] for d in first.description] == ["ID", "V"]
    first.close()
    c.cursor().execute("alter table u add column W int")
    cur = c.cursor().execute(sql)
    assert [d[0] for d in cur.description] == ["ID", "V", "W"]
    assert cur.fetchall() == [(1, "v1", None), (1, "v14", None), (1, "v27", None)]
    cur.close()
    c.addtypecast("ID", str)
    assert c.cursor().execute(sql).fetchone() == ("1", "v1", None)
    c.close()


def test_cached_statement_follows_another_connections_alter(tmp_path):
    """Another connection's ALTER TABLE reaches this one at its next statement on the table, which
    declares the table again: a statement cached before is then prepared again."""
    folder = str(tmp_path)
    make_tables(folder, "VisualFoxPro")
    c = connect(folder, "VisualFoxPro")
    other = connect(folder, "VisualFoxPro", 0)
    sql = "select * from u where ID = 1 order by V"
    c.cursor().execute(sql).close()
    other.cursor().execute("alter table u add column W int")
    assert c.cursor().execute("select count(*) + 0 from u").fetchall() == [(30,)]
    cur = c.cursor().execute(sql)
    assert [d[0] for d in cur.description] == ["ID", "V", "W"]
    assert cur.fetchall() == [(1, "v1", None), (1, "v14", None), (1, "v27", None)]
    other.close()
    c.close()


# Another program's changes of the schema of an attached database between runs of one text: (the
# table before, its definition after, the row after). Reordered, added, dropped and retyped columns.
SCHEMA_CHANGES = [
    ("create table t (a INTEGER, b TEXT); insert into t values (1, 'x')",
     "drop table t; create table t (b TEXT, a INTEGER); insert into t values ('x', 1)"),
    ("create table t (a INTEGER, b TEXT); insert into t values (1, 'x')",
     "alter table t add column c REAL; update t set c = 2.5"),
    ("create table t (a INTEGER, b TEXT, c REAL); insert into t values (1, 'x', 2.5)",
     "alter table t drop column b; alter table t drop column c"),
    ("create table t (a INTEGER, b DATE); insert into t values (1, '2020-01-02')",
     "drop table t; create table t (a INTEGER, b TEXT); insert into t values (1, '2020-01-02 03:04:05')"),
    ("create table t (a INTEGER, b TEXT); insert into t values (1, 'x')",
     "alter table t rename column b to renamed"),
]


@pytest.mark.parametrize("before, after", SCHEMA_CHANGES, ids=["reordered", "added", "dropped", "retyped", "renamed"])
def test_statements_follow_another_programs_schema_change(tmp_path, before, after):
    """Beside Python's sqlite3, whose connection ran the same texts before the change: every run
    after another program changed an attached database's schema reads the columns of the new schema
    (names, order, types), by the cursor that ran the text, another cursor, and a text not run yet."""
    path = str(tmp_path / "x.db")
    writer = sqlite3.connect(path, isolation_level=None)
    writer.executescript(before)
    c = connect(str(tmp_path), "VisualFoxPro")
    c.cursor().execute("attach ? as x", [path])
    ref = sqlite3.connect(":memory:")
    ref.execute("attach ? as x", [path])
    ref.row_factory = sqlite3.Row
    texts = ["select * from x.t", "select * from x.t where 1"]
    same = c.cursor()
    same.rowtype = dict
    same.execute(texts[0]).fetchall()
    c.cursor().execute(texts[0]).fetchall()
    ref.execute(texts[0]).fetchall()
    writer.executescript(after)
    for text in texts + texts:
        want = ref.execute(text)
        want = ([d[0] for d in want.description], [dict(r) for r in want.fetchall()])
        other = c.cursor()
        other.rowtype = dict
        for cur in (same, other):
            rows = cur.execute(text).fetchall()
            assert ([d[0] for d in cur.description], rows) == want, text
    writer.close()
    ref.close()
    c.close()


def test_cursor_casts_stay_with_the_cursor(tmp_path):
    """A cursor's own type casts apply to its statements only: another cursor running the same
    text after it gets the plain values, and the cursor its cast values while others run the text."""
    folder = str(tmp_path)
    make_tables(folder, "VisualFoxPro")
    c = connect(folder, "VisualFoxPro")
    sql = "select ID from t where ID = 2"
    cast = c.cursor()
    cast.addtypecast("ID", str)
    assert cast.execute(sql).fetchall() == [("2",)]
    cast.close()
    plain = c.cursor()
    assert plain.execute(sql).fetchall() == [(2,)]
    again = c.cursor()
    again.addtypecast("ID", str)
    assert again.execute(sql).fetchall() == [("2",)]
    plain.close()
    assert again.execute(sql).fetchall() == [("2",)]
    again.cleartypecast()
    assert again.execute(sql).fetchall() == [(2,)]
    c.close()


@pytest.mark.parametrize("value", ["-1", "x", "1.5"])
def test_cache_size_must_be_a_count(tmp_path, value):
    with pytest.raises(zibex.OperationalError):
        zibex.connect("Database=%s;CachedStatements=%s" % (tmp_path, value))
