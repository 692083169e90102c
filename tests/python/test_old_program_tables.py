"""Tables an old program wrote, read as a newcomer opens its folder: text in a code page the table
does not mark reads one way on every road (a fetch, a WHERE, a join, a GROUP BY, an UPDATE or a
DELETE), FoxPro tables with F fields keep their blanks, and damaged values read as damaged."""
import datetime
import shutil

import dbf
import dbfread
import pytest

import zibex
from dbf_samples import SAMPLES


def connect(folder, **options):
    return zibex.connect(Database=str(folder), **options)


def upper_keys(records):
    return [{k.upper(): v for k, v in r.items()} for r in records]


def patch_bytes(path, old, new):
    data = path.read_bytes()
    assert data.count(old) == 1 and len(old) == len(new), old
    path.write_bytes(data.replace(old, new))


# ---- text the table's code page does not give --------------------------------------------------

# (id, the table as made: dialect and CodePage, the header's code-page byte afterwards (None: as
# made), the bytes that replace 'Mxller' in the first record, the CodePage that reads them).
# The page marks: none for the old programs' tables, so that their text is read as UTF-8.
OLD_TEXTS = [
    ("850 unmarked", "dBaseIII", "WesternEuropeanDOS", 0, "Müller".encode("cp850"), "WesternEuropeanDOS"),
    ("866 unmarked", "Clipper", "CyrillicDOS", 0, "Мюллер".encode("cp866"), "CyrillicDOS"),
    # A lead byte before a byte that cannot follow it: no text of page 932, marked or not.
    ("932", "FoxPro2", "Japanese", None, b"M\x81 ller", None),
    ("UTF-8 unmarked", "dBaseIV", None, 0, "Müller".encode("cp1252"), "WindowsANSILatin1"),
    ("UTF-8 made here", "VisualFoxPro", None, None, b"M\xfcller", None),
]

# Statements over the NAME column that read the first record's text: without IgnoreDataErrors each
# raises DataError naming the field and the record and changes nothing; with it the text reads
# NULL, which no comparison keeps: (statement, what it gives with IgnoreDataErrors).
READS = [
    ("select count(*) from t where name = 'Müller'", [(0,)]),
    ("select count(*) from t where name <> 'Müller'", [(1,)]),
    ("select count(*) from t where name <> 'Schmidt'", [(0,)]),
    ("select count(*) from t where name like 'M%'", [(0,)]),
    ("select count(*) from t where name in ('Müller', 'x')", [(0,)]),
    ("select name, count(*) from t group by name order by name", [(None, 1), ("Schmidt", 1)]),
    ("select count(*) from t a join t b on a.name = b.name", [(1,)]),
    ("select id from t where name > 'A' order by id", [(2,)]),
]
# Changes: (statement, the rows left with IgnoreDataErrors, its rowcount there).
CHANGES = [
    ("update t set betrag = 9 where name = 'Müller'", [(1, 1), (2, 2)], 0),
    ("update t set betrag = 9 where name <> 'Müller' and betrag < 3", [(1, 1), (2, 9)], 1),
    ("delete from t where name <> 'Müller' and betrag < 3", [(1, 1)], 1),
]


def old_table(folder, dialect, page, mark, stored):
    options = {"DBFFormat": dialect}
    if page:
        options["CodePage"] = page
    c = connect(folder, **options)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), name CHAR(10), betrag NUMERIC(3))")
    cur.executemany("insert into t values (?, ?, ?)", [(1, "Mxller", 1), (2, "Schmidt", 2)])
    c.close()
    path = folder / "t.DBF"
    patch_bytes(path, b"Mxller".ljust(10), stored.ljust(10))
    if mark is not None:
        data = bytearray(path.read_bytes())
        data[29] = mark
        path.write_bytes(bytes(data))
    return path


