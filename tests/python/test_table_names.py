"""Table names as the folder's files spell them: a table is found by its file name as written and
by every spelling that folds alike (Unicode case folding: "müller" and "MÜLLER", "Straße" and
"STRASSE"), by every kind of statement, SQL or DBF; a name whose file would be no table is refused.
The tables are written by the `dbf` package and read back by dbfread."""
import os

import dbf
import dbfread
import pytest

import zibex


def connect(folder):
    return zibex.connect("Database=%s;DBFFormat=dBaseIV" % folder)


def run_every_kind(cur, name, n):
    """Each kind of statement once, naming the table `name`; leaves one record of ID n."""
    cur.execute("insert into %s (ID, NAME) values (?, ?)" % name, (n, "x"))
    assert cur.execute("select count(*) from %s where ID = ?" % name, (n,)).fetchall() == [(1,)]
    cur.execute("update %s set NAME = 'y' where ID = ?" % name, (n,))
    assert cur.rowcount == 1
    cur.execute("insert into %s (ID) values (?)" % name, (n + 100,))
    cur.execute("delete from %s where ID = ?" % name, (n + 100,))
    assert cur.rowcount == 1
    assert [r[1].upper() for r in cur.execute("pragma table_info(%s)" % name)][:2] == ["ID", "NAME"]
    cur.execute("create index ix on %s (ID)" % name)
    assert cur.execute("select NAME from %s where ID = ?" % name, (n,)).fetchall() == [("y",)]
    cur.execute("drop index ix on %s" % name)
    cur.execute("alter table %s add C%d char(2)" % (name, n))
    cur.execute("pack %s" % name)
    cur.execute("reindex %s" % name)


# (file the folder holds, or None for one CREATE TABLE makes; the name it is made under; the
# spellings the statements use)
TABLES = [
    ("müller.dbf", None, ["müller", "Müller", "MÜLLER", "[mÜller]"]),
    ("Straße.dbf", None, ["Straße", "STRASSE", "strasse", "STRAßE"]),
    ("ÅRHUS.DBF", None, ["århus", "ÅRHUS", "Århus"]),
    ("σοφος.dbf", None, ["σοφος", "ΣΟΦΟΣ", "Σοφος"]),
    (None, "[ü]", ["[ü]", "ü", "[Ü]"]),
]


@pytest.mark.parametrize("file,created,spellings", TABLES, ids=[t[2][0] for t in TABLES])
def test_every_statement_finds_a_table_by_each_spelling(tmp_path, file, created, spellings):
    if file:
        table = dbf.Table(str(tmp_path / file), "ID N(5,0); NAME C(10)", dbf_type="db3")
        table.open(dbf.READ_WRITE)
        table.close()
    else:
        connect(tmp_path).cursor().execute("create table %s (ID numeric(5), NAME char(10))" % created)
    (path,) = [tmp_path / f for f in os.listdir(tmp_path) if f.lower().endswith(".dbf")]
    # A new connection per spelling, so that none is declared before under another one.
    for n, name in enumerate(spellings):
        c = connect(tmp_path)
        # A PRAGMA as the connection's first statement finds the table too.
        for pragma in ("table_info", "table_xinfo"):
            assert len(c.cursor().execute("pragma %s(%s)" % (pragma, name)).fetchall()) == 2 + n, (pragma, name)
        run_every_kind(c.cursor(), name, n)
        with pytest.raises(zibex.OperationalError, match="already exists"):
            c.cursor().execute("create table %s (ID numeric(5))" % name)
        c.close()
    read = dbfread.DBF(str(path), load=True)
    assert [(r["ID"], r["NAME"]) for r in read.records] == [(n, "y") for n in range(len(spellings))]
    assert [f.name for f in read.fields] == ["ID", "NAME"] + ["C%d" % n for n in range(len(spellings))]
    # One connection, every spelling: each reaches the same table.
    c = connect(tmp_path)
    cur = c.cursor()
    for name in spellings:
        assert cur.execute("select count(*) from %s" % name).fetchall() == [(len(spellings),)], name
    cur.execute("zap %s" % spellings[-1])
    assert cur.execute("select count(*) from %s" % spellings[0]).fetchall() == [(0,)]
    cur.execute("drop table %s" % spellings[1])
    assert not path.exists()
    with pytest.raises(zibex.OperationalError, match="no such table"):
        cur.execute("select * from %s" % spellings[0])
    c.close()


