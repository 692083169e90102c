import datetime
import decimal
import gc
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import weakref

import pytest

import zibex
from dbf_samples import SAMPLES


@pytest.fixture
def folders(tmp_path):
    """A writable copy of every sample folder."""
    for name in os.listdir(SAMPLES):
        source = os.path.join(SAMPLES, name)
        if os.path.isdir(source):
            shutil.copytree(source, tmp_path / name)
    return tmp_path


@pytest.fixture
def inventory(folders):
    c = zibex.connect("Database=%s" % (folders / "cdx_fpt"))
    yield c
    try:
        c.close()
    except zibex.InterfaceError:
        pass


def rows_of(c, sql, *params):
    return c.cursor().execute(sql, *params).fetchall()


# ---- connection --------------------------------------------------------------------------

def test_connect_arguments():
    with pytest.raises(zibex.ProgrammingError, match="^Database is required$"):
        zibex.connect()
    with pytest.raises(zibex.ProgrammingError, match="incorrect number of arguments"):
        zibex.connect("a", "b")
    with pytest.raises(TypeError):
        zibex.connect(5)


def test_connect_string_and_keywords(folders):
    (folders / "empty").mkdir()
    empty = "Database=%s" % (folders / "empty")
    c = zibex.connect(empty, DBFFormat="dBaseIV", IgnoreDataErrors=True)
    assert c.connectstring == empty + ";DBFFormat=dBaseIV;IgnoreDataErrors=True"
    pair = "Database=%s" % (folders / "cp866")
    k = zibex.connect(Database=str(folders / "cp866"))
    assert k.connectstring == pair
    count = "select count(*) from towns"
    assert rows_of(k, count) == rows_of(zibex.connect(pair), count)
    with pytest.raises(zibex.ProgrammingError, match="Connection parameter name is unknown: Foo"):
        zibex.connect(pair + ";Foo=1")
    assert zibex.connect(pair + ";DSN=").autocommit is True


# Folder names that would say more than a folder if pasted into the connection string as they are.
HOSTILE_FOLDER_NAMES = ["a;Autocommit=False", "b=c", 'q"uote', '"wrapped"', 'x""y', "s'ingle", "sp ace",
                        "c/*c*", "tab\tin", "semi;", 'a;b"c=d', "trail ", "tab\t"]


def test_a_keyword_value_is_one_value(tmp_path):
    # As sqlite3.connect(database=...) takes one value, each keyword's value reaches its parameter
    # whole: a ";", "=" or quote in a folder's name neither sets another parameter nor cuts the name.
    (tmp_path / "a").mkdir()
    with pytest.raises(zibex.OperationalError, match="is not a valid path"):
        zibex.connect(Database=str(tmp_path / "a") + ";Autocommit=False")
    for n, name in enumerate(HOSTILE_FOLDER_NAMES):
        folder = tmp_path / "f" / name
        folder.mkdir(parents=True)
        c = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
        assert c.autocommit is True, name
        c.cursor().execute("create table t%d (x int)" % n)
        c.close()
        assert os.listdir(folder) == ["t%d.DBF" % n], name
        # The connection string it shows opens the same folder.
        again = zibex.connect(c.connectstring)
        assert rows_of(again, "select count(*) from t%d" % n) == [(0,)], name
    # A blank at either end is part of the value: "a " is another folder than "a".
    with pytest.raises(zibex.OperationalError, match=re.escape('"%s /" is not a valid path' % (tmp_path / "a"))):
        zibex.connect(Database=str(tmp_path / "a") + " ")
    # A keyword that is no parameter name, or a value the string cannot carry, is refused.
    cases = [({"Database;Autocommit": "False"}, "is not a connection parameter name"),
             ({"Database": str(tmp_path / "a") + "\0x"}, "holds a NUL character")]
    for keywords, message in cases:
        with pytest.raises(zibex.ProgrammingError, match=message):
            zibex.connect(**keywords)
    # A name with blanks (an alias) is a parameter name.
    assert zibex.connect(**{"Database": str(tmp_path / "a"), "DBF Format": "Clipper"}).autocommit is True


def test_a_database_that_names_no_readable_folder_says_why(tmp_path):
    table = tmp_path / "t.dbf"
    table.write_bytes(b"")
    cases = [(tmp_path / "missing", '"%s/" is not a valid path: the folder that Database names does not exist'
              % (tmp_path / "missing")),
             (table, '"%s" is a file: Database names the folder that holds the tables ("%s/" for this one)'
              % (table, tmp_path))]
    for database, message in cases:
        with pytest.raises(zibex.OperationalError) as failed:
            zibex.connect("Database=%s" % database)
        assert str(failed.value) == message
    # A folder the process may not read is named with the system's error. Root reads any folder:
    # the connect then runs without the capabilities that let it.
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(0)
    command = [sys.executable, "-c", "import sys, zibex\ntry:\n    zibex.connect('Database=' + sys.argv[1])\n"
               "except zibex.OperationalError as e:\n    print(e)\n", str(locked)]
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            pytest.skip("root reads every folder and setpriv is missing")
        command = ["setpriv", "--bounding-set=-dac_override,-dac_read_search"] + command
    try:
        out = subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()
    finally:
        locked.chmod(0o755)
    assert out == 'Cannot read the folder "%s/" that Database names. System error 13 (EACCES): Permission denied' % locked


def test_a_keyword_that_names_no_parameter_is_a_programming_error(tmp_path):
    # As a misspelt keyword argument is the caller's mistake; names and aliases in any case, and the
    # empty values of other drivers' parameters the connection string takes, are accepted.
    for keywords in ({"Nonsense": 1}, {"Database": str(tmp_path), "DBFFormt": "Clipper"}, {"dsn": "x"}):
        with pytest.raises(zibex.ProgrammingError, match="^Connection parameter name is unknown: %s$"
                           % [k for k in keywords if k != "Database"][0]):
            zibex.connect(**keywords)
    for keywords in ({"host": str(tmp_path)}, {"Database": str(tmp_path), "dbfformat": "Clipper", "DSN": "",
                                               "disable_pooling": True}):
        zibex.connect(**keywords).close()
    # help(zibex.connect) says so, and that a value keeps its blanks.
    doc = " ".join(zibex.connect.__doc__.split())
    assert "blanks at either end included" in doc and "a keyword that names no parameter, raise ProgrammingError" in doc


def test_missing_folder(tmp_path):
    with pytest.raises(zibex.OperationalError, match="nosuch") as raised:
        zibex.connect("Database=%s" % (tmp_path / "nosuch"))
    assert raised.value.error_code == "14"


def test_autocommit_attribute(folders):
    pair = "Database=%s" % (folders / "cdx_fpt")
    assert zibex.connect(pair).autocommit is True
    c = zibex.connect(pair + ";Autocommit=False")
    assert c.autocommit is False
    with pytest.raises(zibex.ProgrammingError, match="invalid param type"):
        c.autocommit = 1


