"""Plain tables (version byte 0x03) whose header flags a production index, connected without
DBFFormat: the dialect is the one whose index file lies beside the table, its tags are kept up to
date by every write, and a table whose index cannot be opened refuses writes naming the file."""
import hashlib
import os
import shutil
import subprocess

import dbf
import pytest

import zibex
from dbf_samples import SAMPLES

INDEX_DUMP = shutil.which("index_dump")


def digest(path):
    return hashlib.md5(path.read_bytes()).hexdigest()


def index_dump_records(cdx, tag):
    out = subprocess.run([INDEX_DUMP, "--type=char", str(cdx), tag], capture_output=True, check=True).stdout
    return [int(line.rsplit(b" ", 1)[1]) for line in out.splitlines() if line.strip()]


@pytest.fixture
def towns(tmp_path):
    for name in ("towns.dbf", "towns.cdx"):
        shutil.copy(os.path.join(SAMPLES, "cp866", name), tmp_path)
    return tmp_path


def test_sample_table_keeps_its_compound_index(towns):
    cdx = towns / "towns.cdx"
    before = digest(cdx)
    c = zibex.connect("Database=%s;CodePage=CyrillicDOS" % towns)
    cur = c.cursor()
    cur.execute("insert into towns values (99, 'Тула')")
    cur.execute("update towns set NAME = 'Абакан' where ID = 2")
    cur.execute("delete from towns where ID = 4")
    assert cur.execute("select ID from towns where NAME = 'Тула'").fetchall() == [(99,)]
    assert cur.execute("select ID from towns where NAME = 'Абакан'").fetchall() == [(2,)]
    assert cur.execute("select ID from towns where NAME = 'Казань'").fetchall() == []
    c.close()
    assert digest(cdx) != before
    if INDEX_DUMP:
        # The tag holds every live record once (the deleted one's key may stay), in the order of
        # the names (cp866 byte order): the new key, the changed key.
        records = index_dump_records(cdx, "NAME")
        assert len(records) == len(set(records))
        assert set(records) - {4} == {1, 2, 3, 5, 6}
        assert records[0] == 2  # Абакан first
        assert records.index(6) > records.index(5)  # Тула after Сочи


def test_tables_with_an_index_file_of_each_kind(tmp_path):
    """Tables with a tag made as FoxPro 2 (CDX) and dBase IV (MDX), given version byte 0x03 and
    connected without DBFFormat: INSERT, UPDATE and DELETE reach the index file and searches agree."""
    for fmt, ext in (("FoxPro2", "cdx"), ("dBaseIV", "mdx")):
        folder = tmp_path / fmt
        folder.mkdir()
        c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, fmt))
        c.cursor().execute("create table t (ID numeric(6, 0), NAME char(10))")
        c.cursor().executemany("insert into t values (?, ?)", [(i, "n%d" % (i % 7)) for i in range(50)])
        c.cursor().execute("create index ID on t (ID)")
        c.close()
        table = next(folder.glob("[tT].[dD][bB][fF]"))
        index = next(folder.glob("[tT].[%s%s][%s%s][%s%s]" % tuple(x for ch in ext for x in (ch, ch.upper()))))
        # As the programs of those dialects write a table without memo fields.
        data = bytearray(table.read_bytes())
        assert data[28] & 1
        data[0] = 0x03
        table.write_bytes(bytes(data))
        before = digest(index)
        c = zibex.connect("Database=%s" % folder)
        cur = c.cursor()
        cur.execute("insert into t values (500, 'new')")
        cur.execute("update t set ID = 501 where ID = 7")
        cur.execute("delete from t where ID = 9")
        c.close()
        assert digest(index) != before, fmt
        c = zibex.connect("Database=%s" % folder)
        cur = c.cursor()
        for key, expected in ((500, [("new",)]), (501, [("n0",)]), (7, []), (9, []), (10, [("n3",)])):
            assert cur.execute("select NAME from t where ID = ?", (key,)).fetchall() == expected, (fmt, key)
        c.close()


def test_missing_production_index_refuses_writes(towns):
    os.remove(towns / "towns.cdx")
    before = digest(towns / "towns.dbf")
    c = zibex.connect("Database=%s;CodePage=CyrillicDOS" % towns)
    assert len(c.cursor().execute("select * from towns").fetchall()) == 5
    with pytest.raises(zibex.Error, match="production index .*towns.CDX"):
        c.cursor().execute("insert into towns values (99, 'Тула')")
    with pytest.raises(zibex.Error, match="IgnoreIndexErrors"):
        c.cursor().execute("update towns set ID = 7 where ID = 1")
    c.close()
    assert digest(towns / "towns.dbf") == before
    c = zibex.connect("Database=%s;CodePage=CyrillicDOS;IgnoreIndexErrors=True" % towns)
    c.cursor().execute("insert into towns values (99, 'Тула')")
    assert c.cursor().execute("select count(*) from towns").fetchone() == (6,)
    c.close()


# (kind, fields): `dbf` writes a FoxPro table without memo fields with version byte 0x02, which
# names no dialect; with a memo field it writes 0xF5.
KINDS = [("db3", ""), ("fp", "; note M"), ("vfp", ""), ("clp", "")]