@pytest.mark.parametrize("name,dialect,page,mark,stored,reading", OLD_TEXTS, ids=[t[0] for t in OLD_TEXTS])
def test_text_no_page_gives_fails_every_road_or_reads_null(tmp_path, name, dialect, page, mark, stored, reading):
    path = old_table(tmp_path, dialect, page, mark, stored)
    before = path.read_bytes()
    c = connect(tmp_path)
    cur = c.cursor()
    for sql, _ in READS:
        with pytest.raises(zibex.DataError, match=r'(?i)Field "NAME" of record 1 holds bytes that are no text'):
            cur.execute(sql).fetchall()
    for sql, _, _ in CHANGES:
        with pytest.raises(zibex.DataError, match=r'(?i)Field "NAME" of record 1 holds bytes that are no text'):
            cur.execute(sql)
        assert path.read_bytes() == before, sql
    c.close()
    if dialect not in ("dBaseIII", "Clipper"):
        # A tag would key what no read gives.
        c = connect(tmp_path, DBFFormat=dialect)
        with pytest.raises(zibex.DataError, match=r'(?i)Field "NAME" of record 1'):
            c.cursor().execute("create index name on t (name)")
        c.close()
        assert path.read_bytes() == before

    c = connect(tmp_path, IgnoreDataErrors=True)
    cur = c.cursor()
    for sql, want in READS:
        assert cur.execute(sql).fetchall() == want, sql
    c.close()
    for sql, left, count in CHANGES:
        path.write_bytes(before)
        c = connect(tmp_path, IgnoreDataErrors=True)
        cur = c.cursor()
        cur.execute(sql)
        assert cur.rowcount == count, sql
        assert cur.execute("select id, betrag from t order by id").fetchall() == left, sql
        c.close()
    path.write_bytes(before)

    if reading:
        # Told its page, every road reads what the text means.
        c = connect(tmp_path, CodePage=reading)
        cur = c.cursor()
        text = stored.decode({"WesternEuropeanDOS": "cp850", "CyrillicDOS": "cp866",
                              "WindowsANSILatin1": "cp1252"}[reading])
        assert cur.execute("select name from t order by id").fetchall() == [(text,), ("Schmidt",)]
        assert cur.execute("select count(*) from t where name = ?", (text,)).fetchall() == [(1,)]
        cur.execute("delete from t where name <> ? and betrag < 3", (text,))
        assert cur.rowcount == 1
        assert cur.execute("select id from t").fetchall() == [(1,)]
        c.close()


def test_the_sample_in_code_page_866_fails_through_its_tag_too(tmp_path):
    # The sample table marks no code page and has a tag on NAME another program built in page
    # 866: a text found nowhere through the tag is sought in every record, which fails as a fetch
    # does, never a count of 0 where CodePage finds the town.
    shutil.copytree(SAMPLES + "/cp866", tmp_path / "cp866")
    folder = tmp_path / "cp866"
    names = [r["NAME"].rstrip() for r in dbfread.DBF(str(folder / "towns.dbf"), encoding="cp866")]
    town = next(n for n in names if not n.isascii())
    named = connect(folder, CodePage="CyrillicDOS").cursor()
    assert named.execute("select count(*) from towns where NAME = ?", (town,)).fetchall() == [(names.count(town),)]
    cur = connect(folder).cursor()
    for sql in ("select count(*) from towns where NAME = ?", "select count(*) from towns where NAME <> ?",
                "select count(*) from towns where NAME >= ?"):
        with pytest.raises(zibex.DataError, match=r'(?i)Field "NAME" of record \d+ holds bytes that are no text'):
            cur.execute(sql, (town,)).fetchall()
    cur = connect(folder, IgnoreDataErrors=True).cursor()
    assert cur.execute("select count(*) from towns where NAME = ?", (town,)).fetchall() == [(0,)]


def test_a_memo_no_page_gives_fails_a_like_too(tmp_path):
    c = connect(tmp_path, DBFFormat="dBaseIII")
    c.cursor().execute("create table t (id NUMERIC(3), note MEMO)")
    c.cursor().executemany("insert into t values (?, ?)", [(1, "Mxller"), (2, "Schmidt")])
    c.close()
    memo = next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbt")
    patch_bytes(memo, b"Mxller", "Müller".encode("cp850"))
    cur = connect(tmp_path).cursor()
    for sql in ("select count(*) from t where note like 'M%'", "select count(*) from t where note <> 'Müller'"):
        with pytest.raises(zibex.DataError, match=r'(?i)Field "NOTE" of record 1 holds bytes that are no text'):
            cur.execute(sql).fetchall()
    cur = connect(tmp_path, IgnoreDataErrors=True).cursor()
    assert cur.execute("select id, note from t order by id").fetchall() == [(1, None), (2, "Schmidt")]


# ---- FoxPro tables with F fields ----------------------------------------------------------------

def foxpro_table_of_the_dbf_package(folder, memo):
    """A FoxPro table the dbf package writes (version 0x02, with a memo 0xF5): blank N and F fields
    in its first record."""
    spec = "name C(10); n N(5,1); f F(8,2)" + ("; m M" if memo else "")
    table = dbf.Table(str(folder / "t.dbf"), spec, dbf_type="fp")
    table.open(dbf.READ_WRITE)
    table.append(("a", None, None) + (("memo",) if memo else ()))
    table.append(("b", 1.5, 2.25) + (("memo",) if memo else ()))
    table.close()
    return 0xF5 if memo else 0x02


