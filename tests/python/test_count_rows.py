"""SELECT count(*) of a table, alone or with terms on its columns, answered from the deletion flags or
the table's search instead of SQLite's row loop: the same answer as SQLite reaching it row by row
(the same count written so that it is not taken apart: `count(*) + 0`) and as dbfread, in every
dialect, with deleted records, inside a transaction, and beside another process appending."""
import os
import subprocess
import sys

import dbfread
import pytest

import zibex

DIALECTS = ["dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro", "Clipper", "HiPerSix", "Codebase"]
# Tags on ID where the dialect keeps an index file.
INDEXED = {"dBaseIV", "dBaseVII", "FoxPro2", "VisualFoxPro", "Codebase"}

# Counts and the parameters each is run with.
QUERIES = [
    ("select count(*) from t", [()]),
    ("SELECT COUNT( * ) AS n FROM t", [()]),
    ("select count(*) from t where ID = ?", [(3,), (4,), ("5",), (5.0,), (5.5,), ("x",), (None,), (True,)]),
    ("select count(*) from t a where a.ID between ? and ?", [(2, 9), (9, 2), (0, 100), ("2", 7.5)]),
    ("select count(*) from t where ID >= ? and ID < ? and NAME = ?", [(1, 30, "n1"), (5, 6, "n0")]),
    ("select count(*) from t where NAME = ?", [("n2",), ("n2 ",), ("N2",), ("",), (3,)]),
    ("select count(*) from t where NAME > 'n3'", [()]),
    ("select count(*) from t where ID <= -1", [()]),
    ("select count(*) from t where K = ?", [(2,), (2.0,)]),  # a numeric with decimals: SQLite's own way
]


def connect(folder, fmt, **options):
    text = "Database=%s;DBFFormat=%s" % (folder, fmt)
    for key, value in options.items():
        text += ";%s=%s" % (key, value)
    return zibex.connect(text)


def make_table(folder, fmt, rows=25):
    c = connect(folder, fmt)
    cur = c.cursor()
    integer = "int" if fmt in ("VisualFoxPro",) else "numeric(6, 0)"
    cur.execute("create table t (ID %s, NAME char(6), K numeric(6, 2))" % integer)
    if fmt in INDEXED:
        cur.execute("create index ID on t (ID)")
        cur.execute("create index NAME on t (NAME)")
    cur.executemany("insert into t values (?, ?, ?)", [(i, "n%d" % (i % 4), i / 2) for i in range(1, rows + 1)])
    # Deleted records among them, the first and the last included.
    cur.execute("delete from t where ID in (1, 4, 7, 8, %d)" % rows)
    c.close()


def row_by_row(sql):
    """The same count in a form the module leaves to SQLite's row loop."""
    return sql.replace("count(*)", "count(*) + 0").replace("COUNT( * )", "COUNT( * ) + 0")


def check_counts(cur):
    for sql, sets in QUERIES:
        for params in sets:
            got = cur.execute(sql, params).fetchall()
            assert got == cur.execute(row_by_row(sql), params).fetchall(), (sql, params)


@pytest.mark.parametrize("fmt", DIALECTS)
def test_count_equals_the_rows_sqlite_reaches(tmp_path, fmt):
    make_table(tmp_path, fmt)
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    path = str(tmp_path / "t.DBF")
    data = open(path, "rb").read()
    count, header, length = int.from_bytes(data[4:8], "little"), int.from_bytes(data[8:10], "little"), \
        int.from_bytes(data[10:12], "little")
    live = sum(1 for i in range(count) if data[header + i * length] != ord("*"))
    assert live == 20
    if fmt != "dBaseVII":  # dbfread does not read its descriptors
        assert len(list(dbfread.DBF(path))) == live
    assert cur.execute("select count(*) from t").fetchall() == [(live,)]
    assert [d[0] for d in cur.description] == ["count(*)"]
    assert cur.execute("SELECT COUNT( * ) AS n FROM t").description[0][0] == "n"
    assert cur.execute("SELECT COUNT( * ) FROM t").description[0][0] == "COUNT( * )"
    check_counts(cur)
    # Again after this connection deletes and adds records, and after another connection does.
    cur.execute("delete from t where ID = 3")
    cur.execute("insert into t values (90, 'n1', 1)")
    assert cur.execute("select count(*) from t").fetchall() == [(live,)]
    other = connect(tmp_path, fmt)
    other.cursor().execute("delete from t where ID in (5, 6)")
    other.close()
    assert cur.execute("select count(*) from t").fetchall() == [(live - 2,)]
    check_counts(cur)
    c.close()


@pytest.mark.parametrize("mode", ["Shared", "Exclusive", "Unsafe"])
def test_count_inside_a_transaction(tmp_path, mode):
    make_table(tmp_path, "VisualFoxPro")
    c = connect(tmp_path, "VisualFoxPro", ConnectMode=mode, Autocommit=False)
    cur = c.cursor()
    assert cur.execute("select count(*) from t").fetchall() == [(20,)]
    cur.execute("delete from t where ID between 10 and 12")
    cur.executemany("insert into t values (?, 'new', 0)", [(i,) for i in range(100, 105)])
    cur.execute("update t set ID = 200 where ID = 2")
    # The statement's own changes, not yet committed, count.
    assert cur.execute("select count(*) from t").fetchall() == [(22,)]
    check_counts(cur)
    c.rollback()
    assert cur.execute("select count(*) from t").fetchall() == [(20,)]
    assert cur.execute("select count(*) from t where ID = 200").fetchall() == [(0,)]
    check_counts(cur)
    c.close()


def test_count_beside_a_process_appending(tmp_path):
    make_table(tmp_path, "VisualFoxPro", rows=0)
    appended = 600
    code = ("import zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro')\n"
            "cur = c.cursor()\n"
            "for i in range(1, %d):\n"
            "    while True:\n"
            "        try:\n"
            "            cur.execute('insert into t values (?, ?, 1)', (i, 'p'))\n"
            "            break\n"
            "        except zibex.OperationalError:\n"
            "            pass\n") % (tmp_path, appended + 1)
    writer = subprocess.Popen([sys.executable, "-c", code])
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    seen = []
    try:
        while writer.poll() is None or not seen or seen[-1] < appended:
            try:
                first = cur.execute("select count(*) from t").fetchone()[0]
                scan = cur.execute("select count(*) + 0 from t").fetchone()[0]
                last = cur.execute("select count(*) from t where ID >= ?", (1,)).fetchone()[0]
            except zibex.OperationalError:
                continue  # the writer holds the table for its statement
            # Appends only: each count lies between the ones before and after it.
            assert first <= scan <= last <= appended
            assert not seen or seen[-1] <= first
            seen.append(last)
    finally:
        writer.wait(timeout=120)
    assert writer.returncode == 0
    assert cur.execute("select count(*) from t").fetchall() == [(appended,)]
    assert len(set(seen)) > 1
    c.close()


def test_count_of_a_table_altered_after_the_statement_was_prepared(tmp_path):
    """A statement prepared while the column existed gives SQLite's answer once it is gone."""
    make_table(tmp_path, "VisualFoxPro")
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    sql = "select count(*) from t where NAME = ?"
    assert cur.execute(sql, ("n1",)).fetchall() == [(5,)]
    c.cursor().execute("alter table t drop column NAME")
    with pytest.raises(zibex.OperationalError, match="no such column: NAME"):
        cur.execute(sql, ("n1",))
    assert cur.execute("select count(*) from t").fetchall() == [(20,)]
    c.close()
