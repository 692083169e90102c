"""Writes the system refuses in the middle of an append batch: a child process with a file-size
limit (the write past it fails with EFBIG, as a full disk fails it with ENOSPC) runs an
executemany of 60,000 rows into a table with two tags, which crosses the 1 MiB of records a
statement keeps in memory and executemany's batches of 10,000 sets, each written at its end. The
statement fails; the table then holds the rows of the writes before the failing one, each whole and in every tag, counted by its header, and nothing after them, as
dbfread and the module read it; the next INSERT and REINDEX work."""
import json
import os
import sqlite3
import subprocess
import sys
import textwrap

import dbfread
import pytest

import zibex

ROWS = 60000
# The parameter sets executemany reads and writes at a time.
BATCH = 10000


def name(i):
    return "n%07d" % (i * 7919 % 1000003)


def connect(folder, fmt):
    return zibex.connect("Database=%s;DBFFormat=%s" % (folder, fmt))


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "FoxPro2", "dBaseIV", "Codebase"])
def test_append_batch_that_cannot_be_written_keeps_whole_rows(tmp_path, fmt):
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    # Records wide enough that 1 MiB of them is less than a batch.
    cur.execute("CREATE TABLE t (id NUMERIC(8), name CHAR(20), note CHAR(200))")
    cur.execute("CREATE INDEX id ON t (id)")
    cur.execute("CREATE INDEX name ON t (name)")
    cur.execute("INSERT INTO t VALUES (0, 'first', 'x')")
    c.close()
    table = tmp_path / "t.DBF"
    header = dbfread.DBF(str(table)).header
    # Room for the header, the first record and one and a half of the 1 MiB flushes.
    per_flush = -(-(1 << 20) // header.recordlen)
    assert per_flush < BATCH
    limit = header.headerlen + header.recordlen * (1 + per_flush * 3 // 2)
    # The rows written when each write ends: every 1 MiB of records within a batch, and each batch's end.
    write_ends = set()
    for start in range(0, ROWS, BATCH):
        end = min(start + BATCH, ROWS)
        write_ends.update(range(start + per_flush, end, per_flush))
        write_ends.add(end)

    child = textwrap.dedent("""
        import resource, signal, sys
        import zibex
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        c = zibex.connect("Database=%s;DBFFormat=%s")
        rows = [(i, "n%%07d" %% (i * 7919 %% 1000003), "note %%d" %% i) for i in range(1, %d + 1)]
        resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d))
        try:
            c.cursor().executemany("INSERT INTO t VALUES (?, ?, ?)", rows)
        except zibex.OperationalError as e:
            print("failed:", e)
            sys.exit(3)
        sys.exit(0)
    """ % (tmp_path, fmt, ROWS, limit, limit))
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=300)
    assert done.returncode == 3, done.stdout + done.stderr

    # Exactly the rows of the flushes written before the failing one, each whole.
    records = list(dbfread.DBF(str(table), load=True, lowernames=True).records)
    kept = len(records) - 1
    assert 0 < kept < ROWS and kept in write_ends
    assert [(int(r["id"]), r["name"], r["note"]) for r in records] == [(0, "first", "x")] + [
        (i, name(i), "note %d" % i) for i in range(1, kept + 1)
    ]
    header = dbfread.DBF(str(table)).header
    assert header.numrecords == kept + 1
    assert os.path.getsize(table) == header.headerlen + header.recordlen * header.numrecords + 1

    c = connect(tmp_path, fmt)
    cur = c.cursor()
    # Every row in every tag: searches through the tags find each sampled row once.
    for i in list(range(1, kept + 1, 997)) + [kept]:
        cur.execute("SELECT count(*) FROM t WHERE id = ?", (i,))
        assert cur.fetchone() == (1,), i
        cur.execute("SELECT id FROM t WHERE name = ?", (name(i),))
        assert [row[0] for row in cur.fetchall()] == [i]
    cur.execute("SELECT count(*) FROM t WHERE id > ?", (kept,))
    assert cur.fetchone() == (0,)
    cur.execute("INSERT INTO t VALUES (?, ?, ?)", (ROWS + 1, "after", "y"))
    cur.execute("REINDEX t")
    cur.execute("SELECT count(*) FROM t WHERE id > 0")
    assert cur.fetchone() == (kept + 1,)
    cur.execute("SELECT id FROM t WHERE name = 'after'")
    assert cur.fetchall() == [(ROWS + 1,)]
    c.close()


# ---- a real full disk ----

# Runs in a user and mount namespace of its own (`unshare -rm`), where it mounts a small tmpfs,
# makes a table of 3,000 rows with two tags and a memo field, fills the disk but `room` bytes and
# runs the case; the files are then copied out (the tmpfs goes with the namespace) and what the
# case answered is printed as JSON.
FULL_DISK_CHILD = r"""
import json, os, shutil, subprocess, sys
import zibex

mnt, out, fmt, case, room = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mnt], check=True)
options = "Database=%s;DBFFormat=%s" % (mnt, fmt)
c = zibex.connect(options)
cur = c.cursor()
cur.execute("CREATE TABLE t (id NUMERIC(8), name CHAR(30), note MEMO, pad CHAR(40))")
cur.execute("CREATE INDEX id ON t (id)")
cur.execute("CREATE INDEX name ON t (name)")
cur.executemany("INSERT INTO t (id, name, pad) VALUES (?, ?, ?)",
                [(i, "n%07d" % (i * 7919 % 1000003), "p%d" % i) for i in range(1, 3001)])
c.close()
memo = [n for n in os.listdir(mnt) if n.upper().endswith((".FPT", ".DBT"))][0]
result = {"memo before": os.path.getsize(os.path.join(mnt, memo))}
filler = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT)
try:
    while True:
        os.write(filler, b"\0" * 4096)
except OSError:
    pass
os.ftruncate(filler, max(0, os.fstat(filler).st_size - room))
os.close(filler)

def run(call):
    try:
        call()
        return "done"
    except zibex.Error as e:
        return "%s: %s" % (type(e).__name__, e)

update = "UPDATE t SET name = 'u' || substr(name, 2, 5) || name, id = 900000 - id"
if case == "update":
    c = zibex.connect(options)
    result["statement"] = run(lambda: c.cursor().execute(update))
elif case == "update in a transaction":
    c = zibex.connect(options + ";Autocommit=False")
    c.cursor().execute("INSERT INTO t (id, name) VALUES (0, 'added')")
    result["statement"] = run(lambda: c.cursor().execute(update))
    result["rollback"] = run(c.rollback)
else:
    c = zibex.connect(options)
    rows = [(100000 + i, "m%07d" % i, "memo %d " % i * 40) for i in range(2000)]
    result["statement"] = run(lambda: c.cursor().executemany("INSERT INTO t (id, name, note) VALUES (?, ?, ?)", rows))
    # Another program holds the table alone while this connection stays open.
    other = subprocess.run([sys.executable, "-c", "import sys, zibex; zibex.connect(sys.argv[1]).cursor()"
                            ".execute('SELECT count(*) FROM t').fetchall()", options + ";ConnectMode=Exclusive"],
                           capture_output=True, text=True)
    result["other program"] = other.stderr.strip().splitlines()[-1:] or "done"
result["memo after"] = os.path.getsize(os.path.join(mnt, memo))
os.remove(os.path.join(mnt, "filler"))
for name in os.listdir(mnt):
    shutil.copy(os.path.join(mnt, name), os.path.join(out, name))
print(json.dumps(result))
"""


def namespaces_available():
    try:
        return subprocess.run(["unshare", "-rm", "true"], capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


# A real tmpfs filled while a statement runs (a mount of its own, in a user namespace; skipped
# where the system allows none): an UPDATE of every row's keys fails with ENOSPC and changes no
# row; in a transaction its rollback leaves the table as it was (the inserted row deleted); an
# executemany of memo rows lets go of the table when it ends and gives its memo blocks back.
# dbfread reads the table, and Python's sqlite3 answers the searches the module answers through
# the tags.
@pytest.mark.skipif(not namespaces_available(), reason="no user and mount namespaces for a tmpfs of the test's own")
@pytest.mark.parametrize("case", ["update", "update in a transaction", "memo batch"])
@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_a_full_tmpfs_changes_nothing(tmp_path, fmt, case):
    mnt, out = tmp_path / "mnt", tmp_path / "out"
    mnt.mkdir()
    out.mkdir()
    done = subprocess.run(["unshare", "-rm", "--propagation", "private", sys.executable, "-c", FULL_DISK_CHILD,
                           str(mnt), str(out), fmt, case, "8192"],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    result = json.loads(done.stdout.strip().splitlines()[-1])
    assert "ENOSPC" in result["statement"], result

    original = [(i, "n%07d" % (i * 7919 % 1000003)) for i in range(1, 3001)]
    table = dbfread.DBF(str(out / "t.DBF"), load=True, lowernames=True)
    live = [(int(r["id"]), r["name"]) for r in table.records]
    deleted = [(int(r["id"]), r["name"]) for r in table.deleted]
    assert live == original
    if case == "update in a transaction":
        assert result["rollback"] == "done", result
        assert deleted == [(0, "added")]
    else:
        assert deleted == []
    if case == "memo batch":
        assert result["other program"] == "done", result
        assert result["memo after"] == result["memo before"], result

    # The tags answer as sqlite3 over dbfread's rows (the next open for writing rebuilds tags the
    # failed statement left for recovery).
    reference = sqlite3.connect(":memory:")
    reference.execute("CREATE TABLE t (id INTEGER, name TEXT)")
    reference.executemany("INSERT INTO t VALUES (?, ?)", live)
    c = connect(out, fmt)
    cur = c.cursor()
    cur.execute("INSERT INTO t (id, name) VALUES (-1, 'after')")
    reference.execute("INSERT INTO t VALUES (-1, 'after')")
    for where in ["id = 1", "id = 3000", "id > 899000", "id BETWEEN 100 AND 200", "name = 'n0007919'",
                  "name >= 'u'", "name < 'n01'", "name = 'after'"]:
        cur.execute("SELECT count(*) FROM t WHERE " + where)
        assert cur.fetchone()[0] == reference.execute("SELECT count(*) FROM t WHERE " + where).fetchone()[0], where
    c.close()
