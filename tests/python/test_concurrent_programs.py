"""Several programs on one folder in the shared connect mode, each a real process: a table that
another program altered, packed or rewrote is read and written with its new fields and records
(executemany's sets each once, the table altered before the call or between its batches);
PACK beside writers loses no acknowledged row and leaves every tag equal to a scan; ALTER TABLE
beside readers either takes effect and succeeds or fails and changes nothing. The files are
checked with dbfread and index_dump, independent readers. Every test is bounded by a count of
operations (seconds on two cores)."""
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import dbfread
import pytest

import zibex

INDEX_DUMP = shutil.which("index_dump")
SHARING = "being used by another process"


def connect(folder, fmt, extra=""):
    return zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Shared%s" % (folder, fmt, extra))


def run_elsewhere(folder, fmt, *statements):
    """Runs statements in another process, retrying each on the sharing error; its exit code."""
    code = ("import sys, time, zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=%s;ConnectMode=Shared')\n"
            "for s in sys.argv[1:]:\n"
            "    for attempt in range(2000):\n"
            "        try:\n"
            "            c.cursor().execute(s)\n"
            "            break\n"
            "        except zibex.Error as e:\n"
            "            if %r not in str(e): raise\n"
            "            time.sleep(0.002)\n") % (folder, fmt, SHARING)
    return subprocess.run([sys.executable, "-c", code, *statements]).returncode


def table_file(folder, extension=".dbf"):
    (name,) = [n for n in os.listdir(folder) if n.lower() == "t" + extension]
    return os.path.join(folder, name)


def independent_rows(folder):
    """The live records as dbfread reads them: field names (without _NullFlags) and values."""
    table = dbfread.DBF(table_file(folder), load=True, char_decode_errors="strict")
    names = [f for f in table.field_names if f.upper() != "_NULLFLAGS"]
    return [n.upper() for n in names], [tuple(r[n] for n in names) for r in table.records]


# ---- fields changed by another program ----

# (statement of the other program, the fields after it, the values of rows 1 and 2 once the
# first program inserted row 2 and added 1 to i of row 1 through its old statements).
COLUMN_CHANGES = [
    ("alter table t alter column i numeric(8,2)", ["P", "I", "K"], [(1, 11.0, "one"), (2, 20.0, None)]),
    ("alter table t add z numeric(2)", ["P", "I", "K", "Z"], [(1, 11, "one", None), (2, 20, None, None)]),
    ("alter table t drop k", ["P", "I"], [(1, 11), (2, 20)]),
]


def blank_as_none(row):
    return tuple(None if isinstance(v, str) and not v.strip() else v for v in row)


@pytest.mark.parametrize("fmt", ["dBaseIV", "FoxPro2", "VisualFoxPro"])
@pytest.mark.parametrize("change,fields,rows", COLUMN_CHANGES, ids=[c[0] for c in COLUMN_CHANGES])
def test_fields_another_program_changed(tmp_path, fmt, change, fields, rows):
    c = connect(tmp_path, fmt)
    cur, other_cur = c.cursor(), c.cursor()
    cur.execute("create table t (p numeric(3), i numeric(6), k char(8))")
    insert = "insert into t (p, i) values (?, ?)"
    cur.execute("insert into t (p, i, k) values (1, 10, 'one')")
    # Statements prepared (and the table's files kept) before the other program's change.
    assert cur.execute("select * from t").fetchall() == [(1, 10, "one")]
    assert other_cur.execute("select * from t").fetchall() == [(1, 10, "one")]
    cur.execute(insert, (9, 90))
    cur.execute("delete from t where p = 9")
    assert run_elsewhere(tmp_path, fmt, change) == 0

    cur.execute(insert, (2, 20))
    cur.execute("update t set i = i + 1 where p = 1")
    for statement_cursor in (cur, other_cur):
        statement_cursor.execute("select * from t")
        assert [d[0].upper() for d in statement_cursor.description] == fields
        assert [blank_as_none(r) for r in statement_cursor.fetchall()] == rows
    if "K" not in fields:
        with pytest.raises(zibex.Error, match="no such column: k"):
            cur.execute("update t set k = 'x' where p = 1")
    c.close()
    # Another reader sees the records in the file's own layout.
    names, records = independent_rows(tmp_path)
    assert names == fields
    assert [blank_as_none(r) for r in records] == rows


