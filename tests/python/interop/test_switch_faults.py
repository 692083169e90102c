"""PACK, PACK MEMO and ALTER TABLE (ADD, DROP, ALTER COLUMN) whose Nth file operation fails (that one
only, or every one from it on) or whose process is killed there, read back by dbfread: once the
engine has opened the table again, dbfread reads it as it was or as the statement makes it, the
same rows the engine reads, its tags find every row, an INSERT and a REINDEX work, a statement
that did not take effect runs again, and the error says whether it took effect. CREATE TABLE and
DROP TABLE the same way: once the next statement has named the table, all of it or none of its files.

The statements run in the engine's test command line (ZBX_FILE_FAULT picks the operation). The
operations from the rename of the switch's marker on (where a failure decides between the old
and the new table) are all tried; of those before it, one per statement and fault, a different
one each time (ZBX_LONG_VECTORS=all: every one). The C++ sweep (dbf_statement_fault_test.cpp)
tries those under the sanitizers with the engine's own checks.
"""
import contextlib
import os
import pathlib
import shutil
import subprocess

import dbf
import dbfread
import pytest
import zibex

DIALECTS = ["VisualFoxPro", "FoxPro2", "dBaseIV", "Codebase"]
STATEMENTS = ["PACK t", "PACK MEMO t", "ALTER TABLE t ADD c CHAR(3)", "ALTER TABLE t DROP m",
              "ALTER TABLE t ALTER COLUMN n CHAR(6)"]
FAULTS = ["fail-once", "fail-from", "kill"]
EVERY = os.environ.get("ZBX_LONG_VECTORS") == "all"


def options(dialect):
    return "DBFFormat=%s;CodePage=WindowsANSILatin1;ConnectMode=Shared" % dialect


def connect(folder, dialect):
    return contextlib.closing(zibex.connect("Database=%s;%s" % (folder, options(dialect))))


def make_table(folder, dialect):
    """Tags on A and ID, a memo per record, six records of which two are deleted, and memo blocks
    that a rewritten memo left unreferenced."""
    with connect(folder, dialect) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE t (a CHAR(4), id NUMERIC(4), n NUMERIC(4), m MEMO)")
        cur.execute("CREATE INDEX ta ON t (a)")
        cur.execute("CREATE INDEX tid ON t (id)")
        cur.executemany("insert into t values (?, ?, ?, ?)",
                        [("r%d" % i, 50 - 7 * i, 10 * i, "m\xe9mo " + "x" * (100 * i)) for i in range(6)])
        cur.execute("update t set m = ? where a = 'r0'", ("y" * 600,))
        cur.execute("delete from t where a in ('r1', 'r3')")
        c.commit()


def norm(value):
    if isinstance(value, str):
        return value.rstrip(" ") or None
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def memo_size(folder):
    """The size of the memo file (PACK MEMO changes only that), or None."""
    sizes = [os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)
             if name.upper() in ("T.FPT", "T.DBT")]
    return sizes[0] if sizes else None


class MemoBlockParser(dbfread.FieldParser):
    """Memo fields as their block numbers: dbfread reads the blocks of a dBase IV memo file as 512
    bytes whatever the file's header says (ours are 1024), so the memo texts of those tables are
    compared as the engine reads them."""

    def parseM(self, field, data):
        return self._parse_memo_index(data)


def peer_state(folder, dialect):
    """The table as dbfread reads it: fields, live and deleted records with their memo texts, and
    the size of the memo file."""
    table = dbfread.DBF(str(pathlib.Path(folder) / "t.DBF"), encoding="cp1252", load=True,
                        char_decode_errors="strict",
                        parserclass=MemoBlockParser if dialect == "dBaseIV" else dbfread.FieldParser)
    fields = [(f.name.upper(), f.type, f.length) for f in table.fields if f.type != "0"]
    names = [f.name for f in table.fields if f.type != "0"]
    rows = [tuple(norm(r[n]) for n in names) for r in table.records]
    deleted = [tuple(norm(r[n]) for n in names) for r in table.deleted]
    return fields, rows, deleted, memo_size(folder)


def state(folder, dialect):
    """What dbfread reads (after the engine opened the table) and what the engine reads; they agree
    on every value but dBase IV memos."""
    rows = engine_rows(folder, dialect)
    peer = peer_state(folder, dialect)
    memo = [i for i, (name, kind, _) in enumerate(peer[0]) if kind == "M" and dialect == "dBaseIV"]
    strip = lambda row: tuple(v for i, v in enumerate(row) if i not in memo)
    assert [strip(r) for r in rows] == [strip(r) for r in peer[1]]
    return peer, rows


def engine_rows(folder, dialect):
    """The live records as the engine reads them (the open completes a pending switch), and a check
    that each is found through both tags."""
    with connect(folder, dialect) as c:
        cur = c.cursor()
        cur.execute("select * from t order by rowid")
        rows = [tuple(norm(v) for v in row) for row in cur.fetchall()]
        for row in rows:
            cur.execute("select count(*) from t where a = ?", (row[0],))
            assert cur.fetchone()[0] == 1, "tag A misses %r" % (row,)
            cur.execute("select count(*) from t where id = ?", (row[1],))
            assert cur.fetchone()[0] == 1, "tag ID misses %r" % (row,)
    return rows


