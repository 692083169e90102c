"""Sharing a table with other connections and processes between statements: what one changes is
seen by the other's next statement; between statements others may write and hold the table; a process killed between the rows of an executemany leaves a table that
opens, reads and takes writes again."""
import os
import signal
import struct
import subprocess
import sys
import time

import pytest

import zibex

MODES = ("Shared", "Unsafe")


def connect(folder, mode):
    return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))


def make_table(folder, rows=3, index=True):
    c = connect(folder, "Shared")
    cur = c.cursor()
    cur.execute("create table t (ID int, NAME char(10), NOTE memo)")
    if index:
        cur.execute("create index ID on t (ID)")
    cur.executemany("insert into t values (?, ?, ?)", [(i, "r%d" % i, "memo %d" % i) for i in range(1, rows + 1)])
    c.close()


def other_process(folder, mode, *statements):
    """Runs statements in a fresh interpreter; answers its exit code (1: a statement failed)."""
    code = ("import sys, zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s')\n"
            "try:\n"
            "    for s in sys.argv[1:]: c.cursor().execute(s)\n"
            "except zibex.Error as e:\n"
            "    sys.exit(1)\n") % (folder, mode)
    return subprocess.run([sys.executable, "-c", code, *statements]).returncode


# Each change made by another connection between two statements, and what the next statement of
# the first connection reads afterwards.
CHANGES = [
    ("rows appended", ["insert into t values (10, 'ten', 'memo ten')"],
     "select ID, NAME, NOTE from t where ID >= 3", [(3, "r3", "memo 3"), (10, "ten", "memo ten")]),
    ("a row changed through the index", ["update t set NAME = 'two', NOTE = 'new memo' where ID = 2"],
     "select NAME, NOTE from t where ID = 2", [("two", "new memo")]),
    ("a row deleted", ["delete from t where ID = 1"], "select count(*) from t", [(2,)]),
    ("the table packed", ["delete from t where ID = 1", "pack t"], "select rowid, ID from t where ID = 3", [(2, 3)]),
    ("a column added (the file replaced)", ["alter table t add column EXTRA int", "update t set EXTRA = ID * 2"],
     "select count(*), sum(ID) from t", [(3, 6)]),
    ("the index rebuilt", ["insert into t values (0, 'zero', NULL)", "reindex t"],
     "select NAME from t where ID = 0", [("zero",)]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name,statements,query,expected", CHANGES, ids=[c[0] for c in CHANGES])
def test_next_statement_sees_another_connections_change(tmp_path, mode, name, statements, query, expected):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    # A statement that read the table, its files kept between statements.
    assert cur.execute("select ID from t where ID = 3").fetchall() == [(3,)]
    assert cur.execute("select * from t").fetchall()
    other = connect(tmp_path, "Shared")
    for s in statements:
        other.cursor().execute(s)
    other.close()
    assert cur.execute(query).fetchall() == expected
    c.close()


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name,statements,query,expected", CHANGES, ids=[c[0] for c in CHANGES])
def test_reading_after_writing_sees_another_programs_change(tmp_path, mode, name, statements, query, expected):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    # The query prepared (a plan that looks at the table once), then a statement that wrote the table
    # (the same values again), then another program's change.
    cur.execute(query).fetchall()
    cur.execute("update t set NAME = 'r1', NOTE = 'memo 1' where ID = 1")
    assert other_process(tmp_path, "Shared", *statements) == 0
    assert cur.execute(query).fetchall() == expected
    c.close()


# Each change of another program between a statement that read and one that writes: the write goes
# into the table as the other program left it (no row, memo block or key of it written over).
WRITES_AFTER = [
    ("rows appended", ["insert into t values (10, 'ten', 'memo ten')"], [1, 2, 3, 10]),
    ("a memo grown", ["update t set NOTE = '%s' where ID = 2" % ("x" * 300)], [1, 2, 3]),
    ("the table packed", ["delete from t where ID = 1", "pack t"], [2, 3]),
    ("a column added (the file replaced)", ["alter table t add column EXTRA int"], [1, 2, 3]),
    ("the index rebuilt", ["insert into t values (0, 'zero', NULL)", "reindex t"], [0, 1, 2, 3]),
]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name,statements,ids", WRITES_AFTER, ids=[w[0] for w in WRITES_AFTER])
def test_writing_after_reading_sees_another_programs_change(tmp_path, mode, name, statements, ids):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    # A statement that wrote, one that read, another program's change, then one that writes.
    cur.execute("update t set NAME = 'r1' where ID = 1")
    assert cur.execute("select ID from t where ID = 3").fetchall() == [(3,)]
    assert other_process(tmp_path, "Shared", *statements) == 0
    cur.execute("insert into t (ID, NAME, NOTE) values (7, 'seven', 'memo 7')")
    cur.execute("update t set NAME = 'three' where ID = 3")
    ids = sorted(ids + [7])
    other = connect(tmp_path, "Shared")
    for conn in (c, other):
        q = conn.cursor()
        assert [r[0] for r in q.execute("select ID from t order by ID").fetchall()] == ids
        # Through the tag too, each row once.
        assert [q.execute("select count(*) from t where ID = ?", (i,)).fetchone()[0] for i in ids] == [1] * len(ids)
        assert q.execute("select NAME, NOTE from t where ID = 7").fetchall() == [("seven", "memo 7")]
        assert q.execute("select NAME from t where ID = 3").fetchall() == [("three",)]
        notes = dict(q.execute("select ID, NOTE from t").fetchall())
        assert notes.get(2) == ("x" * 300 if name == "a memo grown" else "memo 2")
    other.close()
    c.close()


@pytest.mark.parametrize("mode", MODES)
def test_prepared_lookups_see_rows_another_process_appends(tmp_path, mode):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    for i in range(1, 4):
        assert cur.execute("select NAME from t where ID = ?", (i,)).fetchone() == ("r%d" % i,)
    assert other_process(tmp_path, "Shared", "insert into t values (4, 'r4', 'memo 4')") == 0
    assert [cur.execute("select NAME from t where ID = ?", (i,)).fetchone() for i in range(1, 5)] == [
        ("r1",), ("r2",), ("r3",), ("r4",)]
    assert cur.execute("select NAME from t where rowid = 4").fetchall() == [("r4",)]
    c.close()


@pytest.mark.parametrize("mode", MODES)
def test_free_between_statements(tmp_path, mode):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    cur.execute("insert into t values (50, 'mine', NULL)")
    assert cur.execute("select count(*) from t").fetchall() == [(4,)]
    # Between statements every other program may write, and hold the table exclusively.
    assert other_process(tmp_path, "Shared", "insert into t values (101, 'y', NULL)") == 0
    assert other_process(tmp_path, "Exclusive", "insert into t values (102, 'z', NULL)") == 0
    rows = cur.execute("select ID from t where ID > 99").fetchall()
    assert rows == [(101,), (102,)]
    # An exclusive holder refuses the next statement, which works again once it lets go.
    holder = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % tmp_path)
    holder.cursor().execute("select count(*) from t").fetchall()
    with pytest.raises(zibex.Error):
        cur.execute("select count(*) from t").fetchall()
    holder.close()
    assert cur.execute("select count(*) from t").fetchall() == [(6,)]
    c.close()


@pytest.mark.parametrize("mode", MODES)
def test_free_after_a_plan_that_never_reads(tmp_path, mode):
    make_table(tmp_path)
    c = connect(tmp_path, mode)
    cur = c.cursor()
    # SQLite finds the WHERE false before it opens a cursor on t; planning opened the table, and
    # must let it go as the end of a scan does.
    assert cur.execute("select NAME from t where ID = 2 and ID <= 0").fetchall() == []
    assert other_process(tmp_path, "Exclusive", "insert into t values (102, 'z', NULL)") == 0
    assert cur.execute("select ID from t where ID > 99").fetchall() == [(102,)]
    c.close()


@pytest.mark.parametrize("mode", ("Shared", "Exclusive", "Unsafe"))
def test_killed_between_the_rows_of_an_executemany(tmp_path, mode):
    make_table(tmp_path, rows=1, index=False)
    path = os.path.join(tmp_path, "t.DBF")
    start = os.path.getsize(path)
    code = ("import sys, zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s')\n"
            "c.cursor().executemany('insert into t values (?, ?, NULL)', [(i, 'r%%d' %% i) for i in range(2, 2000000)])\n"
            ) % (tmp_path, mode)
    child = subprocess.Popen([sys.executable, "-c", code])
    try:
        deadline = time.monotonic() + 60
        while os.path.getsize(path) < start + 200 * 1000 and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait()
    assert child.returncode == -signal.SIGKILL
    data = open(path, "rb").read()
    header_length, record_length = struct.unpack("<HH", data[8:12])
    present = (len(data) - header_length) // record_length
    assert present > 1
    # The count on disk is never below the records written; the open cuts it to them.
    assert struct.unpack("<I", data[4:8])[0] >= present
    c = connect(tmp_path, "Shared")
    cur = c.cursor()
    count, last = cur.execute("select count(*), max(ID) from t").fetchone()
    assert (count, last) == (present, present)
    assert cur.execute("select sum(ID) from t").fetchone() == (present * (present + 1) // 2,)
    cur.execute("insert into t values (-1, 'after', NULL)")
    assert cur.execute("select rowid from t where ID = -1").fetchall() == [(present + 1,)]
    c.close()
    data = open(path, "rb").read()
    assert struct.unpack("<I", data[4:8])[0] == present + 1


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_killed_executemany_leaves_every_record_in_its_tag(tmp_path, fmt):
    """The appends of a statement reach the files in batches, the index pages before the records:
    killed at any point, every record the next open counts is found through the tag, and the tag
    takes the next appends."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, fmt))
    c.cursor().execute("create table t (ID numeric(9, 0), NAME char(12))")
    c.cursor().execute("create index ID on t (ID)")
    c.close()
    path = os.path.join(tmp_path, "t.DBF")
    code = ("import zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=%s')\n"
            "c.cursor().executemany('insert into t values (?, ?)', [(i, 'r%%d' %% i) for i in range(1, 3000000)])\n"
            ) % (tmp_path, fmt)
    child = subprocess.Popen([sys.executable, "-c", code])
    try:
        deadline = time.monotonic() + 60
        while os.path.getsize(path) < 3 * 1024 * 1024 and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait()
    assert child.returncode == -signal.SIGKILL
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, fmt))
    cur = c.cursor()
    present = cur.execute("select count(*) + 0 from t").fetchone()[0]
    assert present > 1000
    # Through the tag (a range and single keys) as by a scan.
    assert cur.execute("select count(*) from t where ID between ? and ?", (1, present)).fetchone() == (present,)
    assert cur.execute("select min(ID), max(ID) from t where ID >= 1").fetchone() == (1, present)
    for key in (1, present // 2, present - 1, present):
        assert cur.execute("select NAME from t where ID = ?", (key,)).fetchall() == [("r%d" % key,)]
    cur.execute("insert into t values (?, 'next')", (present + 1,))
    assert cur.execute("select rowid, NAME from t where ID = ?", (present + 1,)).fetchall() == [(present + 1, "next")]
    c.close()


@pytest.mark.parametrize("statement,columns", [("alter table t add column EXTRA int", ["ID", "NAME", "NOTE", "EXTRA"]),
                                               ("alter table t drop column NOTE", ["ID", "NAME"])])
def test_prepared_query_after_the_connections_own_alter(tmp_path, statement, columns):
    make_table(tmp_path, rows=2)
    c = connect(tmp_path, "Shared")
    query, other = c.cursor(), c.cursor()
    assert len(query.execute("select * from t").fetchall()) == 2
    other.execute(statement)
    # The same text again on the first cursor: prepared anew against the new columns.
    rows = query.execute("select * from t").fetchall()
    assert [d[0] for d in query.description] == columns
    assert [len(r) for r in rows] == [len(columns)] * 2
    c.close()


# The files a statement killed before its switch leaves beside t, and files that are not its.
LEFTOVERS = [".t.DBF.0123456789abcdef.tmp", ".t.DBF.0123456789abcdef.FPT", ".t.DBF.0123456789abcdef.CDX",
             "..t.DBF.switch.fedcba9876543210.tmp", "..t.DBF.0123456789abcdef.FPT.0011223344556677.tmp"]
NOT_LEFTOVERS = [".u.DBF.0123456789abcdef.tmp", ".t.DBF.notahexnumber.tmp", ".hidden"]


@pytest.mark.parametrize("statement", ["select count(*) from t", "insert into t values (7, 'seven', NULL)",
                                       "update t set NAME = 'x' where ID = 1", "delete from t where ID = 2"])
def test_any_statement_removes_what_a_killed_statement_left(tmp_path, statement):
    make_table(tmp_path)
    c = connect(tmp_path, "Shared")
    cur = c.cursor()
    # The table's files kept between statements, then the leftovers appear.
    assert cur.execute("select count(*) from t").fetchall() == [(3,)]
    for name in LEFTOVERS + NOT_LEFTOVERS:
        (tmp_path / name).write_bytes(b"x" * 100)
    cur.execute(statement)
    assert sorted(n for n in os.listdir(tmp_path) if n.startswith(".")) == sorted(NOT_LEFTOVERS)
    c.close()


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_keys_of_records_a_crash_kept_out_are_dropped(tmp_path, fmt):
    """What an append statement killed between its index pages and its records leaves: keys of
    records past the end, under a count left ahead (an earlier build's mark, 2**31 - 2) and a torn
    last record. The next open for writing drops those keys before appends reuse the numbers."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, fmt))
    cur = c.cursor()
    cur.execute("create table t (ID numeric(9, 0), NAME char(12))")
    cur.execute("create index ID on t (ID)")
    cur.execute("create index NAME on t (NAME)")
    cur.executemany("insert into t values (?, ?)", [(i, "r%d" % i) for i in range(1, 101)])
    c.close()
    path = os.path.join(tmp_path, "t.DBF")
    data = bytearray(open(path, "rb").read())
    header_length, record_length = struct.unpack("<HH", data[8:12])
    data[4:8] = struct.pack("<I", 2 ** 31 - 2)
    open(path, "wb").write(data[:header_length + 90 * record_length + record_length // 2])

    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, fmt))
    cur = c.cursor()
    assert cur.execute("select count(*) + 0 from t").fetchone() == (90,)
    cur.executemany("insert into t values (?, ?)", [(91, "next"), (5000, "other")])
    assert cur.execute("select rowid, NAME from t where ID = ?", (91,)).fetchall() == [(91, "next")]
    assert cur.execute("select rowid, NAME from t where ID = ?", (92,)).fetchall() == []
    assert cur.execute("select rowid, ID from t where NAME = ?", ("r95",)).fetchall() == []
    assert cur.execute("select rowid, ID from t where NAME = ?", ("other",)).fetchall() == [(92, 5000)]
    by_tag = cur.execute("select rowid, ID from t where ID between ? and ? order by rowid", (-1, 10 ** 6)).fetchall()
    assert by_tag == cur.execute("select rowid, ID + 0 from t order by rowid").fetchall()
    assert len(by_tag) == 92
    c.close()
    assert struct.unpack("<I", open(path, "rb").read()[4:8])[0] == 92
