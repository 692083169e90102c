"""Messages a user can act on: each names what to write instead, with the dialect names that
DBFFormat takes and the dialect of the table at hand."""
import os
import re
import shutil

import pytest

import zibex
from dbf_samples import SAMPLES

# (DBFFormat, or None for none; statements run in an empty folder, the last one fails; the error's
# class; a pattern of its message)
STATEMENTS = [
    (None, ["create table t (a char(3))"], zibex.OperationalError,
     r"^A new table needs the connection parameter DBFFormat, its dialect: dBaseIII, dBaseIV, .*Clipper"),
    (None, ["create table t as select 1 as a"], zibex.OperationalError, r"^A new table needs .*DBFFormat"),
    ("dBaseIV", ["create table t (a timestamp)"], zibex.OperationalError,
     r'Type "@" of the field "a" is not allowed for a table of type dBaseIV\.'),
    ("Codebase", ["create table t (a integer)"], zibex.OperationalError,
     r'Type "I" of the field "a" is not allowed for a table of type Codebase\.'),
    ("dBaseV", ["create table t (a char(3))", "alter table t add b datetime"], zibex.OperationalError,
     r"of type dBaseV\."),
    ("dBaseVII", ["create table t (id autoincrement, n integer)"], zibex.OperationalError,
     r'^The field "id" has no type: .*AUTOINC'),
    ("dBaseIII", ["create table t (a char(3))", "create index i on t (a)"], zibex.OperationalError,
     r"^CREATE INDEX is not supported for a table of type dBaseIII"),
    ("HiPerSix", ["create table t (a char(3))", "create index i on t (a)"], zibex.OperationalError,
     r"for a table of type HiPerSix"),
    ("VisualFoxPro", ["create view v as select 1"], zibex.OperationalError,
     r"^Temporary tables and views are not supported"),
    ("VisualFoxPro", ["create view if not exists v (a) as select 1"], zibex.OperationalError,
     r"^Temporary tables and views are not supported"),
    ("VisualFoxPro", ["create table c as (select 1 as a)"], zibex.OperationalError,
     r"^CREATE TABLE \.\.\. AS takes its query without parentheses around it: CREATE TABLE t AS SELECT"),
    ("VisualFoxPro", ["create table c as (select ? as a)"], zibex.OperationalError,
     r"^CREATE TABLE \.\.\. AS takes its query without parentheses around it"),
    ("VisualFoxPro", ["create table c as values (1)"], zibex.OperationalError,
     r"^CREATE TABLE \.\.\. AS takes a query that begins with SELECT or WITH"),
    # SQLite's own refusal on its virtual tables (INSERT ... RETURNING runs).
    ("VisualFoxPro", ["create table t (a int)", "update t set a = 1 returning a"], zibex.OperationalError,
     r"^UPDATE RETURNING is not available on virtual tables"),
    ("VisualFoxPro", ["create table t (a int)", "delete from t returning a"], zibex.OperationalError,
     r"^DELETE RETURNING is not available on virtual tables"),
]


@pytest.mark.parametrize("dialect,statements,error,message", STATEMENTS)
def test_statement_messages(tmp_path, dialect, statements, error, message):
    c = zibex.connect("Database=%s" % tmp_path + (";DBFFormat=%s" % dialect if dialect else ""))
    cur = c.cursor()
    for sql in statements[:-1]:
        cur.execute(sql)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error, match=message):
        cur.execute(statements[-1])
    assert sorted(os.listdir(tmp_path)) == before
    c.close()


def test_a_folder_given_without_its_parameter_name(tmp_path):
    # A name no parameter has is the caller's mistake in the string as in a keyword argument.
    with pytest.raises(zibex.ProgrammingError,
                       match="Connection parameter name is unknown: some/folder .*Database=some/folder"):
        zibex.connect("some/folder")
    # A parameter of another name stays unknown, without the hint.
    with pytest.raises(zibex.ProgrammingError, match=r"^Connection parameter name is unknown: Foo$"):
        zibex.connect("Database=%s;Foo=1" % tmp_path)


def test_a_width_refused_by_a_descending_tag_says_so(tmp_path):
    # PRICE N(10,2) has a descending tag written by another program, which is not made again.
    shutil.copytree(os.path.join(SAMPLES, "cdx_fpt"), tmp_path / "cdx_fpt")
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % (tmp_path / "cdx_fpt"))
    with pytest.raises(zibex.OperationalError,
                       match=r"index tag PRICE \(.*\) cannot take the new width of the field PRICE \(the tag is "
                             r"descending\); drop the tag first"):
        c.cursor().execute("alter table inventory alter column price numeric(12,2)")
    c.close()


def test_two_table_files_whose_names_fold_alike(tmp_path):
    # Names that differ only in letter case name one table: the connect fails naming both files
    # and the folder (in quotes of its own), and with IgnoreBrokenTables one of them is read.
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    c.cursor().execute("create table a (id int)")
    c.close()
    shutil.copy(tmp_path / "a.DBF", tmp_path / "A.dbf")
    with pytest.raises(zibex.OperationalError) as raised:
        zibex.connect(Database=str(tmp_path))
    message = str(raised.value)
    assert re.fullmatch(r'The table files (a\.DBF and A\.dbf|A\.dbf and a\.DBF) of the folder "%s/" both name the '
                        r'table A \(names that differ only in letter case name one table\); IgnoreBrokenTables '
                        r'leaves one of them out' % re.escape(str(tmp_path)), message), message
    c = zibex.connect(Database=str(tmp_path), IgnoreBrokenTables=True)
    assert c.cursor().execute("select count(*) from a").fetchall() == [(0,)]


@pytest.mark.parametrize("made, forced, missing, beside", [
    ("FoxPro2", "dBaseIII", "t.DBT", "t.FPT"),
    ("dBaseIII", "FoxPro2", "t.FPT", "t.DBT"),
    ("dBaseIV", "HiPerSix", "t.SMT", "t.DBT"),
    ("FoxPro2", None, "t.FPT", None),
])
def test_a_missing_memo_file_is_named_as_the_tables_memo(tmp_path, made, forced, missing, beside):
    # A dialect forced on a table of another one looks for a memo file the table does not have:
    # the error says it is the table's memo file, and names the one of the other dialect beside it.
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, made))
    c.cursor().execute("create table t (N numeric(3), M memo)")
    c.cursor().execute("insert into t values (1, 'x')")
    c.close()
    if beside is None:
        os.remove(tmp_path / missing)
    c = zibex.connect("Database=%s" % tmp_path + (";DBFFormat=%s" % forced if forced else ""))
    with pytest.raises(zibex.OperationalError) as raised:
        c.cursor().execute("select M from t").fetchall()
    message = str(raised.value)
    assert message.startswith('The memo file of the table %s is missing: Cannot open file "%s". System error 2 (ENOENT)'
                              % (tmp_path / "t.DBF", tmp_path / missing)), message
    if beside:
        assert "Beside it lies %s, a memo file of another dialect than %s" % (tmp_path / beside, forced) in message
    else:
        assert "Beside" not in message