@pytest.mark.parametrize("mode", ["cmShared", "cmExclusive", "cmUnsafe"])
def test_rollback_of_an_insert(folders, mode):
    c = zibex.connect("Database=%s;ConnectMode=%s;Autocommit=False" % (folders / "cdx_fpt", mode))
    before = rows_of(c, "select * from inventory")
    c.cursor().execute("insert into inventory (SKU, QTY) values ('NEW', 1)")
    c.rollback()
    assert rows_of(c, "select * from inventory") == before


def test_second_run_of_a_prepared_update_is_rolled_back(folders):
    c = zibex.connect("Database=%s;ConnectMode=cmExclusive;Autocommit=False" % (folders / "cdx_fpt"))
    cur = c.cursor()
    cur.execute("update inventory set QTY = 1 where SKU = 'SKU-0037B'")
    c.commit()
    cur.execute("update inventory set QTY = 2 where SKU = 'SKU-0037B'")
    c.rollback()
    assert rows_of(c, "select QTY from inventory where SKU = 'SKU-0037B'") == [(1,)]


def test_switching_autocommit_on_commits(folders):
    c = zibex.connect("Database=%s;ConnectMode=cmExclusive;Autocommit=False" % (folders / "cdx_fpt"))
    c.cursor().execute("update inventory set QTY = 7 where SKU = 'SKU-0037B'")
    c.autocommit = True
    c.rollback()
    assert rows_of(c, "select QTY from inventory where SKU = 'SKU-0037B'") == [(7,)]


def test_closed_connection(inventory):
    c = inventory
    assert "connected=True>" in repr(c)
    cur = c.cursor()
    c.close()
    assert repr(c).startswith("<connection object at 0x") and repr(c).endswith('", connected=False>')
    for call in (c.close, c.commit, c.rollback, c.cursor, lambda: c.addtypecast(501, str)):
        with pytest.raises(zibex.InterfaceError, match="connection is closed"):
            call()
    assert (c.pooled, c.pool_id, c.id, c.autocommit) == (None, None, None, None)
    with pytest.raises(zibex.InterfaceError, match="the cursor already closed"):
        cur.execute("select * from inventory")


def test_cursor_keeps_its_connection(folders):
    cur = zibex.connect("Database=%s" % (folders / "cdx_fpt")).cursor()
    gc.collect()
    assert cur.execute("select count(*) from inventory").fetchone() == (285,)
    assert "connected=True" in repr(cur.connection)


def test_cursors_may_be_weakly_referenced_as_in_python_sqlite3(inventory):
    lite = sqlite3.connect(":memory:")
    for connection in (inventory, lite):
        cur = connection.cursor()
        ref = weakref.ref(cur)
        gone = []
        proxy = weakref.proxy(cur, lambda _: gone.append(True))
        assert ref() is cur and proxy.arraysize == 1
        del cur
        gc.collect()
        assert ref() is None and gone == [True]
    lite.close()


def test_exceptions_are_connection_attributes(inventory):
    for name in ("Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                 "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError"):
        assert getattr(inventory, name) is getattr(zibex, name)


# Every form of VACUUM INTO: it would write a database file wherever its name points.
VACUUM_INTO = ["vacuum into '{out}/a.db'", "VACUUM INTO ?", "vacuum main into :f", 'vacuum "main" into \'{out}/b.db\'',
               "/* c */ vacuum -- x\n into '{out}/c.db'", "vacuum/**/into'{out}/d.db'", "vacuum [m] into '{out}/e.db'",
               "vacuum m into 'file:{out}/f.db'"]


def test_vacuum_into_is_refused_as_an_attach_of_a_new_file_is(tmp_path):
    (tmp_path / "folder").mkdir()
    out = tmp_path / "out"
    out.mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id int)")
    cur.execute("attach ':memory:' as m")
    with pytest.raises(zibex.OperationalError, match="unable to open database"):
        cur.execute("attach '%s/new.db' as n" % out)
    for sql in VACUUM_INTO:
        with pytest.raises(zibex.OperationalError, match="^VACUUM INTO is not supported"):
            cur.execute(sql.format(out=out), ["%s/p.db" % out] if "?" in sql else {"f": "%s/p.db" % out})
    assert os.listdir(out) == []
    # VACUUM itself, and a statement that only explains one, still run.
    cur.execute("vacuum")
    cur.execute("explain vacuum into '%s/x.db'" % out)
    assert os.listdir(out) == []


PAGE_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sqlengine", "page_model.py")
TRIPLE_DES = "0"  # the connection's encryption algorithm unless one is set


def test_attach_with_a_key_reads_and_writes_an_encrypted_database(tmp_path, encrypted_database):
    # A file the page model encrypts from one Python's sqlite3 wrote: the connection, whose main
    # database is in memory, attaches it with its key, and what it writes stays encrypted.
    key = "Schl\u00fcssel"
    keyed = encrypted_database(key, TRIPLE_DES)
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro")
    cur = c.cursor()
    for attach in ("attach ? as e", "attach ? as e key 'wrong'"):
        with pytest.raises(zibex.DatabaseError, match="file is not a database"):
            cur.execute(attach, [keyed])
    cur.execute("attach ? as e key ?", [keyed, key])
    assert rows_of(c, "select txt from e.t") == [("TOP-SECRET-TEXT",)]
    cur.execute("insert into e.t values ('MORE-SECRET-TEXT')")
    cur.execute("detach e")
    c.close()
    with open(keyed, "rb") as f:
        assert b"SECRET" not in f.read()
    again = str(tmp_path / "again.db")
    subprocess.run([sys.executable, PAGE_MODEL, "decrypt", TRIPLE_DES, key.encode().hex(), keyed, again], check=True)
    with sqlite3.connect(again) as db:
        assert db.execute("select txt from t order by txt").fetchall() == [("MORE-SECRET-TEXT",), ("TOP-SECRET-TEXT",)]
    db.close()


def test_a_file_keyed_under_another_algorithm_attaches_again(tmp_path):
    # PRAGMA encryption names the algorithm of an attached file before its rekey; an ATTACH with the
    # key reads the file again under the algorithm the key opens it with.
    (tmp_path / "folder").mkdir()
    path = str(tmp_path / "k.db")
    with sqlite3.connect(path) as db:
        db.execute("create table t (txt)")
        db.execute("insert into t values ('TOP-SECRET-TEXT')")
    db.close()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro")
    cur = c.cursor()
    cur.execute("attach ? as k", [path])
    cur.execute("pragma k.encryption=AES256")
    cur.execute("pragma k.rekey='secret'")
    cur.execute("detach k")
    with pytest.raises(zibex.DatabaseError, match="file is not a database"):
        cur.execute("attach ? as k key 'wrong'", [path])
    cur.execute("attach ? as k key 'secret'", [path])
    assert rows_of(c, "select txt from k.t") == [("TOP-SECRET-TEXT",)]
    c.close()
    decrypted = str(tmp_path / "decrypted.db")
    subprocess.run([sys.executable, PAGE_MODEL, "decrypt", "4", b"secret".hex(), path, decrypted], check=True)
    with sqlite3.connect(decrypted) as db:
        assert db.execute("select txt from t").fetchall() == [("TOP-SECRET-TEXT",)]
    db.close()


