import re
import subprocess
import sys

import pytest
import zibex


def test_constants():
    assert (zibex.apilevel, zibex.threadsafety, zibex.paramstyle, zibex.version) == ("2.0", 2, "named", "1.3.0")


def test_module_doc():
    doc = zibex.__doc__
    assert doc.startswith("Tobrel Python DB-API module for Zibex\r\n")
    assert "Version: 1.3.0" in doc
    assert re.search(r"Homepage:\r\n    https?://\S+/python/zibex$", doc)


FUNCTIONS = ["Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_docs_follow_the_help_layout(name):
    lines = getattr(zibex, name).__doc__.split("\r\n")
    assert lines[0] and not lines[0].startswith(" ")
    headings = [line for line in lines if line and not line.startswith(" ")][1:]
    assert headings[:3] == ["SYNTAX", "ARGUMENTS", "RETURN VALUE"]
    assert set(headings[3:]) <= {"REMARKS"}
    syntax = lines[lines.index("SYNTAX") + 1]
    assert syntax.startswith("    " + name + "(")


def test_public_names():
    expected = {"Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary",
                "apilevel", "threadsafety", "paramstyle", "version",
                "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError",
                "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "SPECIFIC", "binary", "NaN", "Infinity",
                "connect", "connection", "cursor", "description", "connection_pool",
                "stored_date", "stored_datetime", "stored_time", "stored_str"}
    assert {n for n in dir(zibex) if not n.startswith("_")} == expected
    # The test hooks of the pools and the kept rollbacks are the only private names.
    assert {n for n in dir(zibex) if n.startswith("_") and not n.startswith("__")} == {
        "_kept_rollbacks", "_pool_counts", "_pool_maintain", "_pool_settings", "_pool_shutdown"}


def test_binary_function_builds_the_type():
    b = zibex.Binary(b"ab")
    assert type(b) is zibex.binary
    assert b == zibex.binary(b"ab")


def test_connection_attributes_and_callproc_do_what_help_says(tmp_path):
    for name in ("autocommit", "id", "pooled", "pool_id"):
        doc = getattr(zibex.connection, name).__doc__
        assert doc and "not available" not in doc, name
    doc = zibex.cursor.callproc.__doc__
    assert "always raises" in doc and "The cursor" not in doc
    c = zibex.connect("Database=%s;PoolId=3" % tmp_path)
    assert (c.autocommit, c.pooled, c.pool_id, type(c.id)) == (True, False, 3, int)
    with pytest.raises(zibex.OperationalError):
        c.cursor().callproc("p", 1)
    with pytest.raises(zibex.ProgrammingError):
        c.cursor().callproc()
    c.close()
    assert (c.pooled, c.pool_id, c.id) == (None, None, None)


def test_connection_pool_and_its_members_have_their_help():
    pool = type(zibex.connection_pool)
    docs = {name: getattr(pool, name).__doc__ for name in ("id", "min_size", "max_size", "lifetime", "validate",
                                                            "enabled")}
    docs["connection_pool"] = pool.__doc__
    for name, doc in docs.items():
        assert doc and "not available" not in doc, name
    assert "zibex.connection_pool[n]" in docs["connection_pool"]
    assert "(100 by default)" in docs["max_size"] and "(0 by default)" in docs["min_size"]
    assert (zibex.connection_pool.max_size, zibex.connection_pool.min_size) == (100, 0)


def test_fresh_interpreter_imports_and_exits_cleanly():
    code = ("import threading, zibex; zibex.Binary(b'x'); zibex.TimestampFromTicks(0); "
            "assert threading.active_count() == 1, threading.enumerate()")
    result = subprocess.run([sys.executable, "-X", "dev", "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


def test_python_sqlite3_shares_the_sqlite_library(tmp_path):
    # The module uses the SQLite library that Python's sqlite3 uses: it exports no key functions
    # and registers its file layer without making it the default.
    import ctypes
    import sqlite3

    module = ctypes.CDLL(zibex.__file__)
    for name in ("sqlite3_key", "sqlite3_key_v2", "sqlite3_rekey", "sqlite3_rekey_v2"):
        assert not hasattr(module, name), name

    class Vfs(ctypes.Structure):
        _fields_ = [("iVersion", ctypes.c_int), ("szOsFile", ctypes.c_int), ("mxPathname", ctypes.c_int),
                    ("pNext", ctypes.c_void_p), ("zName", ctypes.c_char_p)]

    library = ctypes.CDLL("libsqlite3.so.0")
    library.sqlite3_vfs_find.restype = ctypes.POINTER(Vfs)
    library.sqlite3_vfs_find.argtypes = [ctypes.c_char_p]
    assert library.sqlite3_vfs_find(b"zbx-codec")
    assert library.sqlite3_vfs_find(None).contents.zName == b"unix"

    path = tmp_path / "plain.db"
    db = sqlite3.connect(path)
    with db:
        db.execute("CREATE TABLE t(x)")
        db.execute("INSERT INTO t VALUES ('plain text')")
    db.close()
    assert path.read_bytes().startswith(b"SQLite format 3\0")
    assert b"plain text" in path.read_bytes()
