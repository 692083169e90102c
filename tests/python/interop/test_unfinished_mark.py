"""What a writer of the engine leaves while a change is unfinished, beside programs that go by the
record count as the xBase programs do (the `dbf` package): the count stays a true count, so another
program appends where every reader finds its rows, and the unfinished mark (header byte 30) asks the
next open for writing to rebuild the tags. A table an earlier build marked with its count
2,147,483,646 is still repaired, also where another program appended after that count."""
import os
import shutil
import struct
import subprocess
import sys
import textwrap

import dbf
import dbfread
import pytest

EARLIER_MARK = 2_147_483_646
DIALECTS = [("dBaseIII", "db3"), ("FoxPro2", "fp")]


def options(dialect, mode="Shared"):
    return "DBFFormat=%s;ConnectMode=%s" % (dialect, mode)


def make_table(engine, folder, dialect):
    """t with rows 1-3, and in FoxPro 2 a tag on NAME."""
    statements = ["create table t (id numeric(8, 0), name char(20))",
                  "insert into t values (1, 'one'), (2, 'two'), (3, 'three')"]
    if dialect == "FoxPro2":
        statements.append("create index name on t (name)")
    engine.sql(folder, options(dialect), *statements)
    return folder / "t.DBF"


def header(path):
    data = path.read_bytes()[:32]
    return struct.unpack("<I", data[4:8])[0], data[30]


def append_with_dbf(path, row):
    table = dbf.Table(str(path))
    table.open(mode=dbf.READ_WRITE)
    table.append(row)
    table.close()


def dbf_rows(path):
    table = dbf.Table(str(path))
    table.open(mode=dbf.READ_ONLY)
    try:
        return [(int(r[0]), r[1].rstrip()) for r in table if not dbf.is_deleted(r)]
    finally:
        table.close()


def dbfread_rows(path):
    return [(int(v[0]), v[1]) for v in (list(r.values()) for r in dbfread.DBF(str(path)))]


