# Attached SQLite databases beside the folder's tables: what a transaction does with their changes,
# and a read that a declared type refuses, as another program sees them.
import re
import sqlite3

import pytest

import zibex


def side_database(path, journal="delete"):
    with sqlite3.connect(path) as db:
        db.execute("pragma journal_mode=%s" % journal)
        db.execute("create table t (txt)")
        db.execute("insert into t values ('TOP-SECRET-TEXT')")
    db.close()
    return str(path)


def rows_of(connection, sql):
    return connection.cursor().execute(sql).fetchall()


# Statements that change an attached database (a RETURNING one reads its rows back as it runs; a
# rekey writes the file through a connection of its own, VACUUM commits the file it rewrites itself).
CHANGES = ["update e.t set txt = 'CHANGED'", "insert into e.t values ('NEW')", "delete from e.t",
           "insert into e.t values ('NEW') returning txt", "pragma e.user_version = 7",
           "pragma e.rekey = 'k2'", "pragma e.rekey = ''", "vacuum e"]


@pytest.mark.parametrize("keyed", [False, True], ids=["plain", "keyed"])
def test_a_transaction_refuses_changes_to_an_attached_database(tmp_path, encrypted_database, keyed):
    # commit() and rollback() cover the DBF tables: a change to an attached SQLite database, which
    # another program would read at once and a rollback would leave, fails and changes nothing.
    path, key = (encrypted_database("k"), "k") if keyed else (side_database(tmp_path / "side.db"), None)
    attach = ("attach ? as e key ?", [path, key]) if keyed else ("attach ? as e", [path])
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro", Autocommit=False)
    cur = c.cursor()
    cur.execute("create table d (id int)")
    cur.execute(*attach)
    reader = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro")
    reader.cursor().execute(*attach)

    def seen():
        return (rows_of(reader, "select txt from e.t"), rows_of(reader, "pragma e.user_version"),
                rows_of(reader, "pragma e.page_size"))

    before = seen()
    assert before == ([("TOP-SECRET-TEXT",)], [(0,)], [(4096,)])
    cur.execute("insert into d values (1)")
    cur.execute("pragma e.page_size = 8192")  # which VACUUM would apply
    for sql in CHANGES:
        with pytest.raises(zibex.OperationalError, match='^Changes to the database "e" cannot be part of the '
                                                         "transaction"):
            cur.execute(sql)
        assert seen() == before, sql
    # The transaction goes on: its rows of the DBF table are there until the rollback undoes them.
    assert rows_of(c, "select id from d") == [(1,)]
    assert rows_of(c, "select txt from e.t") == before[0]
    c.rollback()
    assert rows_of(c, "select count(*) from d") == [(0,)]
    assert seen() == before
    # With autocommit on, a statement takes effect at once, as another program's would.
    c.autocommit = True
    cur.execute("update e.t set txt = 'CHANGED'")
    assert seen() == ([("CHANGED",)], [(0,)], [(4096,)])
    c.close()
    reader.close()


def folder_schema(cursor):
    """The name SQLite gives the schema of the folder's tables."""
    return cursor.execute("select name from pragma_database_list where seq >= 2").fetchall()[0][0]


def quoted(name):
    return '"%s"' % name.replace('"', '""')


@pytest.mark.parametrize("name", ["", "[]", "folder"], ids=["empty", "brackets", "folder-in-quotes"])
def test_a_name_sqlite_keeps_apart_is_no_schema_of_the_connection(tmp_path, name):
    # SQLite keeps a schema named "" or "[]", or the folder's name with the quotes in it, apart from
    # the connection's own: a transaction refuses its changes as any attached database's.
    side = side_database(tmp_path / "side.db")
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"), DBFFormat="VisualFoxPro", Autocommit=False)
    cur = c.cursor()
    cur.execute("create table d (id int)")
    if name == "folder":
        name = quoted(folder_schema(cur))
    cur.execute("attach ? as %s" % quoted(name), [side])
    reader = sqlite3.connect(side)
    cur.execute("insert into d values (1)")
    for sql in ["insert into %s.t values ('NEW')", "update %s.t set txt = 'CHANGED'"]:
        with pytest.raises(zibex.OperationalError,
                           match='^Changes to the database "%s" cannot be part of the transaction' % re.escape(name)):
            cur.execute(sql % quoted(name))
    assert reader.execute("select txt from t").fetchall() == [("TOP-SECRET-TEXT",)]
    c.rollback()
    assert rows_of(c, "select count(*) from d") == [(0,)]
    assert reader.execute("select txt from t").fetchall() == [("TOP-SECRET-TEXT",)]
    reader.close()
    c.close()