@pytest.mark.parametrize("name", ["[x.y]", "[a.b.dbf]", "[.dbf]", "[t.txt]", '"x.y"'])
def test_a_name_whose_file_is_no_table_is_refused(tmp_path, name):
    cur = connect(tmp_path).cursor()
    with pytest.raises(zibex.OperationalError, match='Invalid table name ".*": a table name holds no "."'):
        cur.execute("create table %s (ID numeric(5))" % name)
    assert os.listdir(tmp_path) == []
    # A name with the table file's own extension still names the table.
    cur.execute("create table [y.dbf] (ID numeric(5))")
    cur.execute("insert into y values (1)")
    assert [f.lower() for f in os.listdir(tmp_path)] == ["y.dbf"]


# CREATE TABLE names as SQLite reads them: in quotes and back quotes a doubled closing character
# stands for one; brackets have no escape; text between the name and the column list is refused.
# (the name as written, the table it makes, or None: refused)
CREATE_NAMES = [
    ('"a""b"', 'a"b'), ("`a``b`", "a`b"), ("'a''b'", "a'b"), ('"c d"', "c d"), ("[x y]", "x y"),
    ("[a]]b]", None), ('"a" "b"', None), ("[x]y", None), ("a b", None), ('"a"x', None), ("`a`.b", None),
]


@pytest.mark.parametrize("name,made", CREATE_NAMES, ids=[n for n, _ in CREATE_NAMES])
def test_create_table_reads_a_quoted_name_whole(tmp_path, name, made):
    cur = connect(tmp_path).cursor()
    cur.execute("create table a (ID numeric(3))")
    statements = ["create table if not exists %s (ID numeric(3))", "create table %s (ID numeric(3))"]
    if made is None:
        for statement in statements:
            with pytest.raises(zibex.OperationalError, match="Syntax error|schema"):
                cur.execute(statement % name)
        assert os.listdir(tmp_path) == ["a.DBF"]
        return
    # With table a there, IF NOT EXISTS makes the table the whole name names; then it exists.
    cur.execute(statements[0] % name)
    with pytest.raises(zibex.OperationalError, match="already exists"):
        cur.execute(statements[1] % name)
    assert sorted(os.listdir(tmp_path)) == sorted(["a.DBF", made + ".DBF"])
    quoted = '"%s"' % made.replace('"', '""')
    cur.execute("insert into %s values (7)" % quoted)
    assert cur.execute("select ID from %s" % quoted).fetchall() == [(7,)]
    assert [r["ID"] for r in dbfread.DBF(str(tmp_path / (made + ".DBF")))] == [7]


@pytest.mark.parametrize("target", ["inside", "outside"])
def test_a_table_file_that_is_a_symbolic_link_is_refused_naming_the_reason(tmp_path, target):
    # dbfread and the dbf package open the link's target; the connection opens only regular files
    # (a rewrite of the table would put a file in place of the link, leaving the target behind),
    # and says so rather than finding no such table.
    folder = tmp_path / "folder"
    folder.mkdir()
    real = (folder if target == "inside" else tmp_path) / "real.data"
    table = dbf.Table(str(tmp_path / "made.dbf"), "ID N(5,0)", dbf_type="db3")
    table.open(dbf.READ_WRITE)
    table.append((7,))
    table.close()
    os.rename(str(tmp_path / "made.dbf"), str(real))
    os.symlink(str(real), str(folder / "t.dbf"))
    assert [r["ID"] for r in dbfread.DBF(str(folder / "t.dbf"))] == [7]
    cur = connect(folder).cursor()
    for statement in ["select ID from t", "insert into t values (8)", "drop table t", "zap t",
                      "create table t (ID numeric(5))"]:
        with pytest.raises(zibex.OperationalError, match="t.dbf is a symbolic link"):
            cur.execute(statement)
    assert os.path.islink(str(folder / "t.dbf")) and [r["ID"] for r in dbfread.DBF(str(real))] == [7]
