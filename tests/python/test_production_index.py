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