def read_in_time(folder, dialect, mode="Shared", sql="select id, name from t order by id"):
    """The rows of `sql` through the module, in a process of its own: a table that makes a reader
    go through billions of records fails here instead of holding the test for an hour."""
    script = textwrap.dedent("""
        import sys, zibex
        c = zibex.connect("Database=%s;" + sys.argv[1])
        print(repr(c.cursor().execute(sys.argv[2]).fetchall()))
    """) % folder
    done = subprocess.run([sys.executable, "-c", script, options(dialect, mode), sql], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return eval(done.stdout)


def kill_at_the_last_operation(engine, folder, dialect, sql):
    """Runs `sql` through the engine's command line, killed at its last file operation (the record
    count's write that would end the statement)."""
    counting = folder.parent / (folder.name + "-count")
    shutil.copytree(folder, counting)
    env = dict(os.environ, ZBX_FILE_FAULT="count")
    counted = subprocess.run([engine.tool, "sql", str(counting), options(dialect), sql], capture_output=True, text=True,
                             env=env)
    assert counted.returncode == 0, counted.stderr
    words = counted.stderr.split()
    last = int(words[words.index("operations:") + 1])
    env["ZBX_FILE_FAULT"] = "kill:%d" % last
    killed = subprocess.run([engine.tool, "sql", str(folder), options(dialect), sql], capture_output=True, env=env)
    assert killed.returncode == -9, killed.stderr


def table_of_a_killed_insert(engine, tmp_path, dialect):
    """The table of three rows in tmp_path/tables, and an INSERT of two more killed at its last
    file operation: its records lie past the count, with the mark. Answers the folder and the file."""
    folder = tmp_path / "tables"
    folder.mkdir()
    path = make_table(engine, folder, dialect)
    kill_at_the_last_operation(engine, folder, dialect, "insert into t values (4, 'killed'), (5, 'killed too')")
    # No rows for a program that goes by the count.
    assert header(path) == (3, ord("U"))
    return folder, path


@pytest.mark.parametrize("dialect,dbf_type", DIALECTS)
def test_another_program_appends_after_a_killed_statement(engine, tmp_path, dialect, dbf_type):
    folder, path = table_of_a_killed_insert(engine, tmp_path, dialect)
    append_with_dbf(path, (6, "theirs"))
    want = [(1, "one"), (2, "two"), (3, "three"), (6, "theirs")]
    assert read_in_time(folder, dialect) == want
    assert dbf_rows(path) == want
    # The next open for writing rebuilds the tags (the other program's row in them) and drops the mark.
    engine.sql(folder, options(dialect), "insert into t values (7, 'next')")
    assert header(path) == (5, 0)
    assert read_in_time(folder, dialect, sql="select id from t where name = 'theirs'") == [(6,)]
    assert dbf_rows(path) == dbfread_rows(path) == want + [(7, "next")]


# An exclusive connection rebuilds the tags at its first statement, a read too, which drops the mark:
# it cuts the killed statement's records past the count first, so that dbfread (which reads up to the
# end marker) no longer reads them as rows.
@pytest.mark.parametrize("dialect,dbf_type", DIALECTS)
def test_an_exclusive_read_cuts_what_a_killed_statement_left(engine, tmp_path, dialect, dbf_type):
    folder, path = table_of_a_killed_insert(engine, tmp_path, dialect)
    want = [(1, "one"), (2, "two"), (3, "three")]
    assert read_in_time(folder, dialect, "Exclusive") == want
    assert header(path) == (3, 0)
    header_length, record_length = struct.unpack("<HH", path.read_bytes()[8:12])
    assert path.stat().st_size == header_length + 3 * record_length + 1
    assert dbf_rows(path) == dbfread_rows(path) == want


# An earlier build's statement killed after its fourth record left the count 2,147,483,646; another
# program appended after that count, which made the file 2,147,483,647 records long (sparse). The
# first open mends it (an open for reading through an open for writing): the other program's record
# moves down behind the fourth and the file ends after it; the tags are rebuilt at the first open for
# writing.
@pytest.mark.parametrize("dialect,dbf_type", DIALECTS)
@pytest.mark.parametrize("mode", ["Shared", "Exclusive", "Unsafe"])
def test_an_earlier_builds_mark_another_program_appended_after(engine, tmp_path, dialect, dbf_type, mode):
    folder = tmp_path / "tables"
    folder.mkdir()
    path = make_table(engine, folder, dialect)
    data = bytearray(path.read_bytes())
    header_length, record_length = struct.unpack("<HH", data[8:12])
    fourth = data[header_length:header_length + record_length]
    fourth[1:9] = b"       4"
    fourth[9:29] = b"killed".ljust(20)
    data[header_length + 3 * record_length:] = fourth + b"\x1a"
    data[4:8] = struct.pack("<I", EARLIER_MARK)
    path.write_bytes(bytes(data))
    append_with_dbf(path, (6, "theirs"))
    assert path.stat().st_size > 30_000_000_000
    want = [(1, "one"), (2, "two"), (3, "three"), (4, "killed"), (6, "theirs")]
    assert read_in_time(folder, dialect, mode) == want
    assert path.stat().st_size == header_length + 5 * record_length + 1
    assert dbf_rows(path) == dbfread_rows(path) == want
    assert header(path)[0] == 5
    # The tags follow at the first open for writing (Exclusive: that one), which drops the mark.
    engine.sql(folder, options(dialect, mode), "insert into t values (7, 'next')")
    assert header(path) == (6, 0)
    assert read_in_time(folder, dialect, mode, "select id from t where name = 'theirs'") == [(6,)]
    assert dbf_rows(path) == want + [(7, "next")]


# Records past the count (another program killed between its records and its count) are no rows: an
# INSERT appends at the count over them as the `dbf` package does, and PACK and ALTER TABLE keep the
# counted records.
@pytest.mark.parametrize("dialect,dbf_type", DIALECTS)
def test_records_past_the_count_are_no_rows(engine, tmp_path, dialect, dbf_type):
    base = tmp_path / "base"
    base.mkdir()
    table = dbf.Table(str(base / "t.dbf"), "ID N(8,0); NAME C(20)", dbf_type=dbf_type)
    table.open(mode=dbf.READ_WRITE)
    for row in [(1, "one"), (2, "two"), (3, "three")]:
        table.append(row)
    table.close()
    data = bytearray((base / "t.dbf").read_bytes())
    data[4:8] = struct.pack("<I", 1)
    (base / "t.dbf").write_bytes(bytes(data))

    def copy(name):
        shutil.copytree(base, tmp_path / name)
        return tmp_path / name

    theirs, mine = copy("theirs"), copy("mine")
    append_with_dbf(theirs / "t.dbf", (9, "x"))
    engine.sql(mine, options(dialect), "insert into t values (9, 'x')")
    assert dbf_rows(mine / "t.dbf") == dbf_rows(theirs / "t.dbf") == [(1, "one"), (9, "x")]
    assert dbfread_rows(mine / "t.dbf") == [(1, "one"), (9, "x")]
    for statement in ["pack t", "alter table t add column note char(5)"]:
        folder = copy(statement.split()[0])
        engine.sql(folder, options(dialect), statement)
        assert dbf_rows(folder / "t.dbf") == dbfread_rows(folder / "t.dbf") == [(1, "one")], statement