def test_attach_through_another_vfs_is_refused_and_changes_nothing(tmp_path, encrypted_database):
    # Another VFS would read the encrypted file around the page codec (and roll back or drop its
    # journal or WAL): the ATTACH is refused before SQLite opens it, the name given by parameter too.
    keyed = encrypted_database("k", TRIPLE_DES)
    with open(keyed, "rb") as f:
        before = f.read()
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro")
    cur = c.cursor()
    # SQLite ends a URI parameter's name or value at "%00": "vfs%00x=unix" is "vfs=unix" to it.
    for uri in ["file:%s?vfs=unix" % keyed, "file:%s?vfs%%00x=unix" % keyed, "file:%s?vfs%%00=unix" % keyed]:
        for sql, params in [("attach '%s' as e" % uri, []), ("attach ? as e", [uri]),
                            ("attach ? as e key ?", [uri, "k"]), ("attach ? || '-excl' as e", [uri])]:
            with pytest.raises(zibex.DatabaseError, match="cannot be attached through another VFS"):
                cur.execute(sql, params)
    assert rows_of(c, "select count(*) from pragma_database_list where name = 'e'") == [(0,)]
    cur.execute("attach ? as e key ?", ["file:%s?vfs=zbx-codec" % keyed, "k"])
    assert rows_of(c, "select txt from e.t") == [("TOP-SECRET-TEXT",)]
    c.close()
    with open(keyed, "rb") as f:
        assert f.read() == before


# SQLite's own transaction statements, which would hold none of the tables' changes: a ROLLBACK
# reported success and undid nothing.
TRANSACTION_STATEMENTS = ["begin", "BEGIN IMMEDIATE TRANSACTION", "/* c */ begin deferred", "commit", "end transaction",
                          "rollback", "savepoint s", "release s", "rollback to s", "release savepoint s"]


@pytest.mark.parametrize("autocommit", [True, False])
def test_transaction_statements_are_refused(tmp_path, autocommit):
    c = zibex.connect(Database=str(tmp_path), DBFFormat="VisualFoxPro", Autocommit=autocommit)
    cur = c.cursor()
    cur.execute("create table t (id int)")
    cur.execute("insert into t values (1)")
    c.commit()
    for sql in TRANSACTION_STATEMENTS:
        with pytest.raises(zibex.OperationalError, match=r"^Transaction statements \(\w+\) are not supported"):
            cur.execute(sql)
    cur.execute("insert into t values (2)")
    if not autocommit:
        c.rollback()
        assert cur.execute("select id from t").fetchall() == [(1,)]
    else:
        assert cur.execute("select id from t").fetchall() == [(1,), (2,)]
    c.close()


# ---- cursor ------------------------------------------------------------------------------

def test_execute_argument_and_state_errors(inventory):
    cur = inventory.cursor()
    assert repr(cur).endswith("cursor state: NEW>")
    cases = [(cur.execute, (), "no query specified"), (cur.execute, (5,), "invalid query specified"),
             (cur.execute, ("   ",), "invalid query specified"),
             (cur.executemany, (5, []), "cannot execute a cursor with an empty query"),
             (cur.fetchone, (), "cannot fetch from a cursor which is not executed yet")]
    for call, args, message in cases:
        with pytest.raises(zibex.ProgrammingError, match=message):
            call(*args)
    assert cur.lastrowid is None
    assert cur.execute("select * from inventory") is cur
    assert repr(cur).endswith("cursor state: EXECUTED>")
    cur.fetchone()
    assert repr(cur).endswith("cursor state: FETCHING>")
    cur.fetchall()
    assert repr(cur).endswith("cursor state: FETCHED>")
    cur.execute("update inventory set QTY = 1 where 1 = 0")
    with pytest.raises(zibex.ProgrammingError, match="the cursor does not return rows"):
        cur.fetchone()
    with pytest.raises(zibex.OperationalError, match="SQLite does not support stored procedures"):
        cur.callproc("p")
    with pytest.raises(zibex.OperationalError) as info:
        cur.execute("selec * from inventory")
    assert info.value.error_code == "1"
    cur.close()
    assert repr(cur).endswith("cursor state: CLOSED>")
    assert cur.rowcount == -1 and cur.lastrowid is None
    with pytest.raises(zibex.InterfaceError, match="the cursor already closed"):
        cur.close()