SHARED_CACHE_KEY = "An encrypted database cannot be opened for a shared cache"


def test_a_file_sqlite_shares_takes_no_key(tmp_path):
    # SQLite reads a URI's last "cache": a file attached so is in a shared cache, which other
    # connections of the process share without a key (Python's sqlite3 among them). No key reaches
    # it; the file stays plain, and those connections read and write its rows as before.
    side = side_database(tmp_path / "side.db")
    (tmp_path / "folder").mkdir()
    a = zibex.connect(Database=str(tmp_path / "folder"))
    b = zibex.connect(Database=str(tmp_path / "folder"))
    spelling = "file:%s?cache=private&cache=shared"
    a.cursor().execute("attach ? as p", [spelling % side])
    b.cursor().execute("attach ? as q", ["file:%s?cache=shared" % side])
    python = sqlite3.connect("file:%s?cache=shared&vfs=zbx-codec" % side, uri=True)
    for sql in ["pragma p.encryption = AES256", "pragma p.rekey = 'k1'"]:
        with pytest.raises(zibex.DatabaseError, match=SHARED_CACHE_KEY):
            a.cursor().execute(sql)
    other = side_database(tmp_path / "other.db")
    for attach, args in [("attach ? as k key ?", [spelling % other, "k1"]),
                         ("attach ? as k", [(spelling + "&key=k1") % other])]:
        with pytest.raises(zibex.DatabaseError, match=SHARED_CACHE_KEY):
            a.cursor().execute(attach, args)
    assert rows_of(a, "select count(*) from pragma_database_list where name = 'k'") == [(0,)]
    python.execute("insert into t values ('FROM-PYTHON')")
    python.commit()
    assert rows_of(b, "select txt from q.t") == [("TOP-SECRET-TEXT",), ("FROM-PYTHON",)]
    for path in (side, other):
        with open(path, "rb") as f:
            assert b"TOP-SECRET-TEXT" in f.read()
    python.close()
    a.close()
    b.close()


def test_a_shared_file_outlives_the_connection_that_attached_it(tmp_path):
    # The key pragmas of the connection that shares it then are refused (they read the connection
    # gone); the file stays readable and writable.
    side = side_database(tmp_path / "side.db")
    (tmp_path / "folder").mkdir()
    a = zibex.connect(Database=str(tmp_path / "folder"))
    b = zibex.connect(Database=str(tmp_path / "folder"))
    a.cursor().execute("attach ? as p", ["file:%s?cache=private&cache=shared" % side])
    b.cursor().execute("attach ? as q", ["file:%s?cache=shared" % side])
    a.close()
    for sql in ["pragma q.encryption = AES256", "pragma q.rekey = 'k'"]:
        with pytest.raises(zibex.DatabaseError, match=SHARED_CACHE_KEY):
            b.cursor().execute(sql)
    b.cursor().execute("insert into q.t values ('NEW')")
    assert rows_of(b, "select count(*) from q.t") == [(2,)]
    b.close()


# (declared type, a value it reads, a value it refuses, the refusal's message)
REFUSED_VALUES = [
    ("INTEGER", 1, "abc", "'abc' does not fit its declared type INTEGER"),
    ("DATE", "2020-01-02", "soon", "'soon' does not fit its declared type DATE"),
    ("REAL", 1.5, "a\x00b", "'a\x00b' does not fit its declared type REAL"),
]


