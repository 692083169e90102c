# Damaged and hostile table files through the module: a zibex.Error naming the file, never a
# crash, and a refused write leaves the file's bytes as they were.
import datetime
import os
import struct
import subprocess
import sys
import textwrap

import dbfread
import pytest

import zibex


def connect(folder, fmt="dBaseIII"):
    return zibex.connect("Database=%s;DBFFormat=%s" % (folder, fmt))


def make_table(folder):
    c = connect(folder)
    cur = c.cursor()
    cur.execute("create table t (id numeric(5,0), name char(10))")
    cur.execute("insert into t (id, name) values (1, 'one'), (2, 'two'), (3, 'three')")
    c.close()
    return table_file(folder)


def table_file(folder):
    (name,) = [n for n in os.listdir(folder) if n.lower() == "t.dbf"]
    return folder / name


def replace_stored(folder, old, new):
    # The first stored `old` of table t's file becomes `new` (as long); the file's path.
    path = table_file(folder)
    b = bytearray(path.read_bytes())
    at = b.index(old)
    b[at:at + len(old)] = new
    path.write_bytes(bytes(b))
    return path


def expect_invalid_field(folder, fmt, field, second):
    # Row 1 of table t holds a damaged `field`: reading it fails with an error that names the
    # field and the file; the options that tolerate damage read NULL for it and row 2 as written.
    column = field.lower()
    with pytest.raises(zibex.OperationalError,
                       match='(?s)^Invalid data for the field "%s".*%s' % (field, table_file(folder).name)):
        connect(folder, fmt).cursor().execute("select %s from t" % column).fetchall()
    for option in ("IgnoreDataErrors", "AllFieldsAsNullable"):
        c = zibex.connect("Database=%s;%s=True" % (folder, option))
        rows = c.cursor().execute("select id, %s from t order by id" % column).fetchall()
        assert rows == [(1, None), (2, second)], option


def header_length(b):
    b[8:10] = struct.pack("<H", 40)


def header_length_at_the_terminator(b):
    # The fixed header and the two descriptors, the terminator left out: read as it stands,
    # every record would start one byte early.
    b[8:10] = struct.pack("<H", 32 + 2 * 32)


def count_overflow_torn(b):
    b[4:8] = struct.pack("<I", 0xFFFFFFFF)
    del b[-5:]


def count_far_past_the_end(b):
    b[4:8] = struct.pack("<I", 10_000_000)
    del b[-5:]


@pytest.mark.parametrize(
    "damage, sql",
    [
        (header_length, "select * from t"),
        (header_length_at_the_terminator, "select * from t"),
        (header_length_at_the_terminator, "insert into t (id, name) values (9, 'x')"),
        (count_overflow_torn, "insert into t (id, name) values (9, 'x')"),
        (count_far_past_the_end, "insert into t (id, name) values (9, 'x')"),
    ],
)
def test_damaged_header_gives_an_error_naming_the_table(tmp_path, damage, sql):
    path = make_table(tmp_path)
    b = bytearray(path.read_bytes())
    damage(b)
    path.write_bytes(bytes(b))
    with pytest.raises(zibex.Error, match=path.name):
        connect(tmp_path).cursor().execute(sql)
    assert path.read_bytes() == bytes(b)


def count_damaged_torn(b):
    b[4:8] = struct.pack("<I", 0xFFFFFFFE)
    del b[-5:]


@pytest.mark.parametrize("damage", [count_overflow_torn, count_damaged_torn, count_far_past_the_end])
def test_a_damaged_count_fails_a_local_index_as_it_fails_a_scan(tmp_path, damage):
    """A record count beyond the file, which open cannot cut (a torn record follows the whole
    ones), sizes no local index: the search reads the whole records the file holds, as the native
    road does. Run in a child whose address space is bounded, so that an index sized by the count
    fails there."""
    path = make_table(tmp_path)
    b = bytearray(path.read_bytes())
    damage(b)
    path.write_bytes(bytes(b))
    child = textwrap.dedent("""
        import resource, zibex
        resource.setrlimit(resource.RLIMIT_AS, (1 << 31, 1 << 31))
        for road in ("Native", "Local"):
            c = zibex.connect("Database=%s;DBFFormat=dBaseIII;IndexOnReading=" + road)
            try:
                print(c.cursor().execute("select id from t where id = 2").fetchall())
            except zibex.Error as e:
                print(type(e).__name__, e)
    """ % tmp_path)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    native, local = done.stdout.splitlines()
    assert native == "[(2,)]"
    assert local == native