def run(engine, folder, dialect, sql, fault=None):
    env = dict(os.environ)
    if fault:
        env["ZBX_FILE_FAULT"] = fault
    return subprocess.run([engine.tool, "sql", str(folder), options(dialect), sql], capture_output=True,
                          text=True, env=env)


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith("."))


def count_operations(engine, folder, dialect, sql):
    """Runs the statement on `folder`, counting its file operations: (their number, the number of
    the marker's rename)."""
    counted = run(engine, folder, dialect, sql, "count")
    assert counted.returncode == 0, counted.stderr
    words = counted.stderr.split()
    total, marker = int(words[words.index("operations:") + 1]), int(words[words.index("switch:") + 1])
    assert 0 < marker < total
    return total, marker


def fault_points(engine, tmp_path, base, dialect, sql, counts, offset):
    """Runs the statement on a new copy of `base` under each fault at each operation chosen of its
    `counts` (count_operations): every one from the marker's rename on, and of those before it one
    per fault, picked by `offset` (every one with ZBX_LONG_VECTORS=all). Yields (case, folder,
    result) and removes the folder after each."""
    total, marker = counts
    for fault in FAULTS:
        # Of the operations before the marker (whose failure leaves files nobody reads), one.
        before_marker = 1 + (7 * offset + 11 * FAULTS.index(fault)) % (marker - 1)
        for n in range(1, total + 1):
            if not EVERY and n < marker and n != before_marker:
                continue
            case = "%s:%d of %d (marker at %d)" % (fault, n, total, marker)
            folder = tmp_path / ("%s-%d" % (fault, n))
            shutil.copytree(base, folder)
            done = run(engine, folder, dialect, sql, "%s:%d" % (fault, n))
            if fault == "kill":
                assert done.returncode == -9, case
            yield case, folder, done
            shutil.rmtree(folder)


def check_message(case, done, old):
    """A failed statement says whether it took effect; one that succeeded did."""
    if done.returncode > 0:
        said = "The statement did not take effect" if old else "The statement took effect"
        assert said in done.stderr, "%s: %s" % (case, done.stderr)
    elif done.returncode == 0:
        assert not old, case


@pytest.mark.parametrize("sql", STATEMENTS)
@pytest.mark.parametrize("dialect", DIALECTS)
def test_every_failed_or_killed_operation_leaves_the_old_or_the_new_table(engine, tmp_path, dialect, sql):
    base = tmp_path / "base"
    base.mkdir()
    make_table(base, dialect)
    before = state(base, dialect)
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    counts = count_operations(engine, reference, dialect, sql)
    after = state(reference, dialect)
    assert after != before
    types = {name: kind for name, kind, _ in after[0][0]}

    offset = 5 * DIALECTS.index(dialect) + STATEMENTS.index(sql)
    for case, folder, done in fault_points(engine, tmp_path, base, dialect, sql, counts, offset):
        now = state(folder, dialect)
        assert leftovers(folder) == [], case
        assert now in (before, after), case
        old = now == before
        check_message(case, done, old)
        if old:
            again = run(engine, folder, dialect, sql)
            assert again.returncode == 0, again.stderr
            assert state(folder, dialect) == after, case
        with connect(folder, dialect) as c:
            cur = c.cursor()
            memo = "M" in types
            values = ("a0", 1, "7" if types["N"] == "C" else 7) + (("inserted",) if memo else ())
            cur.execute("insert into t (a, id, n%s) values (?, ?, ?%s)" % ((", m", ", ?") if memo else ("", "")),
                        values)
            c.commit()
            cur.execute("REINDEX t")
        _, live = state(folder, dialect)
        assert live[-1][:2] == ("a0", 1), case
        assert ("inserted" in live[-1]) == memo, case


CREATE = "CREATE TABLE t (a CHAR(4) PRIMARY KEY, id NUMERIC(4), n NUMERIC(4), m MEMO)"


def named_table(folder, dialect):
    """The next statement that names the table (it completes a switch left pending): whether the
    table is there."""
    with connect(folder, dialect) as c:
        try:
            c.cursor().execute("select count(*) from t")
            return True
        except zibex.Error as error:
            assert "no such table: t" in str(error)
            return False


