"""zibex against the independent `dbf` package: tables it writes read through the module, and tables
the module changes read back through it."""
import datetime
import decimal
import pathlib

import dbf
import pytest

import zibex

FIELDS = "name C(10); qty N(5,0); price N(8,2); day D; ok L; note M"
ROWS = [
    ("apple", 5, 1.25, datetime.date(2024, 1, 31), True, "first memo"),
    ("gone", 1, 0.5, datetime.date(2001, 1, 1), False, "deleted"),
    ("pear é", -1234, -99.5, datetime.date(1999, 12, 31), True, "line 1\r\nline 2\r\n" * 40),
    ("x" * 10, 99999, 12345.67, datetime.date(2000, 2, 29), False, "é" * 3),
]
# Visual FoxPro only: integer, double, date-time, currency, float (values exact in binary).
VFP_FIELDS = "; i I; b B; t T; y Y; f F(10,3)"
VFP_VALUES = [
    (7, 2.5, datetime.datetime(2024, 1, 31, 10, 11, 12), decimal.Decimal("1234.0625"), 1.125),
    (0, 0.0, None, decimal.Decimal(0), 0.0),
    (-2147483647, -1e300, datetime.datetime(1999, 12, 31, 23, 59, 59), decimal.Decimal("-0.5"), -999.875),
    (2147483646, 1e-300, datetime.datetime(2000, 2, 29, 0, 0, 1), decimal.Decimal("99999999.25"), 123456.5),
]
TYPES = ["db3", "fp", "vfp"]


def rows_for(dbf_type):
    if dbf_type == "vfp":
        return [row + extra for row, extra in zip(ROWS, VFP_VALUES)]
    return list(ROWS)