# Each statement sees the fields the other program left: one written for the new fields is
# prepared with them, and a query whose result needs no record (the table never opened) describes
# them too. (program, statement, the column names and rows a query gives, by a cursor that ran
# the same text before and by a new one)
FIELDS_SEEN_STEPS = [
    ("other", "alter table t add z int", None),
    ("here", "select * from t where 0", (["A", "B", "Z"], [])),
    ("other", "alter table t drop z", None),
    ("here", "select * from t where 0", (["A", "B"], [])),
    ("here", "select * from t limit 0", (["A", "B"], [])),
    ("other", "alter table t add z int", None),
    ("here", "select z from t", (["Z"], [(None,)])),
    ("here", "select * from t", (["A", "B", "Z"], [(1, "x", None)])),
    ("other", "alter table t drop z", None),
    ("here", "insert into t values (2, 'y')", None),
    ("here", "select * from t", (["A", "B"], [(1, "x"), (2, "y")])),
]


@pytest.mark.parametrize("extra", ["", ";CachedStatements=0"])
def test_each_statement_sees_the_fields_another_program_left(tmp_path, extra):
    c = connect(tmp_path, "VisualFoxPro", extra)
    c.cursor().execute("create table t (a int, b char(4))")
    c.cursor().execute("insert into t values (1, 'x')")
    reused = c.cursor()
    for text in {step[1] for step in FIELDS_SEEN_STEPS if step[0] == "here" and step[2]}:
        try:
            reused.execute(text)
        except zibex.Error:
            pass  # select z: no such column yet
    for program, statement, expected in FIELDS_SEEN_STEPS:
        if program == "other":
            assert run_elsewhere(tmp_path, "VisualFoxPro", statement) == 0
        elif expected is None:
            c.cursor().execute(statement)
        else:
            for cur in (reused, c.cursor()):
                rows = [tuple(v.rstrip() if isinstance(v, str) else v for v in r) for r in cur.execute(statement)]
                assert ([d[0].upper() for d in cur.description], rows) == expected, statement
    c.close()


# The parameter sets executemany writes at a time.
BATCH = 10000


# executemany of a statement prepared before another program added a field: (when the other
# program alters the table: before the call, or while the generator gives the first set of the
# second batch, the first written; the cursor: the one whose execute prepared the statement, or a
# new one that takes it from the connection's cache; the sets given).
ALTERED_UNDER_EXECUTEMANY = [
    ("before", "same", 3),
    ("before", "new", 3),
    ("between batches", "same", BATCH + 3),
]


@pytest.mark.parametrize("transaction", ["autocommit", "open", "begun by the call"])
# One kind per parameter (the sets go to the statement together), or ints and floats in one
# (each set runs on its own).
@pytest.mark.parametrize("kinds", ["one", "mixed"])
@pytest.mark.parametrize("when,cursor,count", ALTERED_UNDER_EXECUTEMANY,
                         ids=["%s-%s" % case[:2] for case in ALTERED_UNDER_EXECUTEMANY])
def test_executemany_prepares_again_after_another_program_altered(tmp_path, when, cursor, count, kinds,
                                                                  transaction):
    fmt = "VisualFoxPro"
    alter = "alter table t add z numeric(2)"
    c = connect(tmp_path, fmt)
    c.cursor().execute("create table t (ID int, N numeric(8,2), NAME char(10))")
    insert = "insert into t (ID, N, NAME) values (?, ?, ?)"
    c.autocommit = transaction == "autocommit"
    prepared = c.cursor()
    prepared.execute(insert, (0, 0.5, "r0"))
    if transaction == "begun by the call":
        c.commit()
    if cursor == "new":
        prepared.close()  # its statement goes back to the connection's cache

    def value(i):
        return i if kinds == "mixed" and i % 2 else i + 0.5

    def sets():
        for i in range(1, count + 1):
            if when == "between batches" and i == BATCH + 1:
                assert run_elsewhere(tmp_path, fmt, alter) == 0
            yield (i, value(i), "r%d" % i)

    if when == "before":
        assert run_elsewhere(tmp_path, fmt, alter) == 0
    cur = prepared if cursor == "same" else c.cursor()
    cur.executemany(insert, sets())
    assert cur.rowcount == count
    c.commit()
    c.close()
    # Every set written once, in the file's new layout.
    names, records = independent_rows(tmp_path)
    assert names == ["ID", "N", "NAME", "Z"]
    assert sorted(blank_as_none(r) for r in records) == [(i, value(i) if i else 0.5, "r%d" % i, None)
                                                        for i in range(count + 1)]