def test_a_connection_is_initialised_once(folders):
    # Initialising a connected connection again replaced its database connection under its
    # cursors (the pool hands over another one); run in a child process, as it crashed.
    code = textwrap.dedent("""
        import sys, zibex
        zibex.connection_pool.enabled = True
        pair = "Database=" + sys.argv[1]
        c = zibex.connect(pair)
        cur = c.cursor()
        cur.execute("select count(*) from inventory")
        zibex.connect(pair).close()  # an idle connection in the pool
        for call in (lambda: c.__init__(pair), lambda: c.__init__(Database=sys.argv[1])):
            try:
                call()
            except zibex.ProgrammingError as e:
                print(e)
        print(cur.execute("select count(*) from inventory").fetchone()[0])
        c.close()
        try:
            c.__init__(pair)
        except zibex.InterfaceError as e:
            print(e)
    """)
    done = subprocess.run([sys.executable, "-c", code, str(folders / "cdx_fpt")], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == ["the connection is already initialized"] * 2 + ["285", "connection is closed"]


def test_a_cursor_made_without_its_initialisation_is_refused():
    # A subclass whose __init__ skips the cursor's leaves a cursor without a connection; run in a
    # child process, as it crashed the interpreter.
    code = textwrap.dedent("""
        import zibex
        class Cursor(zibex.cursor):
            def __init__(self):
                pass
        cur = Cursor()
        for call in (lambda: cur.execute("select 1"), cur.fetchone, lambda: cur.addtypecast(501, str), cur.close):
            try:
                call()
            except zibex.InterfaceError as e:
                print(e)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == ["the cursor is not initialized"] * 4


def test_named_cursor_executes_once(inventory):
    cur = inventory.cursor("c1")
    cur.execute("select * from inventory")
    with pytest.raises(zibex.ProgrammingError, match="named cursor can not be executed more than once"):
        cur.execute("select * from inventory")


def test_rowcount_and_lastrowid(inventory):
    cur = inventory.cursor()
    cur.execute("select * from inventory where QTY > 0")
    assert cur.rowcount == len(cur.fetchall()) > 0
    cur.execute("update inventory set ACTIVE = ACTIVE where QTY > 0")
    updated = cur.rowcount
    assert updated > 0
    cur.executemany("update inventory set ACTIVE = ACTIVE where QTY > :q", [(0,), (0,)])
    assert cur.rowcount == 2 * updated
    cur.executemany("update inventory set QTY = 0", [])
    assert cur.rowcount == 0
    assert rows_of(inventory, "select count(*) from inventory where QTY = 0") != [(285,)]
    count = rows_of(inventory, "select count(*) from inventory")[0][0]
    cur.execute("insert into inventory (SKU) values ('LAST')")
    assert cur.rowcount == 1
    assert isinstance(cur.lastrowid, int) and cur.lastrowid > count


@pytest.mark.parametrize("pragma", ["pragma table_info(t)", "pragma index_list(t)", "pragma user_version",
                                    "pragma main.table_info('t')", "/* first */ pragma table_xinfo(t)"])
def test_a_pragma_counts_no_rows_as_in_python_sqlite3(tmp_path, pragma):
    import sqlite3
    theirs = sqlite3.connect(":memory:")
    theirs.execute("create table t (a numeric(3), b char(2))")
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    cur.execute("create table t (a numeric(3), b char(2))")
    expected = theirs.execute(pragma)
    cur.execute(pragma)
    assert cur.rowcount == expected.rowcount == -1
    rows = cur.fetchall()
    assert bool(rows) == bool(expected.fetchall())
    if rows:  # its rows are there to scroll through all the same
        cur.scroll(len(rows) - 1, "absolute")
        assert cur.fetchone() == rows[-1]
    c.close()


# Statements that set a row id, which a table does not take from the caller (its row ids are its
# record numbers): each is refused, and the table stays as it was.
ROW_ID_SETTERS = [
    "replace into t (rowid, n) values (1, 9)",
    "insert into t (rowid, n) values (10, 9)",
    "insert or ignore into t (rowid, n) values (1, 9)",
    "insert or replace into t (rowid, n) values (2, 9)",
    "insert into t (rowid, n) select rowid + 10, n from t",
    "update t set rowid = 50",
    "update t set rowid = rowid + 1, n = 9 where n = 1",
]


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseIV"])
def test_statements_that_set_a_row_id_are_refused(tmp_path, dialect):
    import dbfread
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (n numeric(3))")
    cur.executemany("insert into t values (?)", [(1,), (2,)])
    table = str(tmp_path / "t.DBF")
    stored = [dict(r) for r in dbfread.DBF(table, load=True).records]
    for statement in ROW_ID_SETTERS:
        with pytest.raises(zibex.OperationalError, match="A row id cannot be set"):
            cur.execute(statement)
        assert [dict(r) for r in dbfread.DBF(table, load=True).records] == stored, statement
        assert cur.execute("select rowid, n from t").fetchall() == [(1, 1), (2, 2)], statement
    # A statement that leaves a row its row id, or lets the table give one, runs.
    cur.execute("update t set rowid = rowid, n = 5 where n = 1")
    cur.execute("insert into t (rowid, n) values (null, 3)")
    assert cur.lastrowid == 3
    assert cur.execute("select rowid, n from t").fetchall() == [(1, 5), (2, 2), (3, 3)]
    c.close()


AUTOINCREMENT_SETTERS = [
    "insert into t (id, n) values (9, 3)",
    "insert into t values (3, 3)",
    "insert or replace into t (id, n) values (1, 3)",
    "insert into t (id, n) select id + 10, n from t",
    "update t set id = 50",
    "update t set id = id + 1, n = 9 where n = 1",
    "update t set id = null where n = 2",
    "update t set id = 'x' where n = 2",
]


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseVII"])
def test_statements_that_set_an_autoincrement_value_are_refused(tmp_path, dialect):
    """An autoincrement field takes its numbers from the table's counter: a value given for it is
    refused naming the field, as a row id is, never dropped while the statement succeeds."""
    import dbfread
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id autoinc, n numeric(3))")
    cur.executemany("insert into t (n) values (?)", [(1,), (2,)])
    table = next(tmp_path.glob("*.[dD][bB][fF]"))
    stored = table.read_bytes()
    for statement in AUTOINCREMENT_SETTERS:
        with pytest.raises(zibex.OperationalError, match='(?i)An autoincrement value cannot be set: the field "id"'):
            cur.execute(statement)
        assert table.read_bytes() == stored, statement
    # A statement that leaves the field its number, or lets the counter give one, runs.
    cur.execute("update t set id = id, n = 5 where n = 1")
    cur.execute("insert into t (id, n) values (null, 3)")
    assert cur.execute("select id, n from t").fetchall() == [(1, 5), (2, 2), (3, 3)]
    c.close()
    if dialect == "VisualFoxPro":  # dbfread reads no dBase VII header
        assert [(r["ID"], r["N"]) for r in dbfread.DBF(str(table), load=True).records] == [(1, 5), (2, 2), (3, 3)]


# ---- parameters --------------------------------------------------------------------------

def test_parameters_by_name_and_position(inventory):
    cur = inventory.cursor()
    sql = "select SKU from inventory where QTY = :qty"
    expected = cur.execute("select SKU from inventory where QTY = -409").fetchall()
    for params in ({"qty": -409}, {"QTY": -409}, [-409], (-409,), -409):
        assert cur.execute(sql, params).fetchall() == expected
    cases = [({"x": 5}, "no value is given for the parameter :qty"),
             ((1, 2), "incorrect number of parameter values, expected 1, got 2")]
    for params, message in cases:
        with pytest.raises(zibex.ProgrammingError, match=message):
            cur.execute(sql, params)
    with pytest.raises(zibex.ProgrammingError, match="incorrect number of parameter values, expected 0, got 1"):
        cur.execute("select * from inventory", None)
    for value in (zibex.NaN, zibex.Infinity, [1], {"a": 1}):
        with pytest.raises(zibex.ProgrammingError, match=r"^parameter 1 \(:qty\): type '(\w+\.)?%s' is not supported$"
                           % type(value).__name__):
            cur.execute(sql, (value,))


# Statements and parameters that Python's sqlite3 refuses or takes; each runs on both, and a refusal
# is ProgrammingError in both, ours naming the parameter (its place, its name) and the value's type.
PARAMETER_CASES = [
    ("select :a, :b", {"a": 1, "c": 3}, r"^no value is given for the parameter :b$"),
    ("select :a", {"a": 1, "c": 3}, None),  # a key no placeholder names is left alone
    ("select :a, :a", {"a": 1}, None),
    ("select :a, :a", (1, 2), r"^incorrect number of parameter values, expected 1, got 2$"),
    ("select :a, :b", (1,), r"^incorrect number of parameter values, expected 2, got 1$"),
    ("select ?, ?", {"a": 1}, r"^parameter 1 is a \"\?\" and has no name, but the values are given by name"),
    ("select ?", [decimal.Decimal("1.5")], r"^parameter 1: type 'decimal.Decimal' is not supported$"),
    ("select :x, :a", {"a": [1, 2], "x": 0}, r"^parameter 2 \(:a\): type 'list' is not supported$"),
    ("select ?", [object()], r"^parameter 1: type 'object' is not supported$"),
]


@pytest.mark.parametrize("sql, params, message", PARAMETER_CASES)
def test_parameter_errors_as_in_python_sqlite3(tmp_path, sql, params, message):
    def outcome(connection, error):
        try:
            return connection.cursor().execute(sql, params).fetchall()
        except error as e:
            return e

    ours = outcome(zibex.connect(Database=str(tmp_path)), zibex.Error)
    theirs = outcome(sqlite3.connect(":memory:"), sqlite3.Error)
    if message is None:
        assert ours == theirs
    else:
        assert type(theirs) is sqlite3.ProgrammingError, theirs
        assert type(ours) is zibex.ProgrammingError and re.search(message, str(ours)), repr(ours)


class Endless:
    """A sequence whose __getitem__ answers every index: only its len() tells where it ends."""

    def __init__(self, values):
        self.values, self.asked = values, []

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        self.asked.append(i)
        return self.values[i] if i < len(self.values) else 0


def test_a_parameter_sequence_of_its_own_class_gives_its_len_values(tmp_path):
    # Python's sqlite3 binds the len() items of a sequence by index; so does execute and each set
    # of executemany. Items past the length are never asked for.
    ours = zibex.connect(Database=str(tmp_path), DBFFormat="VisualFoxPro")
    ours.cursor().execute("create table t (a int, b int)")
    theirs = sqlite3.connect(":memory:")
    theirs.execute("create table t (a, b)")
    for connection in (ours, theirs):
        row, sets = Endless([1, 2]), [Endless([3, 4]), Endless([5, 6])]
        assert connection.cursor().execute("select ?, ?", row).fetchall() == [(1, 2)]
        connection.cursor().executemany("insert into t values (?, ?)", sets)
        assert row.asked == [0, 1] and [s.asked for s in sets] == [[0, 1], [0, 1]]
        with pytest.raises((zibex.ProgrammingError, sqlite3.ProgrammingError), match="[Ii]ncorrect number"):
            connection.cursor().execute("select ?, ?, ?", Endless([1, 2]))
    assert rows_of(ours, "select a, b from t order by a") == theirs.execute("select a, b from t order by a").fetchall()


def test_executemany_takes_ints_and_floats_in_one_column_as_python_sqlite3(tmp_path):
    # Each value binds as its own type, whichever comes first, as in Python's sqlite3.
    c = zibex.connect(Database=str(tmp_path), DBFFormat="VisualFoxPro")
    c.cursor().execute("create table t (id numeric(5), n numeric(10,2))")
    peer = sqlite3.connect(":memory:")
    peer.execute("create table t (id, n)")
    for rows in ([(1, 2), (2, 1.5)], [(3, 1.5), (4, 2)], [(5, None), (6, 7), (7, 0.25)]):
        c.cursor().executemany("insert into t values (?, ?)", rows)
        peer.executemany("insert into t values (?, ?)", rows)
    sql = "select id, n from t order by id"
    assert rows_of(c, sql) == peer.execute(sql).fetchall() == [(1, 2), (2, 1.5), (3, 1.5), (4, 2), (5, None),
                                                               (6, 7), (7, 0.25)]
    # A value the field cannot hold is the field's DataError, whatever the rows before it (which
    # stay, as executemany keeps the rows before the failing one).
    for rows in ([(8, 2), (9, 10 ** 12 + 0.5)], [(10, 2.5), (11, 10 ** 12)], [(12, 2), (13, float("inf"))]):
        with pytest.raises(zibex.DataError, match='does not fit the field "N"'):
            c.cursor().executemany("insert into t values (?, ?)", rows)
    assert rows_of(c, "select id from t where id > 7") == [(8,), (10,), (12,)]
    # A type declared with setinputsizes binds every row as it: a value that does not convert is
    # refused naming its parameter and row.
    cur = c.cursor()
    cur.setinputsizes(int, int)
    with pytest.raises(zibex.DataError, match=r"^parameter 2: the float value of row 2 does not convert "
                                              r"to the declared int$"):
        cur.executemany("insert into t values (?, ?)", [(10, 1), (11, 1.5)])


def test_input_sizes(inventory):
    cur = inventory.cursor()
    two = "select * from inventory where QTY = :a and SKU = :b"
    cur.setinputsizes(int, str)
    cur.execute(two, (1, "x"))
    cur.setinputsizes((int, str))
    cur.execute(two, (1, "x"))
    cur.setinputsizes([int, str])
    with pytest.raises(zibex.OperationalError, match="incorrect number of inputsizes, expected 2"):
        cur.execute(two, (1, "x"))
    with pytest.raises(zibex.OperationalError, match="invalid inputsize, must be an `int` or Type Object"):
        cur.execute("select * from inventory where QTY = :a", (1,))


def test_integers_beyond_64_bits_are_bound_as_their_digits(inventory):
    """SQLite has no wider integer: such an int goes as its decimal text, which a field too narrow
    refuses (an N field wide enough keeps it, see test_dbf_values)."""
    cur = inventory.cursor()
    assert cur.execute("select :v, :w", (2 ** 64, -2 ** 63 - 1)).fetchall() == \
        [("18446744073709551616", "-9223372036854775809")]
    cur.executemany("delete from inventory where :v is null", [(1,), (2 ** 64,)])
    assert cur.rowcount == 0

    class Tagged(int):
        def __str__(self):
            return "7"

    # An int of a subclass goes as its value's digits, whatever its __str__ says.
    assert cur.execute("select :v", (Tagged(-2 ** 64),)).fetchall() == [("-18446744073709551616",)]
    before = rows_of(inventory, "select QTY from inventory")
    for value in (2 ** 64, -2 ** 63 - 1):
        with pytest.raises(zibex.DataError, match='field "QTY"'):
            cur.execute("update inventory set QTY = :v", (value,))
    assert rows_of(inventory, "select QTY from inventory") == before


def test_executemany_binds_ints_beside_a_wide_one_as_ints(tmp_path):
    """Only the int beyond 64 bits goes as text: the other ints of its parameter stay ints, as they
    are when no such int runs beside them (the rows then run one by one)."""
    lite = sqlite3.connect(str(tmp_path / "m.db"))
    lite.execute("create table w (v)")
    lite.close()
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    cur.execute("attach ? as m", (str(tmp_path / "m.db"),))
    cur.executemany("insert into m.w values (?)", [(5,), (2 ** 64,), (-7,)])
    assert cur.execute("select typeof(v), v from m.w").fetchall() == [
        ("integer", 5), ("text", "18446744073709551616"), ("integer", -7)]
    # A character field refuses the int 5 whatever runs beside it.
    cur.execute("create table t (s char(30))")
    for sets in ([(5,)], [(5,), (2 ** 64,)]):
        with pytest.raises(zibex.DataError, match='Field "S" of record 1 .* cannot hold the value 5'):
            cur.executemany("insert into t values (?)", sets)
    assert cur.execute("select count(*) from t").fetchone() == (0,)
    c.close()


def test_values_written_read_back(inventory):
    cur = inventory.cursor()
    long_text = "x" * 100000
    cur.execute("insert into inventory (SKU, QTY, PRICE, ADDED, ACTIVE, NOTES) values (:s, :q, :p, :d, :a, :n)",
                ("Ähnlich", 42, 12.5, datetime.date(2020, 2, 29), True, long_text))
    cur.execute("select SKU, QTY, PRICE, ADDED, ACTIVE, NOTES from inventory where SKU = :s", ("Ähnlich",))
    assert cur.fetchall() == [("Ähnlich", 42, 12.5, datetime.date(2020, 2, 29), True, long_text)]
    cur.execute("update inventory set SKU = :t where SKU = :s", (datetime.time(13, 45, 7), "Ähnlich"))
    assert rows_of(inventory, "select count(*) from inventory where SKU = '13:45:07'") == [(1,)]


def test_executemany_takes_the_type_of_the_first_value(inventory):
    cur = inventory.cursor()
    cur.executemany("update inventory set QTY = :q where SKU = 'SKU-0037B'", [(1,), (None,), (3,)])
    assert rows_of(inventory, "select QTY from inventory where SKU = 'SKU-0037B'") == [(3,)]


# ---- fetching ----------------------------------------------------------------------------

def test_values_of_each_type(folders):
    c = zibex.connect("Database=%s" % (folders / "cdx_fpt"))
    row = rows_of(c, "select * from inventory")[0]
    assert row == ("SKU-0037B", -409, 79.19, datetime.date(1999, 1, 12), False, "Note for item 1 more")
    v = zibex.connect("Database=%s" % (folders / "vfp_cdx"))
    first = rows_of(v, "select ID, VALUE, COUNT, TAKEN from measures")[0]
    assert [type(x) for x in first] == [int, float, int, datetime.datetime]


def test_fetch_positions(inventory):
    cur = inventory.cursor()
    cur.execute("select SKU from inventory")
    n = cur.rowcount
    assert len(cur.fetchmany()) == 1
    assert len(cur.fetchmany(0)) == 1
    assert len(cur.fetchmany(-5)) == 1
    # PEP 249 names the argument: as Python's sqlite3, it may be given by its name.
    assert len(cur.fetchmany(size=2)) == 2
    with pytest.raises(TypeError):
        cur.fetchmany(rows=2)
    cur.arraysize = 0
    assert len(cur.fetchmany()) == 1 and cur.arraysize == 1
    assert cur.rownumber == 6
    rest = cur.fetchall()
    assert len(rest) == n - 6
    assert cur.fetchone() is None and repr(cur).endswith("FETCHED>")
    assert cur.fetchall() == []
    with pytest.raises(StopIteration) as info:
        cur.next()
    assert info.value.value is cur
    cur.scroll(0, "absolute")
    assert len(list(cur)) == n
    cur.scroll(n - 1, "ABSOLUTE")
    assert cur.fetchone() == rest[-1]
    cur.execute("select SKU from inventory")
    for value, mode in ((-1, "relative"), (n, "absolute")):
        with pytest.raises(IndexError, match="invalid scroll value"):
            cur.scroll(value, mode)
    with pytest.raises(zibex.ProgrammingError, match="invalid scroll mode"):
        cur.scroll(1, "forward")


@pytest.mark.parametrize("mode", ["Shared", "Exclusive"])
def test_scroll_moves_the_row_number_before_any_fetch(folders, mode):
    """A scroll is a move of the position rownumber reports, also right after execute."""
    c = zibex.connect("Database=%s;ConnectMode=%s" % (folders / "cdx_fpt", mode))
    cur = c.cursor()
    skus = [r[0] for r in rows_of(c, "select SKU from inventory")]
    n = len(skus)
    # (moves after execute, the row number then): the next fetchone returns that row.
    for moves, number in (([(2, "absolute")], 2), ([(3, "relative")], 3), ([(0, "absolute")], 0),
                          ([(n - 1, "absolute")], n - 1), ([(4, "relative"), (-3, "relative")], 1)):
        cur.execute("select SKU from inventory")
        for value, how in moves:
            cur.scroll(value, how)
        assert cur.rownumber == number, moves
        assert cur.fetchone() == (skus[number],)
        assert cur.rownumber == number + 1
    # A scroll that fails moves nothing.
    cur.execute("select SKU from inventory")
    with pytest.raises(IndexError):
        cur.scroll(n, "absolute")
    assert cur.rownumber == 0 and cur.fetchone() == (skus[0],)
    c.close()


def test_row_types(inventory):
    cur = inventory.cursor()
    for value in ("LIST", list, " list "):
        cur.rowtype = value
        assert cur.rowtype is list
        assert isinstance(cur.execute("select SKU, QTY from inventory").fetchone(), list)
    # A dict row keys each column by its name in the description, so no column of a repeated name
    # is lost.
    cur.rowtype = dict
    row = cur.execute("select SKU as A, QTY as A, 1 as a from inventory").fetchone()
    assert list(row) == [d[0] for d in cur.description] == ["A", "A_1", "a_2"]
    assert list(row.values())[1:] == [-409, 1]
    for value in ("object", "set"):
        with pytest.raises(zibex.ProgrammingError, match="invalid row type"):
            cur.rowtype = value


def test_undecodable_text_raises_and_keeps_the_position(folders):
    c = zibex.connect("Database=%s" % (folders / "cp866"))
    # Stored text that is no UTF-8 fails the statement naming the field and the record.
    with pytest.raises(zibex.DataError, match='Field "NAME" of record 1 holds bytes that are no text'):
        c.cursor().execute("select * from towns")
    # A result that is no UTF-8: a zibex.Error naming the column and the row, never the decoder's
    # own error.
    cur = c.cursor().execute("select NAME, cast(x'ff' as text) as BAD from towns where 0 = 1 "
                             "union all select 'a', cast(x'ff' as text)")
    with pytest.raises(zibex.DataError, match='of field "BAD" in row 1 of the result cannot be decoded'):
        cur.fetchall()
    assert cur.rownumber == 0
    with pytest.raises(zibex.DataError):
        cur.fetchone()
    with pytest.raises(zibex.DataError):
        cur.next()


# ---- descriptions and type casts -----------------------------------------------------------

def test_description(inventory):
    cur = inventory.cursor().execute("select SKU, QTY from inventory")
    d = cur.description[0]
    assert len(cur.description) == 2
    assert len(d) == 7 and d[0] == d.name == "SKU"
    assert d.precision is None and d.scale is None
    # C(12) and N(7,0) with the table's type codes; the length in characters, not in bytes.
    assert (d.type_code, d.display_size) == (501, 12)
    assert "type_code=501 (Char), display_size=12," in repr(d)
    assert d.type_code in zibex.STRING
    assert (cur.description[1].type_code, cur.description[1].display_size) == (503, None)
    with pytest.raises(IndexError, match="index out of range"):
        d[7]
    cur.execute("update inventory set QTY = QTY where 1 = 0")
    assert cur.description is None


# A field's width (what its definition gives), and an N or F field's digits and decimals, beside
# the widths dbfread reads from the table's descriptors.
WIDTHS = {
    "VisualFoxPro": "a char(30), b varchar(40), c char(3), n numeric(10,2), m numeric(5), f float(12,3), i int, "
                    "d date, t datetime, w double, y currency",
    "dBaseIV": "a char(30), c char(3), n numeric(10,2), m numeric(5), f float(12,3), w numeric(20,0), d date",
}


@pytest.mark.parametrize("dialect", WIDTHS)
def test_description_gives_a_fields_width_digits_and_decimals(tmp_path, dialect):
    import dbfread
    c = zibex.connect(Database=str(tmp_path), DBFFormat=dialect)
    cur = c.cursor()
    cur.execute("create table d (%s)" % WIDTHS[dialect])
    got = {d.name.upper(): (d.internal_size, d.precision, d.scale) for d in cur.execute("select * from d").description}
    c.close()
    table = dbfread.DBF(str(next(tmp_path.glob("d.*"))), ignore_missing_memofile=True)
    fields = [f for f in table.fields if f.name != "_NullFlags"]
    assert got == {f.name.upper(): (f.length, f.length, f.decimal_count) if f.type in "NF" else (f.length, None, None)
                   for f in fields}


def test_addtypecast_arguments(inventory):
    cur = inventory.cursor()
    cases = [((), "incorrect number of arguments"), ((1, 2, 3), "incorrect number of arguments"),
             ((501,), "invalid python type"), ((501, list), "invalid python type"),
             ((99999, str), "invalid database type"), ((1.5, str), "incorrect argument type")]
    for args, message in cases:
        with pytest.raises(zibex.ProgrammingError, match=message):
            cur.addtypecast(*args)
    assert cur.addtypecast("NAME", str) is None


def fetched(cursor, sql):
    """The first value of the first row with its Python type (-409 == -409.0, so both count)."""
    value = cursor.execute(sql).fetchone()[0]
    return type(value), value


def test_typecasts_by_name_and_type(inventory):
    cur = inventory.cursor()
    cur.addtypecast("QTY", str)
    assert cur.execute("select QTY from inventory").fetchone() == ("-409",)
    cur.cleartypecast()
    cur.execute("select QTY, SKU from inventory")
    assert cur.fetchone() == (-409, "SKU-0037B")
    inventory.addtypecast("QTY", float)
    assert fetched(inventory.cursor(), "select QTY from inventory") == (float, -409.0)


# Which rule wins for one column: cursor name, connection name, cursor type, connection type.
# Each case: the connection's rules, the cursor's rules, whether the cursor clears its rules
# before executing, the Python type QTY comes out as.
@pytest.mark.parametrize("connection_rules,cursor_rules,clear,want", [
    ([("name", float)], [], False, float),
    ([("type", float)], [], False, float),
    ([("name", float)], [("name", str)], False, str),
    ([("name", float)], [("type", str)], False, float),
    ([("type", float)], [("type", str)], False, str),
    ([("type", float)], [("name", str)], False, str),
    ([("name", float)], [("name", str)], True, float),
    ([], [("type", str)], True, int),
])
def test_typecast_precedence(inventory, connection_rules, cursor_rules, clear, want):
    probe = inventory.cursor()
    probe.execute("select QTY from inventory")
    code = probe.description[0].type_code

    def add(target, rules):
        for kind, to in rules:
            target.addtypecast("QTY" if kind == "name" else code, to)

    add(inventory, connection_rules)
    cur = inventory.cursor()
    add(cur, cursor_rules)
    if clear:
        cur.cleartypecast()
    assert fetched(cur, "select QTY from inventory")[0] is want


# ---- real files --------------------------------------------------------------------------

def _expected_rows(table_json):
    with open(table_json) as f:
        dump = json.load(f)
    fields = [f[0] for f in dump["fields"]]
    return fields, [r for r in dump["rows"] if not r["deleted"]]


@pytest.mark.parametrize("folder,table", [("cdx_fpt", "inventory"), ("dbase3_dbt", "journal")])
def test_sample_tables_equal_their_dumps(folders, folder, table):
    fields, expected = _expected_rows(folders / folder / (table + ".json"))
    c = zibex.connect("Database=%s" % (folders / folder))
    cur = c.cursor()
    cur.rowtype = dict
    got = cur.execute("select * from %s" % table).fetchall()
    assert len(got) == len(expected)
    for row, want in zip(got, expected):
        for name in fields:
            value, dumped = row[name], want[name]
            if isinstance(value, datetime.date):
                dumped = datetime.datetime.strptime(dumped, "%Y%m%d").date() if dumped else None
            elif isinstance(dumped, str):
                dumped = dumped.rstrip(" ") or None
            assert value == dumped or (value in (None, "") and dumped in (None, "")), (name, value, dumped)


def test_index_answers_equal_local_index(folders):
    native = zibex.connect("Database=%s" % (folders / "cdx_fpt"))
    local = zibex.connect("Database=%s;IndexOnReading=Local" % (folders / "cdx_fpt"))
    for sql in ("select * from inventory where SKU = 'SKU-0074B'", "select * from inventory where QTY > 100",
                "select * from inventory where ADDED < '1999-03-01'"):
        assert rows_of(native, sql) == rows_of(local, sql)


def test_cp866_text_with_its_code_page(folders):
    fields, expected = _expected_rows(folders / "cp866" / "towns.json")
    c = zibex.connect("Database=%s;CodePage=CyrillicDOS" % (folders / "cp866"))
    rows = rows_of(c, "select * from towns")
    assert len(rows) == len(expected)
    assert any(any("\u0400" <= ch <= "\u04ff" for ch in str(v)) for r in rows for v in r)


def test_dbf_statements_on_a_table_held_exclusively(tmp_path):
    """Each DBF statement runs on the connection's own exclusive hold; another connection stays
    out throughout."""
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    c.cursor().execute("create table t (ID int)")
    c.cursor().executemany("insert into t values (?)", [(1,), (2,), (3,)])
    c.close()
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % tmp_path)
    cur = c.cursor()
    steps = [("create index ID on t (ID)", "select count(*) from t where ID = 2", 1),
             ("delete from t where ID = 2", "select count(*) from t", 2),
             ("pack t", "select max(rowid) from t", 2),
             ("reindex t", "select count(*) from t where ID = 3", 1),
             ("alter table t add column X int", "select count(X) from t", 0),
             ("zap t", "select count(*) from t", 0)]
    for sql, check, expected in steps:
        cur.execute(sql)
        assert cur.execute(check).fetchone() == (expected,), sql
        with pytest.raises(zibex.OperationalError, match="being used by another process"):
            zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path).cursor().execute("select * from t")
    cur.execute("drop table t")
    assert not [name for name in os.listdir(tmp_path) if name.lower().startswith("t.")]
    c.close()


def _bytes_read():
    """The bytes this process read so far; reading /proc/self/io counts its own bytes too."""
    with open("/proc/self/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))


def _bytes_read_by(call):
    """The bytes `call` reads, within a few bytes (the counter's own text may grow by a digit)."""
    first = _bytes_read()
    before = _bytes_read()
    call()
    return _bytes_read() - before - (before - first)


# Statements of the connection that change what a lookup by the tag finds, each with the lookups
# that follow it and their rows. The records of IDs 500 and 900 were looked up before (records 500
# and 900 of the 1,000; the read-ahead holds neither of them when they are looked up again).
KEPT_RECORD_CHANGES = [
    (["update t set NAME = 'new' where ID = 500"], [(500, [(500, "new")]), (900, [(900, "n900")])]),
    (["delete from t where ID = 500"], [(500, []), (900, [(900, "n900")])]),
    (["insert into t values (1001, 'n1001')"], [(1001, [(1001, "n1001")]), (500, [(500, "n500")])]),
    # Record 2 was deleted before the lookups: the PACK moves ID 501 into record 500.
    (["pack t"], [(501, [(501, "n501")]), (901, [(901, "n901")]), (2, [])]),
    (["zap t", ("insert into t values (?, ?)", [(i, "z%d" % i) for i in range(1, 1001)])],
     [(500, [(500, "z500")]), (900, [(900, "z900")])]),
    (["alter table t add column X int"], [(500, [(500, "n500", None)]), (900, [(900, "n900", None)])]),
    (["alter table t drop NAME"], [(500, [(500,)]), (900, [(900,)])]),
]


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="counts the bytes read through /proc/self/io")
@pytest.mark.parametrize("changes, lookups", KEPT_RECORD_CHANGES,
                         ids=["update", "delete", "insert", "pack", "zap", "add-column", "drop-column"])
def test_an_exclusive_connection_keeps_what_it_read_until_it_changes_the_table(tmp_path, changes, lookups):
    """In Exclusive mode a lookup of a record read before reads nothing of the files; each change
    through the connection (UPDATE, DELETE, INSERT, PACK, ZAP, ALTER TABLE) is seen by the lookups
    after it."""
    sql = "select * from t where ID = ?"
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % tmp_path)
    cur = c.cursor()
    # Records of 205 bytes: a record read shows beside the counter's few bytes.
    cur.execute("create table t (ID int, NAME char(200))")
    cur.executemany("insert into t values (?, ?)", [(i, "n%d" % i) for i in range(1, 1001)])
    cur.execute("create index ID on t (ID)")
    if changes == ["pack t"]:
        cur.execute("delete from t where ID = 2")
    for key in (500, 900):
        assert cur.execute(sql, (key,)).fetchall() == [(key, "n%d" % key)]
    for key in (500, 900):
        rows = []
        assert _bytes_read_by(lambda: rows.extend(cur.execute(sql, (key,)).fetchall())) < 100, (changes, key)
        assert rows == [(key, "n%d" % key)]
    for change in changes:
        if isinstance(change, tuple):
            cur.executemany(*change)
        else:
            cur.execute(change)
    for key, rows in lookups:
        assert cur.execute(sql, (key,)).fetchall() == rows, (changes, key)
        # Once more, from what was kept.
        assert cur.execute(sql, (key,)).fetchall() == rows, (changes, key)
    c.close()


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="counts the bytes read through /proc/self/io")
def test_records_a_power_of_two_apart_are_kept_side_by_side(tmp_path):
    """In Exclusive mode the records kept across statements do not push each other out by their
    distance alone: records 8,192 apart (the count of records of 205 bytes kept) alternately
    looked up are read once each."""
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % tmp_path)
    cur = c.cursor()
    cur.execute("create table t (ID int, NAME char(200))")
    cur.executemany("insert into t values (?, ?)", [(i, "n%d" % i) for i in range(1, 8401)])
    cur.execute("create index ID on t (ID)")
    sql = "select * from t where ID = ?"
    keys = (100, 100 + 8192)
    for key in keys:
        assert cur.execute(sql, (key,)).fetchall() == [(key, "n%d" % key)]
    for key in keys * 2:
        rows = []
        assert _bytes_read_by(lambda: rows.extend(cur.execute(sql, (key,)).fetchall())) < 100, key
        assert rows == [(key, "n%d" % key)]
    c.close()