@pytest.mark.parametrize("sql", [CREATE, "DROP TABLE t"], ids=["create", "drop"])
@pytest.mark.parametrize("dialect", ["VisualFoxPro", "FoxPro2", "dBaseIV"])
def test_create_and_drop_table_leave_the_whole_table_or_none(engine, tmp_path, dialect, sql):
    """CREATE TABLE (memo, PRIMARY KEY) and DROP TABLE under the same faults: once the next statement
    has named the table, the folder holds all of it, as dbfread reads it, or none of its files."""
    creates = sql == CREATE
    base = tmp_path / "base"
    base.mkdir()
    if not creates:
        make_table(base, dialect)
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    counts = count_operations(engine, reference, dialect, sql)
    whole = state(base if not creates else reference, dialect)
    companions = sorted(name.upper() for name in os.listdir(reference if creates else base))

    offset = 3 * ["VisualFoxPro", "FoxPro2", "dBaseIV"].index(dialect) + (0 if creates else 1)
    for case, folder, done in fault_points(engine, tmp_path, base, dialect, sql, counts, offset):
        present = named_table(folder, dialect)
        visible = sorted(name.upper() for name in os.listdir(folder) if not name.startswith("."))
        assert ".t.DBF.switch" not in os.listdir(folder), case
        if present:
            assert visible == companions, case
            assert state(folder, dialect) == whole, case
            assert leftovers(folder) == [], case
        else:
            assert visible == [], case
        old = present != creates
        check_message(case, done, old)
        if old:
            again = run(engine, folder, dialect, sql)
            assert again.returncode == 0, again.stderr
            assert named_table(folder, dialect) == creates, case
        if creates:
            with connect(folder, dialect) as c:
                cur = c.cursor()
                cur.execute("insert into t values (?, ?, ?, ?)", ("a0", 1, 7, "inserted"))
                c.commit()
                cur.execute("REINDEX t")
            _, live = state(folder, dialect)
            assert live == [("a0", 1, 7, "inserted")], case


SWITCHED = ["PACK t", "ZAP t", "ALTER TABLE t ADD c CHAR(3)"]


def their_rows(folder):
    """The live rows (a, id, n, m) as the dbf package reads them."""
    table = dbf.Table(str(folder / "t.DBF"))
    table.open(mode=dbf.READ_ONLY)
    try:
        return [tuple(norm(record[name]) for name in ("a", "id", "n", "m")) for record in table
                if not dbf.is_deleted(record)]
    finally:
        table.close()


def write_as_another_program(folder):
    """The dbf package, which knows nothing of a switch marker, appends a row with a memo and changes the
    first row's N; answers the rows it then reads."""
    table = dbf.Table(str(folder / "t.DBF"))
    table.open(mode=dbf.READ_WRITE)
    try:
        table.append(("zz", 99, 9, "their memo"))
        with table[0] as record:
            record.n = 77
    finally:
        table.close()
    return their_rows(folder)


@pytest.mark.parametrize("sql", SWITCHED)
@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2"])
def test_a_pending_switch_is_not_completed_over_another_programs_writes(engine, tmp_path, dialect, sql):
    """PACK, ZAP and ALTER TABLE whose process is killed at an operation from the rename of the switch's
    marker on, or whose operations fail from there on: another program (the dbf package) then appends a
    row with a memo and changes another. The next open of the engine completes the switch only over the
    files as the rewrite left them: else it refuses, naming the table and the marker, and changes nothing;
    either way the other program's row and change stay, and once the marker is removed the engine reads
    the table as that program left it."""
    base = tmp_path / "base"
    base.mkdir()
    with connect(base, dialect) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE t (a CHAR(4), id NUMERIC(4), n NUMERIC(4), m MEMO)")
        if dialect == "FoxPro2":
            cur.execute("CREATE INDEX ta ON t (a)")
        cur.executemany("insert into t values (?, ?, ?, ?)", [("r%d" % i, i, 10 * i, "memo %d" % i) for i in range(4)])
        cur.execute("delete from t where a = 'r1'")
        c.commit()
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    total, marker = count_operations(engine, reference, dialect, sql)
    refused = 0
    for fault in ["fail-from", "kill"]:
        for n in range(marker, total + 1):
            case = "%s:%d of %d (marker at %d)" % (fault, n, total, marker)
            folder = tmp_path / ("%s-%d" % (fault, n))
            shutil.copytree(base, folder)
            done = run(engine, folder, dialect, sql, "%s:%d" % (fault, n))
            assert done.returncode in ((-9,) if fault == "kill" else (0, 1)), case
            pending = (folder / ".t.DBF.switch").exists()
            theirs = write_as_another_program(folder)
            assert theirs[0][2] == 77 and any(row[:2] == ("zz", 99) and row[3] == "their memo" for row in theirs), case
            with connect(folder, dialect) as c:
                try:
                    rows = [tuple(norm(v) for v in row) for row in c.cursor().execute("select a, id, n, m from t")]
                except zibex.Error as error:
                    assert pending, "%s: %s" % (case, error)
                    assert str(folder / "t.DBF") in str(error) and ".t.DBF.switch" in str(error), case
                    assert their_rows(folder) == theirs, case
                    refused += 1
                    (folder / ".t.DBF.switch").unlink()
                    rows = [tuple(norm(v) for v in row) for row in c.cursor().execute("select a, id, n, m from t")]
            assert rows == theirs, case
            shutil.rmtree(folder)
    assert refused > 0