@pytest.mark.parametrize("fmt", ["dBaseIII", "FoxPro2", "dBaseIV", "VisualFoxPro"])
@pytest.mark.parametrize("cut", [1, 12])
def test_a_torn_last_record_leaves_the_whole_ones_readable_and_refuses_writes(tmp_path, fmt, cut):
    # Another program killed while it appended, or a copy cut off: the file ends inside its last
    # record (no end marker), and the header counts it. The whole records read, through the tag too,
    # as dbfread reads them; every change is refused naming the file, and nothing is written.
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    cur.execute("create table t (id numeric(5,0), name char(10))")
    if fmt != "dBaseIII":
        cur.execute("create index name on t (name)")
    cur.executemany("insert into t values (?, ?)", [(1, "one"), (2, "two"), (3, "three")])
    c.close()
    path = table_file(tmp_path)
    data = path.read_bytes()
    path.write_bytes(data[:-1 - cut])
    files = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    # dbfread reads the whole records, then what it can of the torn one.
    whole = [(int(r["id"]), r["name"]) for r in list(dbfread.DBF(str(path), lowernames=True))[:2]]
    assert whole == [(1, "one"), (2, "two")]

    c = connect(tmp_path, fmt)
    cur = c.cursor()
    assert cur.execute("select id, name from t").fetchall() == whole
    assert cur.execute("select count(*) from t").fetchall() == [(2,)]
    assert cur.execute("select id from t where name = 'two'").fetchall() == [(2,)]
    assert cur.execute("select id from t where name = 'three'").fetchall() == []
    for sql in ["insert into t values (9, 'x')", "update t set name = 'u' where id = 1", "delete from t where id = 1",
                "pack t", "zap t", "alter table t add extra char(3)"]:
        with pytest.raises(zibex.OperationalError, match="The record count 3 of .*%s does not fit its size %d: the "
                           "table is damaged" % (path.name, len(data) - 1 - cut)):
            cur.execute(sql)
    c.close()
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == files


def test_memo_link_out_of_the_folder_is_refused(tmp_path):
    folder = tmp_path / "db"
    folder.mkdir()
    c = connect(folder, "FoxPro2")
    c.cursor().execute("create table t (id numeric(5,0), m memo)")
    c.cursor().execute("insert into t (id, m) values (1, 'one')")
    c.close()
    (memo,) = [n for n in os.listdir(folder) if n.lower() == "t.fpt"]
    target = tmp_path / memo
    (folder / memo).rename(target)
    (folder / memo).symlink_to(target)
    before = target.read_bytes()
    for sql in ("update t set m = 'changed'", "insert into t (id, m) values (2, 'two')", "select m from t"):
        with pytest.raises(zibex.Error, match=memo):
            connect(folder, "FoxPro2").cursor().execute(sql).fetchall()
    assert target.read_bytes() == before


@pytest.mark.parametrize("mode", ["Shared", "Exclusive", "Unsafe"])
def test_a_broken_table_fails_only_the_statements_naming_it(tmp_path, mode):
    path = make_table(tmp_path)
    good = path.read_bytes()
    (tmp_path / "u.dbf").write_bytes(good)
    b = bytearray(good)
    header_length(b)
    (tmp_path / "broken.dbf").write_bytes(bytes(b))
    # Tables open when first named: the connect and the other tables' statements go on.
    c = zibex.connect("Database=%s;ConnectMode=%s" % (tmp_path, mode))
    cur = c.cursor()
    assert cur.execute("select count(*) from t join u on t.id = u.id").fetchall() == [(3,)]
    with pytest.raises(zibex.Error, match="broken.dbf"):
        cur.execute("select * from broken")
    assert cur.execute("select name from u where id = 2").fetchall() == [("two",)]
    c.close()


@pytest.mark.parametrize("stored", [b"20210231", b"20211301", b"00000203", b"0000    ", b"2021-2-3",
                                    b"abcdefgh", b"2021x203", b"$7E50203"])
def test_a_damaged_date_is_invalid_data(tmp_path, stored):
    # Eight digits that make no date are damaged data like any other (only eight zeros, the empty
    # date other programs write, read NULL): the error names the field and the file, and the
    # options that tolerate damage read NULL (never day 0, 1899-12-30).
    c = connect(tmp_path)
    c.cursor().execute("create table t (id numeric(5,0), d date)")
    c.cursor().execute("insert into t (id, d) values (1, '2021-02-03'), (2, '2021-02-04')")
    c.close()
    replace_stored(tmp_path, b"20210203", stored)
    expect_invalid_field(tmp_path, "dBaseIII", "d", datetime.date(2021, 2, 4))


