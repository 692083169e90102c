"""Writes the system refuses in the middle of an append batch: a child process with a file-size
limit (the write past it fails with EFBIG, as a full disk fails it with ENOSPC) runs an
executemany of 60,000 rows into a table with two tags, which crosses the 1 MiB of records a
statement keeps in memory. The statement fails; the table then holds the rows of the writes before
the failing one, each whole and in every tag, counted by its header, and nothing after them, as
dbfread and the module read it; the next INSERT and REINDEX work."""
import os
import subprocess
import sys
import textwrap

import dbfread
import pytest

import zibex

ROWS = 60000


def name(i):
    return "n%07d" % (i * 7919 % 1000003)


def connect(folder, fmt):
    return zibex.connect("Database=%s;DBFFormat=%s" % (folder, fmt))


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "FoxPro2", "dBaseIV", "Codebase"])
def test_append_batch_that_cannot_be_written_keeps_whole_rows(tmp_path, fmt):
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    cur.execute("CREATE TABLE t (id NUMERIC(8), name CHAR(20), note CHAR(20))")
    cur.execute("CREATE INDEX id ON t (id)")
    cur.execute("CREATE INDEX name ON t (name)")
    cur.execute("INSERT INTO t VALUES (0, 'first', 'x')")
    c.close()
    table = tmp_path / "t.DBF"
    header = dbfread.DBF(str(table)).header
    # Room for the header, the first record and one and a half of the batch's flushes.
    per_flush = -(-(1 << 20) // header.recordlen)
    limit = header.headerlen + header.recordlen * (1 + per_flush * 3 // 2)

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
    assert 0 < kept < ROWS and kept % per_flush == 0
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