def write_with_dbf(folder, dbf_type):
    """The sample rows written by `dbf` into folder/goods.dbf, the second one deleted."""
    fields = FIELDS + (VFP_FIELDS if dbf_type == "vfp" else "")
    table = dbf.Table(str(folder / "goods.dbf"), fields, dbf_type=dbf_type, codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for row in rows_for(dbf_type):
        table.append(row)
    dbf.delete(table[1])
    table.close()


def read_with_dbf(folder):
    """(values with texts right-trimmed, deleted flag) of every record."""
    table = dbf.Table(str(folder / "goods.dbf"))
    table.open(mode=dbf.READ_ONLY)
    try:
        return [([v.rstrip(" ") if isinstance(v, str) else v for v in record], dbf.is_deleted(record))
                for record in table]
    finally:
        table.close()


def check_file_end(path):
    data = pathlib.Path(path).read_bytes()
    count = int.from_bytes(data[4:8], "little")
    header_length = int.from_bytes(data[8:10], "little")
    record_length = int.from_bytes(data[10:12], "little")
    end = header_length + count * record_length
    assert len(data) == end + 1 and data[end] == 0x1A, "one end marker right behind the last record"


@pytest.mark.parametrize("dbf_type", TYPES)
def test_tables_written_by_dbf_read_through_zibex(tmp_path, dbf_type):
    write_with_dbf(tmp_path, dbf_type)
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    got = cur.execute("select * from goods").fetchall()
    names = [d.name for d in cur.description]
    want = [row for i, row in enumerate(rows_for(dbf_type)) if i != 1]  # the deleted record is not seen
    assert names[:6] == ["NAME", "QTY", "PRICE", "DAY", "OK", "NOTE"]
    assert got == want
    # Python types, not only equal values (-409 == -409.0): currency comes as float.
    types = [str, int, float, datetime.date, bool, str]
    if dbf_type == "vfp":
        types += [int, float, datetime.datetime, float, float]
    assert [type(v) for v in got[0]] == types
    assert cur.execute("select NAME from goods where QTY < 0").fetchall() == [("pear é",)]
    c.close()


def test_a_foxbase_table_reads_and_writes_as_foxpro2_without_a_dialect(tmp_path):
    """Version byte 0x02 (FoxBASE; what `dbf` writes for a FoxPro table without a memo field) is read
    and written as FoxPro 2 when the connection names no dialect, and keeps its version byte."""
    path = tmp_path / "goods.dbf"
    table = dbf.Table(str(path), FIELDS.rsplit(";", 1)[0], dbf_type="fp", codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for row in ROWS:
        table.append(row[:5])
    table.close()
    assert path.read_bytes()[0] == 0x02
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    assert cur.execute("select * from goods").fetchall() == [row[:5] for row in ROWS]
    cur.execute("update goods set QTY = QTY + 1 where NAME = 'apple'")
    cur.execute("insert into goods values ('new', 1, 2.5, '2020-02-29', 0)")
    c.close()
    assert read_with_dbf(tmp_path) == [(list(("apple", 6) + ROWS[0][2:5]), False)] + \
        [(list(row[:5]), False) for row in ROWS[1:]] + [(["new", 1, 2.5, datetime.date(2020, 2, 29), False], False)]
    assert path.read_bytes()[0] == 0x02
    check_file_end(path)


@pytest.mark.parametrize("dbf_type", TYPES)
def test_changes_made_through_zibex_read_by_dbf(tmp_path, dbf_type):
    write_with_dbf(tmp_path, dbf_type)
    rows = rows_for(dbf_type)
    new = ("zib", 42, 3.5, datetime.date(2020, 2, 29), True, "a memo of zibex\r\n" * 30)
    if dbf_type == "vfp":
        new += (9, 1.5, datetime.datetime(2020, 2, 29, 1, 2, 3), 0.25, -1.5)
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute("insert into goods values (%s)" % ", ".join("?" * len(new)), list(new))
    assert cur.rowcount == 1
    cur.execute("update goods set NOTE = ?, QTY = QTY + 1 where NAME = 'apple'", ["short"])
    assert cur.rowcount == 1
    cur.execute("delete from goods where NAME = 'pear é'")
    assert cur.rowcount == 1
    c.close()

    apple = ("apple", 6) + rows[0][2:5] + ("short",) + rows[0][6:]
    assert read_with_dbf(tmp_path) == [
        (list(apple), False),
        (list(rows[1]), True),
        (list(rows[2]), True),
        (list(rows[3]), False),
        (list(new), False),
    ]
    check_file_end(tmp_path / "goods.dbf")


def test_bytes_into_a_general_field(tmp_path):
    table = dbf.Table(str(tmp_path / "pics.dbf"), "id N(3,0); pic G", dbf_type="vfp")
    table.open(mode=dbf.READ_WRITE)
    table.append((1, None))
    table.close()
    data = bytes(range(256)) * 3  # every byte value, the end-of-file byte and NULs among them
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute("update pics set PIC = ? where ID = 1", [data])
    cur.execute("insert into pics values (?, ?)", [2, zibex.binary(data[:5])])
    got = cur.execute("select ID, PIC from pics").fetchall()
    assert [(i, bytes(v)) for i, v in got] == [(1, data), (2, data[:5])]
    assert all(isinstance(v, zibex.binary) for _, v in got)
    c.close()

    table = dbf.Table(str(tmp_path / "pics.dbf"))
    table.open(mode=dbf.READ_ONLY)
    try:
        assert [(record[0], record[1]) for record in table] == [(1, data), (2, data[:5])]
    finally:
        table.close()


def dbf_rows(path):
    """(ID, NAME, NOTE, deleted) of every record, as `dbf` reads them."""
    table = dbf.Table(str(path))
    table.open(mode=dbf.READ_ONLY)
    try:
        return [(int(r[0]), r[1].rstrip(), (r[2] or "").rstrip(), dbf.is_deleted(r)) for r in table]
    finally:
        table.close()


# Another program packs or zaps the table in place (`dbf` writes over the same file) between two
# statements of a transaction in the shared mode: rollback() undoes the changes made after that,
# keeps the earlier ones (their records moved or went) and raises saying so, and writes over none of
# the other program's rows.
@pytest.mark.parametrize("dbf_type,fmt", [("db3", "dBaseIII"), ("fp", "FoxPro2")])
@pytest.mark.parametrize("rewrite", ["pack", "zap"])
def test_rollback_after_another_program_rewrote_the_table_in_place(tmp_path, dbf_type, fmt, rewrite):
    path = tmp_path / "t.dbf"
    table = dbf.Table(str(path), "ID N(6,0); NAME C(12); NOTE M", dbf_type=dbf_type)
    table.open(mode=dbf.READ_WRITE)
    for i in range(1, 61):
        table.append((i, "r%d" % i, "note %d" % i))
    table.close()
    c = zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=Shared" % (tmp_path, fmt))
    c.autocommit = False
    cur = c.cursor()
    cur.execute("update t set NAME = 'changed', NOTE = 'changed note' where ID between 20 and 40")
    cur.execute("insert into t values (61, 'mine', 'my note')")

    inode = path.stat().st_ino
    table = dbf.Table(str(path))
    table.open(mode=dbf.READ_WRITE)
    if rewrite == "pack":
        for record in table:
            if record[0] < 10:
                dbf.delete(record)
        table.pack()
    else:
        table.zap()
    for i in range(15 if rewrite == "pack" else 50):
        table.append((1000 + i, "other %d" % i, "other note %d" % i))
    table.close()
    assert path.stat().st_ino == inode
    theirs = dbf_rows(path)

    # Changes after the rewrite: undone by the rollback.
    cur.execute("update t set NAME = 'later', NOTE = 'later note' where ID in (1001, 50)")
    cur.execute("insert into t values (62, 'mine too', 'my note too')")
    with pytest.raises(zibex.OperationalError, match="cannot be rolled back"):
        c.rollback()
    c.close()
    rows = dbf_rows(path)
    assert rows[:len(theirs)] == theirs
    assert rows[len(theirs):] == [(62, "mine too", "my note too", True)]


def make_module_vfp_table(folder, memo_flag):
    """goods.dbf in Visual FoxPro made by the module, its header's memo flag (byte 28, bit 1) kept or
    cleared."""
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;CodePage=WindowsANSILatin1" % folder)
    cur = c.cursor()
    cur.execute("CREATE TABLE goods (name CHAR(10), qty NUMERIC(5,0), note MEMO)")
    cur.executemany("insert into goods values (?, ?, ?)", [row[:2] + row[5:] for row in ROWS])
    cur.execute("delete from goods where name = 'gone'")
    c.close()
    path = goods_file(folder)
    data = bytearray(path.read_bytes())
    assert data[28] & 0x02
    if not memo_flag:
        data[28] &= 0xFD
        path.write_bytes(bytes(data))


def goods_file(folder):
    """The table file of goods, the module's (goods.DBF) or the dbf package's (goods.dbf)."""
    [path] = [path for path in folder.iterdir() if path.name.upper() == "GOODS.DBF"]
    return path


def memos_by_dbfread(folder):
    """(NAME, NOTE) of every live record, as dbfread reads them."""
    import dbfread
    table = dbfread.DBF(str(goods_file(folder)), encoding="cp1252", char_decode_errors="strict", lowernames=True)
    return [(record["name"].rstrip(), record["note"]) for record in table]


MEMO_TABLES = {
    "vfp, memo flag set": lambda folder: make_module_vfp_table(folder, True),
    "vfp, memo flag cleared": lambda folder: make_module_vfp_table(folder, False),
    "dbf package, dBase III": lambda folder: write_with_dbf(folder, "db3"),
    "dbf package, FoxPro 2": lambda folder: write_with_dbf(folder, "fp"),
    "dbf package, Visual FoxPro": lambda folder: write_with_dbf(folder, "vfp"),
}


@pytest.mark.parametrize("sql", ["ALTER TABLE goods ADD extra CHAR(3)", "ALTER TABLE goods DROP qty",
                                 "ALTER TABLE goods ALTER COLUMN qty CHAR(8)", "PACK goods", "PACK MEMO goods"])
@pytest.mark.parametrize("made", list(MEMO_TABLES))
def test_alter_table_keeps_every_memo_whatever_the_memo_flag_says(tmp_path, made, sql):
    """A table has memos where its fields keep values in a memo file that lies beside it, whether or not
    its header carries the memo flag (the dbf package writes Visual FoxPro tables without it): ALTER
    TABLE and PACK keep each row's memo, as dbfread and the module read it."""
    MEMO_TABLES[made](tmp_path)
    before = memos_by_dbfread(tmp_path)
    assert len(before) == 3 and all(note for _, note in before)
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute(sql)
    assert memos_by_dbfread(tmp_path) == before
    assert [(name, note) for name, note in cur.execute("select name, note from goods")] == before
    c.close()