@pytest.mark.parametrize("journal", ["delete", "wal"])
@pytest.mark.parametrize("declared, good, bad, message", REFUSED_VALUES, ids=[r[0] for r in REFUSED_VALUES])
def test_a_refused_value_ends_the_read_of_an_attached_database(tmp_path, journal, declared, good, bad, message):
    # The statement a value refused goes: it holds no snapshot and no lock of the database, so that
    # another program writes it, and this connection reads what it wrote and writes itself.
    path = str(tmp_path / "side.db")
    with sqlite3.connect(path) as db:
        db.execute("pragma journal_mode=%s" % journal)
        db.execute("create table t (v %s)" % declared)
        db.executemany("insert into t values (?)", [(good,)] * 300 + [(bad,)])
    db.close()
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"))
    cur = c.cursor()
    cur.execute("attach ? as x", [path])
    with pytest.raises(zibex.DataError, match="^Column v: " + message):
        cur.execute("select v from x.t").fetchall()
    other = sqlite3.connect(path, timeout=0)
    other.execute("insert into t values (?)", (good,))
    other.commit()
    assert rows_of(c, "select count(*) from x.t") == [(302,)]
    cur.execute("insert into x.t values (?)", [good])
    assert other.execute("select count(*) from t").fetchone() == (303,)
    other.close()
    c.close()


# RETURNING of values the declared types cannot hold, which SQLite stores as given (7 in a BOOLEAN
# column, 1.5 in an INTEGER one, a word in a DATE one): the statement's change is made at its first
# step, before a row is read, so its rows come back as SQLite keeps them, as Python's sqlite3 gives
# them, and the change stays as sqlite3's does.
RETURNING_MISFITS = [
    "insert into {t} values (2, 7, 1, '2020-01-02') returning *",
    "insert into {t} values (3, 1, 1.5, '2020-01-02'), (4, 0, 2, 'word') returning k, b, i, d",
    "update {t} set b = 7 where k = 0 returning b, k",
    "update {t} set i = 1.5, d = 'soon' where k = 0 returning *",
    "delete from {t} where k = 1 returning *",
    "delete from {t} returning d, i",
]


@pytest.mark.parametrize("statement", RETURNING_MISFITS)
def test_returning_gives_the_values_as_stored(tmp_path, statement):
    paths = []
    for name in ("ours.db", "theirs.db"):
        paths.append(str(tmp_path / name))
        with sqlite3.connect(paths[-1]) as db:
            db.execute("create table t (k INTEGER, b BOOLEAN, i INTEGER, d DATE)")
            db.executemany("insert into t values (?, ?, ?, ?)", [(0, 1, 5, "2021-03-04"), (1, 7, 2.5, "soon")])
        db.close()
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"))
    cur = c.cursor()
    cur.execute("attach ? as e", [paths[0]])
    ref = sqlite3.connect(paths[1], isolation_level=None)
    assert cur.execute(statement.format(t="e.t")).fetchall() == ref.execute(statement.format(t="t")).fetchall()
    c.close()
    ref.close()
    stored = []
    for path in paths:
        with sqlite3.connect(path) as db:
            stored.append(db.execute("select k, b, i, d, typeof(i) from t order by k").fetchall())
        db.close()
    assert stored[0] == stored[1]


# Constraints of an attached database's table that a change breaks, beside Python's sqlite3 with
# foreign keys on (as every connection of the module has them; sqlite3 leaves them off).
BROKEN_CONSTRAINTS = [
    "insert into {t} (u) values (1)",
    "insert into {t} (u, nn) values (2, null)",
    "insert into {t} (u, c) values (3, -1)",
    "insert into {t} (u, p) values (4, 99)",
    "update {t} set u = 5",
    "delete from {q}",
]


def test_a_broken_constraint_of_an_attached_table_is_an_integrity_error(tmp_path):
    path = str(tmp_path / "side.db")
    with sqlite3.connect(path) as db:
        db.executescript("create table q (id INTEGER PRIMARY KEY); insert into q values (1);"
                         "create table t (u INTEGER UNIQUE, nn TEXT NOT NULL DEFAULT 'x', c CHECK (c >= 0), "
                         "p INTEGER REFERENCES q (id)); insert into t (u, p) values (1, 1), (2, null)")
    db.close()
    (tmp_path / "folder").mkdir()
    c = zibex.connect(Database=str(tmp_path / "folder"))
    cur = c.cursor()
    cur.execute("attach ? as e", [path])
    assert rows_of(c, "pragma foreign_keys") == [(1,)]
    ref = sqlite3.connect(path, isolation_level=None)
    ref.execute("pragma foreign_keys = on")
    for statement in BROKEN_CONSTRAINTS:
        with pytest.raises(sqlite3.IntegrityError) as theirs:
            ref.execute(statement.format(t="t", q="q"))
        with pytest.raises(zibex.IntegrityError) as ours:
            cur.execute(statement.format(t="e.t", q="e.q"))
        assert str(ours.value) == str(theirs.value), statement
    assert rows_of(c, "select u, p from e.t order by u") == [(1, 1), (2, None)]
    ref.close()
    c.close()


