"""Keyed SQLite databases larger than the page cache, on the module's road (ATTACH ... KEY) and on
Python's sqlite3 through the page codec's VFS: page-size changes by VACUUM and by backups, and the
first transaction of a new keyed database. The page model reads each result as an independent
reader."""
import os
import sqlite3
import subprocess
import sys
import threading

import pytest

import zibex

PAGE_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sqlengine", "page_model.py")
AES256 = "4"
ROWS = 1500
# A table of ROWS rows of about 330 bytes each (half a megabyte).
FILL = ("create table t as with recursive n(i) as (select 1 union all select i + 1 from n where i < %d) "
        "select i as id, printf('secret-row-%%05d-', i) || hex(zeroblob(150)) as txt from n" % ROWS)
SUMMARY = "select count(*), sum(id), max(txt) from t"


def keyed(path, key="k", **options):
    """Python's sqlite3 on the codec's VFS with the key, in autocommit, its page cache shrunk to a few
    pages: SQLite spills pages of a large transaction to the file before it commits."""
    db = sqlite3.connect("file:%s?vfs=zbx-codec" % path, uri=True, isolation_level=None, **options)
    db.execute("pragma encryption = AES256")
    assert db.execute("pragma key = '%s'" % key).fetchall() == [("ok",)]
    db.execute("pragma cache_size = 8")
    return db


def plain(path, page_size=None):
    db = sqlite3.connect(path, isolation_level=None)
    if page_size:
        db.execute("pragma page_size = %d" % page_size)
    return db


def expected_summary():
    db = sqlite3.connect(":memory:")
    db.execute(FILL)
    summary = db.execute(SUMMARY).fetchall()
    db.close()
    return summary


def check_keyed(path, page_size, key="k"):
    """The keyed file reads whole under its key, and so does the model's plain image of it."""
    db = keyed(path, key)
    assert db.execute("pragma integrity_check").fetchall() == [("ok",)]
    assert db.execute("pragma page_size").fetchall() == [(page_size,)]
    assert db.execute(SUMMARY).fetchall() == expected_summary()
    db.close()
    with open(path, "rb") as f:
        assert b"secret-row" not in f.read()
    image = path + ".plain"
    subprocess.run([sys.executable, PAGE_MODEL, "decrypt", AES256, key.encode().hex(), path, image], check=True)
    db = sqlite3.connect(image)
    assert db.execute("pragma integrity_check").fetchall() == [("ok",)]
    assert db.execute(SUMMARY).fetchall() == expected_summary()
    db.close()


def new_keyed(path, page_size):
    """A keyed database of the rows whose first transaction is small."""
    db = keyed(path)
    db.execute("pragma page_size = %d" % page_size)
    db.execute("create table first (a)")
    db.execute(FILL)
    db.close()


def vacuum_python(path, size):
    db = keyed(path)
    db.execute("pragma page_size = %d" % size)
    db.execute("vacuum")
    db.close()


def vacuum_attached(path, size, tmp_path):
    folder = tmp_path / "folder"
    folder.mkdir(exist_ok=True)
    c = zibex.connect(Database=str(folder))
    cur = c.cursor()
    cur.execute("attach ? as e key 'k'", [path])
    cur.execute("pragma e.cache_size = 8")
    cur.execute("pragma e.page_size = %d" % size)
    cur.execute("vacuum e")
    assert cur.execute("select count(*) from e.t").fetchall() == [(ROWS,)]
    c.close()


@pytest.mark.parametrize("road", ["python", "attached"])
@pytest.mark.parametrize("sizes", [(4096, 1024), (1024, 8192)])
def test_vacuum_to_another_page_size(tmp_path, road, sizes):
    path = str(tmp_path / "k.db")
    new_keyed(path, sizes[0])
    if road == "python":
        vacuum_python(path, sizes[1])
    else:
        vacuum_attached(path, sizes[1], tmp_path)
    check_keyed(path, sizes[1])


@pytest.mark.parametrize("sizes", [(4096, 1024), (1024, 4096)])
def test_backup_into_a_keyed_database_of_another_page_size(tmp_path, sizes):
    path, source = str(tmp_path / "k.db"), str(tmp_path / "source.db")
    keyed_size, source_size = sizes
    db = keyed(path)
    db.execute("pragma page_size = %d" % keyed_size)
    db.execute("create table old (a)")
    db.execute("insert into old values ('before the backup')")
    src = plain(source, source_size)
    src.execute(FILL)
    src.backup(db)
    assert db.execute(SUMMARY).fetchall() == expected_summary()
    src.close()
    db.close()
    check_keyed(path, source_size)


def test_first_transaction_of_a_new_keyed_database(tmp_path):
    path = str(tmp_path / "new.db")
    db = keyed(path)
    db.execute("begin")
    db.execute(FILL)
    db.execute("commit")
    db.close()
    check_keyed(path, 4096)


def test_backup_into_a_new_keyed_database(tmp_path):
    path, source = str(tmp_path / "new.db"), str(tmp_path / "source.db")
    src = plain(source, 2048)
    src.execute(FILL)
    db = keyed(path)
    src.backup(db)
    src.close()
    db.close()
    check_keyed(path, 2048)


def test_rekey_waits_for_a_reader_as_a_write_does(tmp_path):
    # Python's sqlite3 sets the busy time-out (timeout=): the rekey waits for another connection's read
    # to end, as a write does, where it failed "database is locked" at once.
    path = str(tmp_path / "k.db")
    new_keyed(path, 4096)
    db = keyed(path, timeout=60)
    reader = keyed(path, check_same_thread=False)
    reader.execute("begin")
    assert reader.execute("select count(*) from t").fetchall() == [(ROWS,)]  # holds the shared lock
    # The read ends while the rekey waits (or, on a slow machine, before it begins).
    ends = threading.Timer(0.3, lambda: reader.execute("commit"))
    ends.start()
    assert db.execute("pragma rekey = 'k2'").fetchall() == [("ok",)]
    ends.join()
    reader.close()
    db.close()
    check_keyed(path, 4096, "k2")