def foxpro_table_with_its_cdx(folder):
    """A FoxPro 2 table (version 0x03) with its production CDX, whose second number field is made
    an F field."""
    c = connect(folder, DBFFormat="FoxPro2")
    cur = c.cursor()
    cur.execute("create table t (name CHAR(10), n NUMERIC(5,1), f NUMERIC(8,2))")
    cur.execute("create index name on t (name)")
    cur.executemany("insert into t values (?, ?, ?)", [("a", None, None), ("b", 1.5, 2.25)])
    c.close()
    data = bytearray((folder / "t.DBF").read_bytes())
    assert data[32 + 2 * 32 + 11] == ord("N")
    data[32 + 2 * 32 + 11] = ord("F")
    (folder / "t.DBF").write_bytes(bytes(data))
    return 0x03


@pytest.mark.parametrize("make", ["0x02", "0xF5", "0x03 with its CDX"])
def test_a_foxpro_table_with_an_f_field_keeps_its_blanks(tmp_path, make):
    version = foxpro_table_with_its_cdx(tmp_path) if make.startswith("0x03") else \
        foxpro_table_of_the_dbf_package(tmp_path, make == "0xF5")
    path = next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbf")
    assert path.read_bytes()[0] == version
    c = connect(tmp_path)
    cur = c.cursor()
    assert cur.execute("select name, n, f from t order by name").fetchall() == [("a", None, None), ("b", 1.5, 2.25)]
    assert cur.execute("select count(*) from t where n is null and f is null").fetchall() == [(1,)]
    cur.execute("insert into t (name, n, f) values ('c', NULL, NULL)")
    cur.execute("update t set n = NULL, f = NULL where name = 'b'")
    cur.execute("insert into t (name) values ('d')")
    want = [("a", None, None), ("b", None, None), ("c", None, None), ("d", None, None)]
    assert cur.execute("select name, n, f from t order by name").fetchall() == want
    c.close()
    # Stored blank, as the peers read a FoxPro table's missing numbers.
    assert [(r["NAME"], r["N"], r["F"]) for r in upper_keys(dbfread.DBF(str(path)))] == want
    if version != 0x03:
        with dbf.Table(str(path)).open() as table:
            assert [(r.name.rstrip(), r.n, r.f) for r in table] == want


# ---- damaged and unusual values -----------------------------------------------------------------

def records_of(path):
    """The header, the record length and the records of a table file."""
    data = path.read_bytes()
    start, length = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    count = int.from_bytes(data[4:8], "little")
    return data[:start], length, [data[start + i * length:start + (i + 1) * length] for i in range(count)]


def set_field(path, record, offset, raw):
    """Writes `raw` over the bytes at `offset` of a record (after its deletion flag)."""
    data = bytearray(path.read_bytes())
    start, length = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    at = start + record * length + 1 + offset
    data[at:at + len(raw)] = raw
    path.write_bytes(bytes(data))


def test_a_logical_not_yet_set_reads_null_as_the_peers_read_it(tmp_path):
    c = connect(tmp_path, DBFFormat="dBaseIV")
    c.cursor().execute("create table t (id NUMERIC(3), l LOGICAL)")
    c.cursor().executemany("insert into t values (?, ?)", [(1, True), (2, True), (3, False)])
    c.close()
    set_field(tmp_path / "t.DBF", 0, 3, b"?")
    set_field(tmp_path / "t.DBF", 1, 3, b"t")
    set_field(tmp_path / "t.DBF", 2, 3, b"n")
    want = [(1, None), (2, True), (3, False)]
    assert [(int(r["ID"]), r["L"]) for r in upper_keys(dbfread.DBF(str(tmp_path / "t.DBF")))] == want
    cur = connect(tmp_path).cursor()
    assert cur.execute("select id, l from t order by id").fetchall() == want
    assert cur.execute("select id from t where l is null").fetchall() == [(1,)]


# Bytes that are no value of their field: (dialect, the field, the value of the other record, the
# bytes, a term over the field).
DAMAGED = [
    ("dBaseIII", "NUMERIC(5)", 20, b"   e5", "x = 0"),
    ("dBaseIII", "NUMERIC(5)", 20, b"    .", "x = 0"),
    ("dBaseIII", "NUMERIC(5)", 20, b"   -.", "x = 0"),
    ("dBaseIII", "NUMERIC(5)", 20, b"    -", "x = 0"),
    ("dBaseVII", "TIMESTAMP", datetime.datetime(1, 1, 1, 12), b"\xff" * 8, "x > '2000-01-01'"),
    ("dBaseVII", "TIMESTAMP", datetime.datetime(1, 1, 1, 12), b"\x7f\xf8" + b"\0" * 6, "x > '2000-01-01'"),
    ("dBaseVII", "TIMESTAMP", datetime.datetime(1, 1, 1, 12), bytes.fromhex("7e37e43c8800759c"), "x > '2000-01-01'"),
]