@pytest.mark.parametrize("dbf_type,extra", KINDS)
def test_tables_of_the_dbf_package_open_as_written(tmp_path, dbf_type, extra):
    """What `dbf` writes carries no production index: every kind reads and takes writes."""
    table = dbf.Table(str(tmp_path / "p.dbf"), "name C(10); qty N(5,0)" + extra, dbf_type=dbf_type,
                      codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    table.append(("a", 1))
    table.close()
    c = zibex.connect("Database=%s" % tmp_path)
    c.cursor().execute("insert into p (name, qty) values ('b', 2)")
    assert c.cursor().execute("select name, qty from p order by qty").fetchall() == [("a", 1), ("b", 2)]
    c.close()


# Statements that write the HiPer-Six sample table anew, and whether its tag on TO stays.
HIPERSIX_REWRITES = [
    ("PACK letters", True),
    ("PACK MEMO letters", True),
    ("REINDEX letters", True),
    ("ALTER TABLE letters ADD extra CHAR(3)", True),
    ("ALTER TABLE letters ALTER COLUMN TO CHAR(30)", True),
    ("ALTER TABLE letters ALTER COLUMN BODY CHAR(60)", True),
    ("ALTER TABLE letters DROP BODY", True),
    ("ALTER TABLE letters DROP TO", False),
    ("ZAP letters", True),
]


@pytest.mark.parametrize("statement, tagged", HIPERSIX_REWRITES)
def test_hipersix_rewrites_carry_the_production_index(tmp_path, statement, tagged):
    # The runtime's HiPer-Six table (0xE5, SMT memo, a CDX tag on TO): each rewrite keeps the CDX
    # beside the new table, and the tag answers searches over the rows the table then holds.
    folder = tmp_path / "cdx_smt"
    shutil.copytree(os.path.join(SAMPLES, "cdx_smt"), folder)
    c = zibex.connect("Database=%s" % folder)
    cur = c.cursor()
    cur.execute("delete from letters where NO in (3, 7)")
    cur.execute(statement)
    names = sorted(p.name.lower() for p in folder.iterdir() if p.suffix.lower() != ".json")
    assert names == ["letters.cdx"] * tagged + ["letters.dbf"] + ["letters.smt"] * ("BODY" not in statement)
    rows = cur.execute("select * from letters").fetchall()
    assert len(rows) == (0 if statement == "ZAP letters" else 58)
    if tagged:
        column = [d[0].upper() for d in cur.description].index("TO")
        for row in rows[:5]:
            found = cur.execute('select * from letters where "TO" = ?', (row[column],)).fetchall()
            assert found == [r for r in rows if r[column] == row[column]]
        cur.execute("insert into letters (NO, \"TO\") values (99, 'Recipient ZZ')")
        assert cur.execute("select NO from letters where \"TO\" = 'Recipient ZZ'").fetchall() == [(99,)]
    c.close()
    if tagged and INDEX_DUMP:
        # The tag lists every record of the file (deleted ones too) in the order of its key.
        assert index_dump_records(folder / "letters.cdx", "TO") == records_by_field(folder / "letters.dbf", "TO")


def records_by_field(path, name):
    """The record numbers of a table ordered by the bytes of a character field, then by number."""
    data = path.read_bytes()
    count = int.from_bytes(data[4:8], "little")
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    offset, at = 1, 32
    while data[at] != 0x0D:
        length = data[at + 16]
        if data[at:at + 11].rstrip(b"\0").decode() == name:
            break
        offset, at = offset + length, at + 32
    start = header + offset
    return [r for _, r in sorted((data[start + i * size:start + i * size + length], i + 1) for i in range(count))]


def test_hipersix_drop_table_takes_its_index_file(tmp_path):
    folder = tmp_path / "cdx_smt"
    shutil.copytree(os.path.join(SAMPLES, "cdx_smt"), folder)
    c = zibex.connect("Database=%s" % folder)
    c.cursor().execute("drop table letters")
    c.close()
    assert sorted(p.name for p in folder.iterdir()) == ["letters.json"]


# Statements that write an MDX file anew (each through a temporary file that replaces the table's).
MDX_WRITERS = ["create table {t} (ID NUMERIC(5) UNIQUE, NAME CHAR(8))",
               "insert into {t} values (1, 'a'), (2, 'b'), (3, 'c')", "create index NAME on {t} (NAME)",
               "delete from {t} where ID = 2", "pack {t}", "alter table {t} add column M NUMERIC(3)", "reindex {t}",
               "zap {t}", "drop index NAME on {t}"]


@pytest.mark.parametrize("name", ["stock", "stockitems"])
def test_the_mdx_header_names_its_table(tmp_path, name):
    """An MDX header holds the name of its table (its first 8 bytes), never a temporary file's."""
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % tmp_path)
    cur = c.cursor()
    for statement in MDX_WRITERS:
        cur.execute(statement.format(t=name))
        mdx = next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".mdx")
        assert mdx.read_bytes()[4:20] == name[:8].encode().ljust(16, b"\0"), statement
    c.close()