@pytest.mark.parametrize("other", ["delete from t where ID = 1|pack t", "alter table t alter column NAME char(12)"])
def test_rollback_after_another_program_rewrote_the_table(tmp_path, other):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (ID int, NAME char(10))")
    cur.executemany("insert into t values (?, ?)", [(i, "r%d" % i) for i in range(1, 6)])
    c.autocommit = False
    cur.execute("update t set NAME = 'changed' where ID = 2")
    assert run_elsewhere(tmp_path, "VisualFoxPro", *other.split("|")) == 0
    # The logged image of ID 2 no longer belongs where it was: the rollback says so and writes
    # nothing over another record.
    with pytest.raises(zibex.Error, match="cannot be rolled back"):
        c.rollback()
    c.autocommit = True
    expected = [(i, "changed" if i == 2 else "r%d" % i) for i in range(1, 6) if not ("pack" in other and i == 1)]
    assert [(i, n.rstrip()) for i, n in cur.execute("select ID, NAME from t order by ID")] == expected
    c.close()
    assert [(i, n.rstrip()) for i, n in independent_rows(tmp_path)[1]] == expected


def test_local_index_after_another_program_packed(tmp_path):
    c = connect(tmp_path, "VisualFoxPro", ";IndexOnReading=Local")
    cur = c.cursor()
    cur.execute("create table t (ID int, NAME char(10))")
    cur.executemany("insert into t values (?, ?)", [(i, "r%d" % i) for i in range(1, 6)])
    assert cur.execute("select NAME from t where ID = 3").fetchall() == [("r3",)]
    assert run_elsewhere(tmp_path, "VisualFoxPro", "delete from t where ID < 3", "pack t") == 0
    # The index built before the pack names the old record numbers; the search reads the new.
    assert [cur.execute("select NAME from t where ID = ?", (i,)).fetchall() for i in (3, 5, 1)] == [
        [("r3",)], [("r5",)], []]
    c.close()


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseVII"])
def test_autoincrement_values_of_two_programs_stay_distinct(tmp_path, fmt):
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    cur.execute("create table t (ID autoinc, NAME char(10))")
    for i in range(3):
        cur.execute("insert into t (NAME) values (?)", ("mine %d" % i,))
        assert run_elsewhere(tmp_path, fmt, "insert into t (NAME) values ('other %d')" % i) == 0
    expected = [(n, "%s %d" % ("other" if n % 2 == 0 else "mine", (n - 1) // 2)) for n in range(1, 7)]
    assert [(i, n.rstrip()) for i, n in cur.execute("select ID, NAME from t")] == expected
    c.close()
    if fmt == "VisualFoxPro":
        assert [(i, n.rstrip()) for i, n in independent_rows(tmp_path)[1]] == expected
    else:
        # dbfread has no 48-byte descriptors: the counters as stored, big-endian with the sign
        # bit set, in the first field of each record.
        data = open(table_file(tmp_path), "rb").read()
        count, header_length, record_length = struct.unpack("<IHH", data[4:12])
        stored = [struct.unpack(">I", data[header_length + n * record_length + 1:][:4])[0] for n in range(count)]
        assert [v ^ 0x80000000 for v in stored] == [n for n, _ in expected]


# ---- PACK beside writers ----

WRITER = r"""
import json, os, random, sys, time, zibex
folder, fmt, number, seconds, out, packed = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6]
c = zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Shared" % (folder, fmt))
cur = c.cursor()
rnd = random.Random(number)
live = {}
def retried(sql, args):
    deadline = time.monotonic() + 60
    while True:
        try:
            cur.execute(sql, args)
            return cur.rowcount
        except zibex.Error as e:
            if "being used by another process" not in str(e) or time.monotonic() > deadline:
                raise
            time.sleep(rnd.random() * 0.002)
# At least `seconds`, 50 rows and until both PACKs ran beside the writers, however slow the machine
# (bounded: the test then fails on what it counts).
end, limit = time.monotonic() + seconds, time.monotonic() + 150
i = 0
while time.monotonic() < limit and (time.monotonic() < end or i < 50 or not os.path.exists(packed)):
    i += 1
    name = "w%d-%05d" % (number, i)
    retried("insert into t (NAME, NOTE) values (?, ?)", (name, "memo of " + name))
    live[name] = "memo of " + name
    if i % 3 == 2:
        key = rnd.choice(sorted(live))
        live[key] = "changed %d of %s" % (i, key) * (1 + i % 4)
        assert retried("update t set NOTE = ? where NAME = ?", (live[key], key)) == 1
    if len(live) > 20:
        key = rnd.choice(sorted(live))
        assert retried("delete from t where NAME = ?", (key,)) == 1
        del live[key]
json.dump({"acknowledged": live, "inserted": i}, open(out, "w"))
"""

PACKER = r"""
import os, sys, zibex
folder, fmt, stop, packed = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
c = zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Shared" % (folder, fmt))
done = {"pack t": 0, "pack memo t": 0}
while not os.path.exists(stop):
    for statement in done:
        try:
            c.cursor().execute(statement)
            done[statement] += 1
        except zibex.Error as e:
            if "being used by another process" not in str(e):
                raise
    if all(done.values()) and not os.path.exists(packed):
        open(packed, "w").close()
print(done["pack t"], done["pack memo t"])
"""


def tag_walk(cdx, tag):
    """The record numbers of a tag in its order, as index_dump walks it."""
    out = subprocess.run([INDEX_DUMP, "--type=char", cdx, tag], capture_output=True, check=True).stdout
    return [int(m.group(1)) for m in re.finditer(rb" (\d+)\n", out)]


def scan_order(path, offset, width):
    """Every record (deleted ones too: they keep their keys) in key order, equal keys by number."""
    data = open(path, "rb").read()
    count, header_length, record_length = struct.unpack("<IHH", data[4:12])
    keys = [data[header_length + n * record_length + offset:][:width] for n in range(count)]
    return sorted(range(1, count + 1), key=lambda n: (keys[n - 1], n))


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "FoxPro2"])
def test_pack_beside_writers_keeps_every_acknowledged_row(tmp_path, fmt):
    c = connect(tmp_path, fmt)
    c.cursor().execute("create table t (NAME char(12), NOTE memo)")
    c.cursor().execute("create index NAME on t (NAME)")
    c.close()
    stop, packed = str(tmp_path / "stop"), str(tmp_path / "packed")
    packer = subprocess.Popen([sys.executable, "-c", PACKER, str(tmp_path), fmt, stop, packed], stdout=subprocess.PIPE)
    outs = [str(tmp_path / ("live%d.json" % n)) for n in range(3)]
    writers = [subprocess.Popen([sys.executable, "-c", WRITER, str(tmp_path), fmt, str(n), os.environ.get("ZBX_PACK_SECONDS", "3"), outs[n], packed])
               for n in range(3)]
    try:
        codes = [w.wait(timeout=240) for w in writers]
    finally:
        open(stop, "w").close()
        packed = packer.communicate(timeout=120)[0].split()
    assert codes == [0, 0, 0]
    assert packer.returncode == 0
    # Both statements ran beside the writers (the test would show nothing otherwise).
    assert all(int(n) > 0 for n in packed), packed
    acknowledged = {}
    for out in outs:
        result = json.load(open(out))
        assert result["inserted"] >= 50, result["inserted"]
        acknowledged.update(result["acknowledged"])

    c = connect(tmp_path, fmt)
    cur = c.cursor()
    rows = [(n.rstrip(), m) for n, m in cur.execute("select NAME, NOTE from t")]
    assert sorted(rows) == sorted(acknowledged.items())
    # Through the tag, each name once.
    for name in list(acknowledged)[::7]:
        assert cur.execute("select count(*) from t where NAME = ?", (name,)).fetchall() == [(1,)], name
    c.close()
    table = dbfread.DBF(table_file(tmp_path), load=True)
    assert sorted((r["NAME"], r["NOTE"]) for r in table.records) == sorted(acknowledged.items())
    if INDEX_DUMP:
        assert tag_walk(table_file(tmp_path, ".cdx"), "NAME") == scan_order(table_file(tmp_path), 1, 12)


# ---- ALTER TABLE beside readers ----

READER = r"""
import os, sys, time, zibex
folder, stop = sys.argv[1], sys.argv[2]
n = 0
while not os.path.exists(stop):
    n += 1
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV;ConnectMode=Shared" % folder)
    try:
        c.cursor().execute("select count(*), sum(i) from t").fetchall()
        c.cursor().execute("update t set i = i + 1 where p = ?", (n % 5,))
    except zibex.Error as e:
        if "being used by another process" not in str(e):
            raise
"""


def test_alter_table_beside_readers_succeeds_or_changes_nothing(tmp_path):
    c = connect(tmp_path, "dBaseIV")
    cur = c.cursor()
    cur.execute("create table t (p numeric(3), i numeric(6))")
    cur.executemany("insert into t (p, i) values (?, ?)", [(n % 5, n) for n in range(50)])
    stop = str(tmp_path / "stop")
    readers = [subprocess.Popen([sys.executable, "-c", READER, str(tmp_path), stop]) for _ in range(2)]
    outcomes = {"took effect": 0, "refused": 0}
    try:
        for attempt in range(60):
            has_z = "Z" in independent_rows(tmp_path)[0]
            statement = "alter table t drop z" if has_z else "alter table t add z numeric(2)"
            try:
                cur.execute(statement)
                outcomes["took effect"] += 1
                assert ("Z" in independent_rows(tmp_path)[0]) != has_z, statement
            except zibex.Error as e:
                assert SHARING in str(e)
                outcomes["refused"] += 1
                assert ("Z" in independent_rows(tmp_path)[0]) == has_z, "refused, yet " + statement + " took effect"
            time.sleep(0.01)
    finally:
        open(stop, "w").close()
        codes = [r.wait(timeout=60) for r in readers]
    assert codes == [0, 0]
    assert outcomes["took effect"] > 0, outcomes
    assert len(independent_rows(tmp_path)[1]) == 50
    c.close()


# ---- a reader without locks beside a writer ----

TOGGLER = r"""
import os, random, sys, zibex
folder, fmt, rows, stop = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
c = zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Shared" % (folder, fmt))
cur = c.cursor()
rnd = random.Random(5)
flip = "update t set NAME = (case when NAME < 'm' then 'z' else 'a' end) || substr(NAME, 2) where ID = ?"
done = 0
while not os.path.exists(stop):
    # Row 7 moves between the ends of the tag every other statement; every fifth adds a row.
    try:
        if done % 5 == 4:
            cur.execute("insert into t values (?, ?)", (rows + done, "m%05d" % done))
        else:
            cur.execute(flip, (7 if done % 2 else rnd.randrange(rows),))
        done += 1
    except zibex.Error as e:
        if "being used by another process" not in str(e):
            raise
print(done)
"""


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV", "dBaseVII"])
def test_unsafe_reader_beside_a_writer_of_the_tags(tmp_path, fmt):
    # Rows move from one end of the NAME tag to the other while an Unsafe reader searches it: each
    # search must still find every row once (a torn walk of the tag finds one twice or not at all),
    # and the IN list must find row 7 under one of its two names. More rows than one read-ahead
    # holds, so that two passes would read the records twice.
    rows = 4000
    c = connect(tmp_path, fmt)
    c.cursor().execute("create table t (ID numeric(6), NAME char(12))")
    c.cursor().execute("create index NAME on t (NAME)")
    c.cursor().executemany("insert into t values (?, ?)", [(i, "a%05d" % i) for i in range(rows)])
    c.close()
    stop = str(tmp_path / "stop")
    writer = subprocess.Popen([sys.executable, "-c", TOGGLER, str(tmp_path), fmt, str(rows), stop],
                              stdout=subprocess.PIPE)
    reader = zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Unsafe" % (tmp_path, fmt))
    cur = reader.cursor()
    searches, after = 0, rows
    try:
        # At least `seconds`, and until the reader has seen rows the writer added (its process may
        # take longer than that to start on a loaded machine), within a bound the test fails on.
        start = time.monotonic()
        end, limit = start + float(os.environ.get("ZBX_UNSAFE_SECONDS", "2")), start + 120
        while time.monotonic() < limit and (time.monotonic() < end or after < rows + 2):
            before = cur.execute("select count(*) from t where ID >= 0").fetchall()[0][0]
            ids = [i for (i,) in cur.execute("select ID from t where NAME >= ''")]
            after = cur.execute("select count(*) from t where ID >= 0").fetchall()[0][0]
            assert len(ids) == len(set(ids)) and set(range(rows)) <= set(ids), "a row found twice or missed"
            assert before <= len(ids) <= after, (before, len(ids), after)
            assert cur.execute("select count(*) from t where NAME in ('a00007', 'z00007')").fetchall() == [(1,)]
            searches += 1
    finally:
        open(stop, "w").close()
        changes = int(writer.communicate(timeout=60)[0])
    assert writer.returncode == 0
    # Both programs ran side by side (the test would show nothing otherwise).
    assert searches > 0 and changes > 0 and after >= rows + 2, (searches, changes, after)
    reader.close()