def folder_with_namesakes(tmp_path, names=("t",)):
    """A folder whose table of each name holds a = 1, and side.db holding a table of each name (in
    lower case) with a = 5; the folder's path."""
    folder = tmp_path / "folder"
    folder.mkdir()
    c = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    with sqlite3.connect(str(folder / "side.db")) as side:
        for name in names:
            c.cursor().execute('create table "%s" (A numeric(5,0))' % name)
            c.cursor().execute('insert into "%s" values (1)' % name)
            side.execute('create table "%s" (a)' % name.lower())
            side.execute('insert into "%s" values (5)' % name.lower())
    side.close()
    c.close()
    return folder


def attached(folder):
    c = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    c.cursor().execute("attach ? as side", [str(folder / "side.db")])
    return c


def stored(folder, name="t"):
    """The values of the folder's table (read by dbfread) and of side.db's (read by sqlite3)."""
    import dbfread
    files = [f for f in folder.iterdir() if f.name.lower() == name.lower() + ".dbf"]
    with sqlite3.connect(str(folder / "side.db")) as side:
        theirs = sorted(a for a, in side.execute('select a from "%s"' % name))
    side.close()
    return sorted(int(record["A"]) for record in dbfread.DBF(str(files[0]))), theirs


# A statement naming t without a schema, on a connection that has not named t before: what it
# gives, and what the folder's t and side.t hold afterwards.
NAMESAKE_STATEMENTS = [
    ("select a from t", [(1,)], [1], [5]),
    ("select count(*) from t where a = 1", [(1,)], [1], [5]),
    ("select t.a, s.a from t, side.t as s", [(1, 5)], [1], [5]),
    ("insert into t select a from side.t", None, [1, 5], [5]),
    ("insert into t values (7)", None, [1, 7], [5]),
    ("update t set a = a + 1", None, [2], [5]),
    ("delete from t", None, [], [5]),
    ("insert into side.t select a from t", None, [1], [1, 5]),
]


@pytest.mark.parametrize("statement, rows, folder_rows, side_rows", NAMESAKE_STATEMENTS,
                         ids=[s[0] for s in NAMESAKE_STATEMENTS])
def test_an_unqualified_name_means_the_folders_table_beside_an_attached_namesake(tmp_path, statement, rows,
                                                                                    folder_rows, side_rows):
    folder = folder_with_namesakes(tmp_path)
    c = attached(folder)
    cur = c.cursor().execute(statement)
    if rows is not None:
        assert cur.fetchall() == rows
    c.close()
    assert stored(folder) == (folder_rows, side_rows)


def test_a_namesake_is_the_folders_table_whatever_ran_before(tmp_path):
    # A table-valued function of SQLite's own, a table file another program adds after the
    # connection listed the folder, a name that folds like the table's only beyond ASCII, and a
    # damaged table file: the folder's table, or its error, where the name has no schema.
    folder = folder_with_namesakes(tmp_path, ["json_each", "MÜLLER"])
    c = attached(folder)
    assert rows_of(c, "select a from json_each") == [(1,)]
    assert rows_of(c, "select count(*) from MÜLLER") == [(1,)]
    assert rows_of(c, "select a from müller") == [(1,)]
    assert rows_of(c, "select a from side.müller") == [(5,)]
    with sqlite3.connect(str(folder / "side.db")) as side:
        side.execute("create table late (a)")
        side.execute("insert into late values (5)")
        side.execute("create table broken (a)")
        side.execute("insert into broken values (5)")
    side.close()
    assert rows_of(c, "select a from late") == [(5,)]
    other = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    other.cursor().execute("create table late (A numeric(5,0))")
    other.cursor().execute("insert into late values (1)")
    other.close()
    assert rows_of(c, "select a from late where 1") == [(1,)]
    (folder / "broken.dbf").write_bytes(b"\x30 not a table")
    assert rows_of(c, "select a from side.broken") == [(5,)]
    with pytest.raises(zibex.OperationalError, match="broken.dbf"):
        rows_of(c, "select a from broken")
    c.close()


