"""PACK, PACK MEMO and ALTER TABLE (ADD, DROP, ALTER COLUMN) whose Nth file operation fails (that one
only, or every one from it on) or whose process is killed there, read back by dbfread: once the
engine has opened the table again, dbfread reads it as it was or as the statement makes it, the
same rows the engine reads, its tags find every row, an INSERT and a REINDEX work, a statement
that did not take effect runs again, and the error says whether it took effect. CREATE TABLE and
DROP TABLE the same way: once the next statement has named the table, all of it or none of its files.

The statements run in the engine's test command line (ZBX_FILE_FAULT picks the operation). The
operations from the rename of the switch's marker on (where a failure decides between the old
and the new table) are all tried; of those before it, one per statement and fault, a different
one each time (ZBX_LONG_VECTORS=all: every one). Each rename and removal of the switch is also done
and then reported failed, with EIO or ENOENT (a device that applied it, a network file system's
retransmitted rename): the statement succeeds (one of the two errors at each, alternating; both with
ZBX_LONG_VECTORS=all). The C++ sweep (dbf_statement_fault_test.cpp) tries those under the sanitizers
with the engine's own checks.
"""
import contextlib
import io
import os
import pathlib
import re
import shutil
import subprocess
import tarfile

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
    the marker's rename, the numbers of the switch's renames and removals from it to the marker's
    removal)."""
    counted = run(engine, folder, dialect, sql, "count")
    assert counted.returncode == 0, counted.stderr
    words = counted.stderr.split()
    total, marker = int(words[words.index("operations:") + 1]), int(words[words.index("switch:") + 1])
    steps = [int(n) for n in words[words.index("steps:") + 1].split(",")]
    assert 0 < marker < total and steps[0] == marker
    return total, marker, steps


DONE_BUT_FAILED = ["done-eio", "done-enoent"]


def fault_points(engine, tmp_path, base, dialect, sql, counts, offset):
    """Runs the statement on a new copy of `base` under each fault at each operation chosen of its
    `counts` (count_operations): every one from the marker's rename on, and of those before it one
    per fault, picked by `offset` (every one with ZBX_LONG_VECTORS=all); each step of the switch done
    but reported failed. Yields (case, folder, result) and removes the folder after each."""
    total, marker, steps = counts
    for fault in FAULTS + DONE_BUT_FAILED:
        # Of the operations before the marker (whose failure leaves files nobody reads), one.
        before_marker = 1 + (7 * offset + 11 * FAULTS.index(fault)) % (marker - 1) if fault in FAULTS else 0
        for n in range(1, total + 1):
            if fault in DONE_BUT_FAILED:
                if n not in steps or (not EVERY and (n + offset + DONE_BUT_FAILED.index(fault)) % 2):
                    continue
            elif not EVERY and n < marker and n != before_marker:
                continue
            case = "%s:%d of %d (marker at %d)" % (fault, n, total, marker)
            folder = tmp_path / ("%s-%d" % (fault, n))
            shutil.copytree(base, folder)
            done = run(engine, folder, dialect, sql, "%s:%d" % (fault, n))
            if fault == "kill":
                assert done.returncode == -9, case
            if fault in DONE_BUT_FAILED:
                # The folder shows the step done: the statement succeeds.
                assert done.returncode == 0, "%s: %s" % (case, done.stderr)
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


def make_small_table(folder, dialect):
    """Four rows with their memos, one deleted; a tag on A in FoxPro 2."""
    with connect(folder, dialect) as c:
        cur = c.cursor()
        cur.execute("CREATE TABLE t (a CHAR(4), id NUMERIC(4), n NUMERIC(4), m MEMO)")
        if dialect == "FoxPro2":
            cur.execute("CREATE INDEX ta ON t (a)")
        cur.executemany("insert into t values (?, ?, ?, ?)", [("r%d" % i, i, 10 * i, "memo %d" % i) for i in range(4)])
        cur.execute("delete from t where a = 'r1'")
        c.commit()


def select(folder, dialect, sql):
    with connect(folder, dialect) as c:
        return [tuple(norm(v) for v in row) for row in c.cursor().execute(sql)]


@pytest.mark.parametrize("sql", SWITCHED)
@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2"])
def test_a_pending_switch_is_not_completed_over_another_programs_writes(engine, tmp_path, dialect, sql):
    """PACK, ZAP and ALTER TABLE whose process is killed at an operation from the rename of the switch's
    marker on, or whose operations fail from there on: another program (the dbf package) then appends a
    row with a memo and changes another. The next open of the engine completes the switch only over the
    files as the rewrite left them: else it refuses, naming the table and the marker, changes nothing,
    and says what to do, which leaves every row with its own memo. Where no file of the switch is in
    place yet, removing the marker keeps the old table as the other program left it (the engine reads
    what it reads); where the table file is switched in already and only its old memo or index was
    written, the refusal never advises removing the marker (which would leave the new table beside the
    old memo); where the switched-in table file itself was written in place, it may hold the new table
    or a restored old one, and the refusal names the old files still to be replaced. Either way moving
    the files it names out of the folder lets the switch complete: the statement's rows with their own
    memos."""
    base = tmp_path / "base"
    base.mkdir()
    make_small_table(base, dialect)
    before = select(base, dialect, "select a, id, m from t")
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    total, marker, _ = count_operations(engine, reference, dialect, sql)
    after = select(reference, dialect, "select a, id, m from t")
    refused = {"marker": 0, "moved": 0}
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
            try:
                rows = select(folder, dialect, "select a, id, n, m from t")
            except zibex.Error as error:
                message = str(error)
                assert pending, "%s: %s" % (case, message)
                assert str(folder / "t.DBF") in message and ".t.DBF.switch" in message, case
                assert their_rows(folder) == theirs, case
                if "removing the switch marker keeps them so" in message:
                    # Nothing of the switch in place: the old table, as the other program left it.
                    refused["marker"] += 1
                    (folder / ".t.DBF.switch").unlink()
                    rows = select(folder, dialect, "select a, id, n, m from t")
                    assert rows == theirs, case
                    assert [(a, i, m) for a, i, _, m in rows if a != "zz"] == before, case
                else:
                    refused["moved"] += 1
                    if "was written in place after the switch began" not in message:
                        assert "removing the switch marker" not in message, case
                    named = re.search(r"moving (.+?) out of the folder", message)
                    assert named, "%s: %s" % (case, message)
                    for name in re.findall(r'"([^"]+)"', named.group(1)):
                        os.rename(name, tmp_path / ("moved-%s-%d-%s" % (fault, n, os.path.basename(name))))
                    assert select(folder, dialect, "select a, id, m from t where a <> 'zz'") == after, case
                    assert ("zz", 99) in select(folder, dialect, "select a, id from t"), case
            else:
                assert rows == theirs, case
            shutil.rmtree(folder)
    assert refused["marker"] > 0 and (refused["moved"] > 0 or sql != "PACK t")


HANDLINGS = ["chmod", "cp -a", "tar"]


def handle(folder, how, into):
    """Does to the folder what a user or a backup tool may do without changing a byte of its files:
    a chmod of each file to its own mode, a copy with cp -a, or a tar round trip (GNU format: times in
    whole seconds). Answers the folder that holds the files then."""
    if how == "chmod":
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            os.chmod(path, os.stat(path).st_mode & 0o7777)
        return folder
    if how == "cp -a":
        subprocess.run(["cp", "-a", str(folder), str(into)], check=True)
        return into
    archive = io.BytesIO()
    with tarfile.open(fileobj=archive, mode="w", format=tarfile.GNU_FORMAT) as tar:
        tar.add(str(folder), arcname="t")
    archive.seek(0)
    with tarfile.open(fileobj=archive, mode="r") as tar:
        # The "tar" filter keeps modes and times as the legacy extraction does; interpreters before
        # the filters (Debian 12's 3.11.2) have only that one.
        if hasattr(tarfile, "tar_filter"):
            tar.extractall(str(into), filter="tar")
        else:
            tar.extractall(str(into))
    return into / "t"


@pytest.mark.parametrize("sql", SWITCHED + ["ALTER TABLE t DROP m"])
@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2"])
def test_a_pending_switch_survives_a_copy_chmod_or_tar_of_its_folder(engine, tmp_path, dialect, sql):
    """PACK, ZAP and ALTER TABLE (ADD, DROP of the memo field) killed at each rename and removal of
    their switch after the marker's rename (the marker alone, the table switched in and its memo not
    yet, ...); the folder then handled without a byte of its files changing: chmod, cp -a, a tar round
    trip. The next open completes the switch: the engine and dbfread read the table as the statement
    makes it, each row with its own memo, and nothing is left beside it. Each stop under one handling
    (ZBX_LONG_VECTORS=all: every handling)."""
    base = tmp_path / "base"
    base.mkdir()
    make_small_table(base, dialect)
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    _, _, steps = count_operations(engine, reference, dialect, sql)
    after = select(reference, dialect, "select * from t")
    peer_after = peer_state(reference, dialect)
    runs = 0
    for n in steps[1:]:
        for how in HANDLINGS:
            if not EVERY and (n + HANDLINGS.index(how)) % len(HANDLINGS):
                continue
            case = "killed at %d (steps %s), %s" % (n, steps, how)
            folder = tmp_path / ("kill-%d" % n)
            shutil.copytree(base, folder)
            done = run(engine, folder, dialect, sql, "kill:%d" % n)
            assert done.returncode == -9, case
            assert (folder / ".t.DBF.switch").exists(), case
            handled = handle(folder, how, tmp_path / ("handled-%d-%d" % (n, HANDLINGS.index(how))))
            runs += 1
            assert select(handled, dialect, "select * from t") == after, case
            assert peer_state(handled, dialect) == peer_after, case
            assert leftovers(handled) == [], case
            shutil.rmtree(folder)
    assert runs > 0


def save_as_another_program(path, in_place):
    """Another program's save of the table file: the first row's A from 'r0' to 'R0', written in place or
    into a new file renamed over the table file (as many programs save)."""
    data = bytearray(path.read_bytes())
    first = int.from_bytes(data[8:10], "little") + 1
    assert data[first:first + 2] == b"r0"
    data[first] = ord("R")
    if in_place:
        with open(path, "r+b") as f:
            f.write(data)
    else:
        saved = path.with_name("t.saving")
        saved.write_bytes(bytes(data))
        os.replace(saved, path)


@pytest.mark.parametrize("how", ["renamed over", "written in place in a copy"])
@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2"])
def test_a_switched_in_table_another_program_replaced_keeps_its_rows_memos(engine, tmp_path, dialect, how):
    """PACK whose memo rename fails (or whose process is killed there) leaves the new table file in place
    and its memo still to follow; another program then saves the table file, by a new file renamed over
    it, or in place in a cp -a copy of the folder. The file holds neither the bytes the switch put there
    nor the old ones, and may come from either: the next open refuses, naming the table, the marker and
    the old files still to be replaced, and changes nothing (rows never read another row's memo). Moving
    those old files out of the folder, as the error says, completes the switch: each row with its own
    memo, the other program's change kept."""
    base = tmp_path / "base"
    base.mkdir()
    make_small_table(base, dialect)
    reference = tmp_path / "reference"
    shutil.copytree(base, reference)
    _, _, steps = count_operations(engine, reference, dialect, "PACK t")
    after = select(reference, dialect, "select a, id, m from t")
    assert after[0][0] == "r0"
    saved = [("R0",) + after[0][1:]] + after[1:]
    for fault in ["fail-from", "kill"]:
        case = "%s at the memo's rename (%d of %s), %s" % (fault, steps[2], steps, how)
        folder = tmp_path / fault
        shutil.copytree(base, folder)
        done = run(engine, folder, dialect, "PACK t", "%s:%d" % (fault, steps[2]))
        assert done.returncode == (-9 if fault == "kill" else 1), case
        assert (folder / ".t.DBF.switch").exists(), case
        if how == "written in place in a copy":
            subprocess.run(["cp", "-a", str(folder), str(tmp_path / (fault + "-copy"))], check=True)
            folder = tmp_path / (fault + "-copy")
        save_as_another_program(folder / "t.DBF", how != "renamed over")
        with pytest.raises(zibex.Error) as refused:
            select(folder, dialect, "select a, id, m from t")
        message = str(refused.value)
        assert str(folder / "t.DBF") in message and ".t.DBF.switch" in message, "%s: %s" % (case, message)
        named = re.search(r"moving (.+?) out of the folder", message)
        assert named, "%s: %s" % (case, message)
        old = re.findall(r'"([^"]+)"', named.group(1))
        assert sorted(os.path.basename(name).upper() for name in old) == \
            (["T.CDX", "T.FPT"] if dialect == "FoxPro2" else ["T.DBT"]), case
        assert (folder / ".t.DBF.switch").exists(), case
        for name in old:
            os.rename(name, tmp_path / ("moved-%s-%s" % (fault, os.path.basename(name))))
        assert select(folder, dialect, "select a, id, m from t") == saved, case
        peer = dbfread.DBF(str(folder / "t.DBF"), lowernames=True)
        assert [tuple(norm(r[name]) for name in ("a", "id", "m")) for r in peer] == saved, case
        assert leftovers(folder) == [], case


@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2"])
def test_the_way_back_after_moving_a_written_memo_file_out(engine, tmp_path, dialect):
    """PACK whose memo rename fails leaves the new table in place and its memo to follow; the dbf package
    then appends a row (its memo into the old memo file, no key into the new index) and the next open
    refuses. Moving the memo file (and an old index file) out, as the error says, completes the switch;
    the appended row's memo is one of the moved file: with IgnoreDataErrors it reads NULL and every other
    row its own memo, and REINDEX then an UPDATE of that memo bring the table back whole, its tags
    finding every row."""
    folder = tmp_path / "t"
    folder.mkdir()
    make_small_table(folder, dialect)
    reference = tmp_path / "reference"
    shutil.copytree(folder, reference)
    _, _, steps = count_operations(engine, reference, dialect, "PACK t")
    after = select(reference, dialect, "select a, id, m from t")
    done = run(engine, folder, dialect, "PACK t", "fail-from:%d" % steps[2])
    assert done.returncode == 1, done.stderr
    table = dbf.Table(str(folder / "t.DBF"))
    table.open(mode=dbf.READ_WRITE)
    try:
        table.append(("zz", 99, 9, "their memo"))
    finally:
        table.close()
    with pytest.raises(zibex.Error) as refused:
        select(folder, dialect, "select a, id, m from t")
    # The table file was written in place too: the refusal names the old files still to be replaced,
    # the memo among them.
    named = re.search(r"moving (.+?) out of the folder", str(refused.value))
    assert named, str(refused.value)
    old = re.findall(r'"([^"]+)"', named.group(1))
    memo = [name for name in old if name.upper().endswith((".FPT", ".DBT"))]
    assert len(memo) == 1, str(refused.value)
    for name in old:
        os.rename(name, tmp_path / ("moved" if name in memo else "moved-" + os.path.basename(name)))
    with pytest.raises(zibex.Error, match="record 4"):
        select(folder, dialect, "select a, id, m from t")
    tolerant = "Database=%s;%s;IgnoreDataErrors=True" % (folder, options(dialect))
    with contextlib.closing(zibex.connect(tolerant)) as c:
        cur = c.cursor()
        assert [tuple(norm(v) for v in row) for row in cur.execute("select a, id, m from t")] == \
            after + [("zz", 99, None)]
        cur.execute("REINDEX t")
        cur.execute("update t set m = 'their memo again' where id = 99")
        c.commit()
    assert select(folder, dialect, "select a, id, m from t") == after + [("zz", 99, "their memo again")]
    assert select(folder, dialect, "select id from t where a = 'zz'") == [(99,)]
