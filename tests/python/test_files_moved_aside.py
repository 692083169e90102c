"""A transaction's table files moved aside for a moment (a backup or sync tool renames them and back)
while rollback(), close() or the collector's close runs: the rollback fails as for any file it cannot
open, keeps the transaction (or the kept rollback) and holds no lock meanwhile; once the files are back
another program writes the table at once, and the rollback undoes the changes."""
import gc
import subprocess
import sys

import pytest

import zibex


def connect(folder, mode):
    return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))


def table_file(folder, extension):
    return next(p for p in folder.iterdir() if p.name.lower() == "t." + extension)


def other_process_inserts(folder):
    """Another program's insert (Shared); answers its error text, "" where it was taken."""
    code = ("import sys, zibex\n"
            "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Shared')\n"
            "try:\n"
            "    c.cursor().execute(\"insert into t values (3, 'other')\")\n"
            "except zibex.Error as e:\n"
            "    print(e)\n") % folder
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.strip()


def rows(folder):
    c = connect(folder, "Shared")
    try:
        return c.cursor().execute("select N, NOTE from t order by N").fetchall()
    finally:
        c.close()


ASIDE = {"memo": ["fpt"], "index": ["cdx"], "every file": ["dbf", "fpt", "cdx"]}


@pytest.mark.parametrize("mode", ["Shared", "Unsafe"])
@pytest.mark.parametrize("aside", list(ASIDE))
@pytest.mark.parametrize("road", ["rollback", "close", "collector"])
def test_a_rollback_beside_files_moved_aside(tmp_path, capfd, mode, aside, road):
    # Before, the table file stayed open and locked after a failed rollback of a memo or index file
    # moved aside (other programs were refused the table until this connection's next statement, and a
    # kept rollback's until the process's next connect() or close()), and a table file moved aside
    # counted as a dropped table: the transaction ended and its changes stayed.
    c = connect(tmp_path, "Shared")
    c.cursor().execute("create table t (N numeric(5), NOTE memo)")
    c.cursor().execute("create index N on t (N)")
    c.cursor().execute("insert into t values (1, 'before')")
    c.close()
    conn = connect(tmp_path, mode)
    conn.autocommit = False
    conn.cursor().execute("update t set NOTE = 'after' where N = 1")
    conn.cursor().execute("insert into t values (2, 'new')")
    files = [table_file(tmp_path, e) for e in ASIDE[aside]]
    for f in files:
        f.rename(str(f) + ".aside")
    kept_before = zibex._kept_rollbacks()[0]
    if road == "collector":
        del conn
        gc.collect()
        assert zibex._kept_rollbacks()[0] == kept_before + 1
        assert "could not roll it back yet" in capfd.readouterr().err
    else:
        with pytest.raises(zibex.Error) as raised:
            getattr(conn, road)()
        assert "no longer exists" not in str(raised.value)
    for f in files:
        (tmp_path / (f.name + ".aside")).rename(f)
    assert other_process_inserts(tmp_path) == ""
    if road == "collector":
        zibex.connect("Database=%s" % tmp_path).close()  # tries the kept rollback
        assert zibex._kept_rollbacks()[0] == kept_before
    else:
        getattr(conn, road)()
        if road == "rollback":
            conn.close()
    assert rows(tmp_path) == [(1, "before"), (3, "other")]