def namesakes_of_other_columns(tmp_path):
    """A folder of t (N, F), v (N, S) and json_each (A, B), each with one row, and side.db holding a
    table t (n, s) and a view v of other columns; the folder's path."""
    folder = tmp_path / "template"
    folder.mkdir()
    c = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    cur = c.cursor()
    for sql in ["create table t (N numeric(5,0), F numeric(5,0))", "insert into t values (1, 10)",
                "create table v (N numeric(5,0), S char(5))", "insert into v values (1, 'x')",
                "create table json_each (A numeric(5,0), B char(5))", "insert into json_each values (1, 'y')"]:
        cur.execute(sql)
    c.close()
    with sqlite3.connect(str(folder / "side.db")) as side:
        side.execute("create table t (n, s)")
        side.execute("insert into t values (5, 'side')")
        side.execute("create view v as select n, s from t")
    side.close()
    return folder


def after_statement(folder, statement, declared_first):
    """What `statement` gives on a new connection of the folder with side.db attached (its rows or
    rowcount, or its error), and what the folder's tables (dbfread) and side.db (its dump) hold
    afterwards; with `declared_first`, after statements that named each folder table first."""
    import dbfread
    c = attached(folder)
    if declared_first:
        for name in ("t", "v", "json_each"):
            rows_of(c, "select * from %s" % name)
    try:
        cur = c.cursor().execute(statement)
        outcome = cur.fetchall() if cur.description else cur.rowcount
    except zibex.Error as e:
        outcome = (type(e).__name__, str(e))
    c.close()
    tables = {f.name.lower(): (dbfread.DBF(str(f)).field_names, [list(r.values()) for r in dbfread.DBF(str(f))])
              for f in folder.iterdir() if f.suffix.lower() == ".dbf"}
    with sqlite3.connect(str(folder / "side.db")) as side:
        dump = list(side.iterdump())
    side.close()
    return outcome, tables, dump


# First statements of a connection naming a folder table without a schema beside an attached
# table or view (or SQLite's json_each) of that name whose columns the statement does not fit.
FIRST_STATEMENTS = [
    "select f from t", "select count(f) from t", "select F from \"T\"", "select f from [t] where n = 1",
    "update t set f = f + 1", "insert into t (n, f) values (2, 3)", "create table c as select f from t",
    "update v set s = 'z'", "delete from v where n = 1", "select * from side.t join t on 1",
    "select a from json_each", "update json_each set b = 'z'", "analyze t", "pragma table_info(t)",
    "select name from pragma_table_info('t')", "select t.f, s.s from t, side.t as s",
]


@pytest.mark.parametrize("statement", FIRST_STATEMENTS)
def test_a_first_statement_resolves_a_name_as_one_after_the_table_was_named(tmp_path, statement):
    import shutil
    template = namesakes_of_other_columns(tmp_path)
    fresh, declared = tmp_path / "fresh", tmp_path / "declared"
    shutil.copytree(template, fresh)
    shutil.copytree(template, declared)
    got = after_statement(fresh, statement, False)
    want = after_statement(declared, statement, True)
    assert not isinstance(want[0], tuple), want[0]
    assert got == want
    # The attached database is as it was: ANALYZE wrote no statistics there.
    assert got[2] == after_statement(template, "select 1", False)[2]


def test_a_table_file_added_since_the_connect_is_the_folders_in_a_first_statement(tmp_path):
    # A name the folder did not list at the connect, of side.t's name and other columns.
    folder = namesakes_of_other_columns(tmp_path)
    c = attached(folder)
    other = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    other.cursor().execute("create table late (K numeric(5,0))")
    other.cursor().execute("insert into late values (3)")
    other.close()
    with sqlite3.connect(str(folder / "side.db")) as side:
        side.execute("create table late (n)")
    side.close()
    assert rows_of(c, "select k from late") == [(3,)]
    c.close()


@pytest.mark.parametrize("statement, outcome", [("select a, b from json_each", [(1, "y")]),
                                                ("update json_each set b = 'z'", 1)])
def test_the_folders_json_each_in_a_first_statement_with_no_database_attached(tmp_path, statement, outcome):
    folder = namesakes_of_other_columns(tmp_path)
    c = zibex.connect(Database=str(folder), DBFFormat="VisualFoxPro")
    cur = c.cursor().execute(statement)
    assert (cur.fetchall() if cur.description else cur.rowcount) == outcome
    c.close()