# Bytes of a number field that are no decimal number (a radix prefix, the words nan and inf and
# NUL bytes, also beside digits, are none either), and whether dbfread refuses them too (it reads its text with
# Python's float(), which takes nan and inf).
@pytest.mark.parametrize("stored,dbfread_refuses", [(b"  0x10", True), (b"   $10", True), (b"   x10", True),
                                                    (b" 1.2.3", True), (b"   abc", True), (b"   nan", False),
                                                    (b"   inf", False), (b"  -INF", False), (b"\0" * 6, True),
                                                    (b" 1.5\0 ", True), (b"\0 1.50", True), (b"  1\0.5", True)])
def test_a_damaged_number_is_invalid_data(tmp_path, stored, dbfread_refuses):
    # The error names the field and the file; the options that tolerate damage read NULL, never
    # 0, a value the field does not hold.
    c = connect(tmp_path)
    c.cursor().execute("create table t (id numeric(5,0), n numeric(6,2))")
    c.cursor().execute("insert into t (id, n) values (1, 12.5), (2, 7.25)")
    c.close()
    path = replace_stored(tmp_path, b" 12.50", stored)
    if dbfread_refuses:
        with pytest.raises(ValueError):
            list(dbfread.DBF(str(path)))
    expect_invalid_field(tmp_path, "dBaseIII", "n", 7.25)


@pytest.mark.parametrize("julian, ms", [(0x7FFFFFF0, 0), (2458851, -1), (2458851, 86400000)])
def test_a_damaged_date_time_is_invalid_data(tmp_path, julian, ms):
    # A Visual FoxPro date-time whose day or milliseconds are out of range, likewise.
    c = connect(tmp_path, "VisualFoxPro")
    c.cursor().execute("create table t (id integer, t datetime)")
    c.cursor().executemany("insert into t values (?, ?)", [(1, datetime.datetime(2020, 1, 2, 3, 4, 5)),
                                                           (2, datetime.datetime(2020, 1, 3))])
    c.close()
    path = tmp_path / "t.DBF"
    b = bytearray(path.read_bytes())
    first = struct.unpack("<H", b[8:10])[0] + 1 + 4  # the first record's date-time, after its flag and id
    b[first:first + 8] = struct.pack("<ii", julian, ms)
    path.write_bytes(bytes(b))
    expect_invalid_field(tmp_path, "VisualFoxPro", "T", datetime.datetime(2020, 1, 3))


ALL_DIALECTS = ["dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro", "HiPerSix", "Codebase",
                "Clipper"]


@pytest.mark.parametrize("fmt", ALL_DIALECTS)
def test_a_zero_filled_record_among_the_tables_own_is_no_row(tmp_path, fmt):
    """A crash can leave a record zero-filled among the table's own (the earlier-mark mend keeps it): its
    deletion byte 0, which no writer puts there, makes it no row, as dbfread reads it (where it reads the
    dialect). Every query reads
    the other rows (count(*) too, through a tag as well); UPDATE and DELETE of every row leave its bytes
    as they are, and INSERT appends after it."""
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    cur.execute("create table t (id numeric(5,0), name char(10), d date, ok logical)")
    if fmt not in ("dBaseIII", "Clipper", "HiPerSix"):  # the dialects with an index file
        cur.execute("create index tid on t (id)")
    cur.executemany("insert into t values (?, ?, ?, ?)",
                    [(i, "n%d" % i, datetime.date(2020, 1, i), True) for i in range(1, 5)])
    c.commit()
    c.close()
    path = table_file(tmp_path)
    b = bytearray(path.read_bytes())
    start, length = struct.unpack("<HH", b[8:12])
    b[start + length:start + 2 * length] = bytes(length)  # the second record
    path.write_bytes(bytes(b))
    peer = [(1, "n1"), (3, "n3"), (4, "n4")]
    if fmt != "dBaseVII":  # dbfread reads no dBase VII descriptors
        assert [(int(r["id"]), r["name"]) for r in dbfread.DBF(str(path), lowernames=True).records] == peer
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    assert cur.execute("select id, name from t order by rowid").fetchall() == peer
    assert cur.execute("select count(*) from t").fetchall() == [(3,)]
    assert cur.execute("select count(*) from t where id >= 0").fetchall() == [(3,)]
    assert cur.execute("select name from t where id = 0").fetchall() == []
    cur.execute("update t set name = 'changed'")
    assert cur.rowcount == 3
    cur.execute("delete from t where id = 4")
    assert cur.rowcount == 1
    cur.execute("insert into t (id, name) values (5, 'n5')")
    c.commit()
    assert cur.execute("select id, name from t order by rowid").fetchall() == [(1, "changed"), (3, "changed"),
                                                                                (5, "n5")]
    c.close()
    after = path.read_bytes()
    assert after[start + length:start + 2 * length] == bytes(length)