def _files_of(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}


def _fill_and_lock(folder, file_mode):
    """Makes table t in folder (a tag NAME, a memo field, five rows), then gives its files
    file_mode and the folder no right to write. Answers the files' bytes."""
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
    c.cursor().execute("create table t (ID int, NAME char(10), NOTE memo)")
    c.cursor().execute("create index NAME on t (NAME)")
    c.cursor().executemany("insert into t values (?, ?, ?)", [(i, "r%d" % i, "memo %d" % i) for i in range(1, 6)])
    c.close()
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), file_mode)
    os.chmod(folder, 0o555)
    return _files_of(folder)


def _where_files_cannot_be_written(work):
    """Runs work() where the files made read-only cannot be written: here, or, for root (whom no
    file mode stops), in a child process that gives up root's rights. Answers what work answers."""
    if os.geteuid() != 0:
        return work()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            outcome = ["ok", work()]
        except BaseException as e:  # reported to the parent
            outcome = ["error", repr(e)]
        os.write(w, json.dumps(outcome).encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as pipe:
        data = pipe.read()
    os.waitpid(pid, 0)
    status, value = json.loads(data)
    assert status == "ok", value
    return value


@pytest.mark.parametrize("mode", ["Exclusive", "Shared"])
def test_a_table_that_cannot_be_written_is_read(mode):
    """A table whose files the process may not write (a read-only mount, files without the right
    to write them) is read in every connect mode; a write is refused with the system's error, and
    the files stay as they were."""
    folder = tempfile.mkdtemp(prefix="zbx-read-only-")
    try:
        before = _fill_and_lock(folder, 0o444)

        def work():
            c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))
            cur = c.cursor()
            found = cur.execute("select ID, NOTE from t where NAME = 'r2'").fetchall()

            def refusal_of(sql):
                try:
                    cur.execute(sql)
                except zibex.OperationalError as e:
                    return str(e)
                return None

            refusal = refusal_of("update t set NAME = 'x' where ID = 1")
            count = cur.execute("select count(*) from t").fetchall()
            created = refusal_of("create table u (ID int)")
            c.close()
            return [found, refusal, count, created]

        found, refusal, count, created = _where_files_cannot_be_written(work)
        assert found == [[2, "memo 2"]] and count == [[5]]
        assert refusal is not None and "System error 13 (EACCES): Permission denied" in refusal, refusal
        assert "\r" not in refusal and "OS Code" not in refusal
        # The statement's note follows the system's text as a sentence of its own.
        assert created is not None and created.endswith(
            "System error 13 (EACCES): Permission denied. The statement did not take effect; no table was created."), created
        assert _files_of(folder) == before
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)


def test_statements_refused_by_a_folder_that_cannot_be_written_name_the_table():
    """Files that may be written in a folder that may not: every statement that writes the table
    anew (or drops it) is refused naming the table's file, never a temporary or marker of its own,
    and the files stay as they were."""
    folder = tempfile.mkdtemp(prefix="zbx-read-only-folder-")
    statements = ["reindex t", "create index ID on t (ID)", "drop index NAME on t", "pack t", "zap t",
                  "alter table t add X int", "drop table t"]
    try:
        before = _fill_and_lock(folder, 0o666)

        def work():
            c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
            refusals = []
            for sql in statements:
                try:
                    c.cursor().execute(sql)
                    refusals.append(None)
                except zibex.OperationalError as e:
                    refusals.append(str(e))
            c.close()
            return refusals

        table = os.path.join(folder, "t.DBF")
        for sql, refusal in zip(statements, _where_files_cannot_be_written(work)):
            action = "delete" if sql.startswith("drop table") else "create"
            assert refusal == ('Cannot %s file "%s". System error 13 (EACCES): Permission denied. The statement did '
                               "not take effect; the table's files are as they were." % (action, table)), sql
        assert _files_of(folder) == before
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)