@pytest.mark.parametrize("dialect,kind,kept,stored,term", DAMAGED,
                         ids=["e5", "point", "sign and point", "sign", "0xFF", "NaN", "1e300"])
def test_bytes_no_value_of_their_field_are_invalid_data_never_zero(tmp_path, dialect, kind, kept, stored, term):
    c = connect(tmp_path, DBFFormat=dialect)
    c.cursor().execute("create table t (id NUMERIC(3), x %s)" % kind)
    c.cursor().executemany("insert into t values (?, ?)", [(1, kept), (2, kept)])
    c.close()
    set_field(tmp_path / "t.DBF", 0, 3, stored)
    cur = connect(tmp_path).cursor()
    for sql in ("select x from t", "select id from t where " + term):
        with pytest.raises(zibex.Error, match='(?i)Invalid data for the field "X"'):
            cur.execute(sql).fetchall()
    cur = connect(tmp_path, IgnoreDataErrors=True).cursor()
    assert cur.execute("select id, x from t order by id").fetchall() == [(1, None), (2, kept)]


class NaTType(datetime.datetime):
    """A stand-in for pandas' NaT: a datetime whose fields hold 0001-01-01 and that equals nothing,
    itself included."""
    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    __hash__ = None


@pytest.mark.parametrize("dialect,kind", [("dBaseIV", "DATE"), ("VisualFoxPro", "DATETIME"),
                                          ("dBaseVII", "TIMESTAMP")])
def test_not_a_time_is_refused_never_year_one(tmp_path, dialect, kind):
    c = connect(tmp_path, DBFFormat=dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), d %s)" % kind)
    nat = NaTType(1, 1, 1)
    with pytest.raises(zibex.DataError, match="NaTType value names no date"):
        cur.execute("insert into t values (1, ?)", (nat,))
    with pytest.raises(zibex.DataError, match="NaTType value names no date"):
        cur.executemany("insert into t values (?, ?)", [(1, datetime.datetime(2020, 1, 2)), (2, nat)])
    assert cur.execute("select count(*) from t").fetchall() == [(0,)]
    # Year 1 itself is a date.
    cur.execute("insert into t values (1, ?)", (datetime.datetime(1, 1, 1),))
    assert cur.execute("select count(*) from t where d is not null").fetchall() == [(1,)]


def test_a_wide_clipper_table_padded_after_its_fields_is_read_as_clipper(tmp_path):
    c = connect(tmp_path, DBFFormat="Clipper")
    c.cursor().execute("create table t (w CHAR(300), last CHAR(5))")
    c.cursor().execute("insert into t values (?, 'old')", ("w" * 300,))
    c.close()
    # Ten bytes of padding after the fields of each record, as some programs leave.
    head, length, records = records_of(tmp_path / "t.DBF")
    head = bytearray(head)
    head[10:12] = (length + 10).to_bytes(2, "little")
    (tmp_path / "t.DBF").write_bytes(bytes(head) + b"".join(r + b" " * 10 for r in records) + b"\x1a")
    c = connect(tmp_path)
    cur = c.cursor()
    assert cur.execute("select w, last from t").fetchall() == [("w" * 300, "old")]
    cur.execute("update t set last = 'new'")
    c.close()
    cur = connect(tmp_path, DBFFormat="Clipper").cursor()
    assert cur.execute("select w, last from t").fetchall() == [("w" * 300, "new")]


def test_a_plain_table_with_an_f_field_whose_index_file_is_gone_is_read_only(tmp_path):
    # Version 0x03 with an F field is dBase IV's; its header flags a production index that is not
    # there: the table reads, and a write is refused rather than leave the index behind.
    c = connect(tmp_path, DBFFormat="dBaseIV")
    cur = c.cursor()
    cur.execute("create table t (n NUMERIC(5), f FLOAT(8,2))")
    cur.execute("create index n on t (n)")
    cur.execute("insert into t values (1, 2.5)")
    c.close()
    (next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".mdx")).unlink()
    before = (tmp_path / "t.DBF").read_bytes()
    assert before[0] == 0x03
    cur = connect(tmp_path).cursor()
    assert cur.execute("select n, f from t").fetchall() == [(1, 2.5)]
    with pytest.raises(zibex.Error, match="production index .* the table is read-only"):
        cur.execute("insert into t values (2, 1.5)")
    assert (tmp_path / "t.DBF").read_bytes() == before
