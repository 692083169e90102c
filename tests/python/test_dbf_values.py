"""Values and files written through zibex as other xBase readers (dbfread, the `dbf` package)
read them: numbers, text cut to the field, binary fields, memo references, keys of deleted
records."""
import datetime
import decimal
import os
import re
import sqlite3

import dbf
import dbfread
import pytest

import zibex


def connect(folder, dialect):
    return zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))


def raw_field(path, record, offset, length):
    """The bytes of a field of a record, read straight from the table file."""
    data = path.read_bytes()
    header = int.from_bytes(data[8:10], "little")
    size = int.from_bytes(data[10:12], "little")
    start = header + record * size + 1 + offset
    return data[start:start + length]


# (field, value, stored text) of numbers written in fixed notation, rounded half away from zero.
NUMBERS_STORED = [
    ("NUMERIC(5,2)", 0.005, b" 0.01"),
    ("NUMERIC(5,2)", -0.005, b"-0.01"),
    ("NUMERIC(5,2)", 99.99, b"99.99"),
    ("NUMERIC(5,2)", 12, b"12.00"),
    ("NUMERIC(5,2)", -0.001, b" 0.00"),
    ("NUMERIC(4,0)", 12.5, b"  13"),
    ("NUMERIC(4,0)", -12.5, b" -13"),
    ("NUMERIC(4,0)", 9999, b"9999"),
    ("NUMERIC(4,0)", "12.5", b"  13"),
    ("NUMERIC(8,3)", 2.0675, b"   2.068"),
    ("NUMERIC(8,3)", "2.0675", b"   2.068"),
    ("NUMERIC(20,0)", 2 ** 63 - 1, b" 9223372036854775807"),
    ("NUMERIC(20,0)", -2 ** 63, b"-9223372036854775808"),
    ("NUMERIC(3,2)", 0.5, b".50"),
    ("NUMERIC(10,4)", 1e-7, b"    0.0000"),
    ("NUMERIC(10,2)", 1234567.891, b"1234567.89"),
]


@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2", "dBaseIV"])
@pytest.mark.parametrize("field, value, stored", NUMBERS_STORED)
def test_numbers_are_written_in_fixed_notation(tmp_path, dialect, field, value, stored):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (n %s)" % field)
    cur.execute("insert into t values (?)", (value,))
    want = float(stored) if b"." in stored else int(stored)
    assert cur.execute("select n from t").fetchall() == [(want,)]
    c.close()
    assert raw_field(tmp_path / "t.DBF", 0, 0, len(stored)) == stored
    assert [r["n"] for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [want]


# (field, value) that no text of the field's width holds.
NUMBERS_TOO_WIDE = [
    ("NUMERIC(5,2)", 999.99 + 0.001),
    ("NUMERIC(5,2)", 999.995),
    ("NUMERIC(5,2)", 12345.678),
    ("NUMERIC(5,2)", -999.99),
    ("NUMERIC(4,0)", 10000),
    ("NUMERIC(4,0)", 9999.5),
    ("NUMERIC(4,0)", 2 ** 63 - 1),
    ("NUMERIC(20,0)", 1e300),
    # Whole numbers beyond 64 bits wider than the field.
    ("NUMERIC(20,0)", 10 ** 20),
    ("NUMERIC(19,0)", -(10 ** 18)),
    ("NUMERIC(19,0)", "10000000000000000000"),
    ("NUMERIC(10,2)", float("inf")),
    ("NUMERIC(4,0)", "10000"),
]



def patch_field(path, record, offset, stored):
    """Writes bytes over a field of a record, as another program may leave them."""
    data = bytearray(path.read_bytes())
    header = int.from_bytes(data[8:10], "little")
    size = int.from_bytes(data[10:12], "little")
    start = header + record * size + 1 + offset
    data[start:start + len(stored)] = stored
    path.write_bytes(bytes(data))


# Numbers of an N(6,1) field as other writers leave them (left-aligned, centred, a sign, no
# decimals): each reads by its own bytes, whatever the records before it hold, as xBase's VAL()
# reads them. (stored, value)
NUMBERS_ALIGNED = [(b"1.5   ", 1.5), (b"   2.5", 2.5), (b" -3.5 ", -3.5), (b"   4.5", 4.5), (b"5     ", 5.0),
                   (b"      ", None)]


@pytest.mark.parametrize("dialect", ["dBaseIII", "dBaseIV", "dBaseVII", "FoxPro2", "Clipper"])
def test_numbers_read_by_their_own_bytes(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3,0), n NUMERIC(6,1))")
    cur.executemany("insert into t values (?, 0)", [(i,) for i in range(len(NUMBERS_ALIGNED))])
    c.close()
    path = tmp_path / "t.DBF"
    for record, (stored, _) in enumerate(NUMBERS_ALIGNED):
        patch_field(path, record, 3, stored)
    values = [value for _, value in NUMBERS_ALIGNED]
    bumped = [None if v is None else v + 1 for v in values]

    def other_reader():  # dbfread reads no dBase VII table
        return None if dialect == "dBaseVII" else [list(r.values())[1] for r in dbfread.DBF(str(path))]
    assert other_reader() in (None, values)
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    assert [n for n, in cur.execute("select n from t order by id")] == values
    assert [n for n, in cur.execute("select n from t order by id desc")] == values[::-1]
    assert cur.execute("select sum(n), count(n) from t").fetchone() == (10.0, 5)
    assert [i for i, in cur.execute("select id from t where n > 2 order by id")] == [1, 3, 4]
    cur.execute("update t set n = n + 1")
    assert cur.rowcount == len(values)
    assert [n for n, in cur.execute("select n from t order by id")] == bumped
    c.close()
    # Written right-aligned, as every value this module writes.
    assert [raw_field(path, r, 3, 6) for r in range(len(values))] == [
        b"   2.5", b"   3.5", b"  -2.5", b"   5.5", b"   6.0", b"      "]
    assert other_reader() in (None, bumped)


@pytest.mark.parametrize("field, value", NUMBERS_TOO_WIDE)
def test_a_number_wider_than_its_field_is_a_data_error(tmp_path, field, value):
    c = connect(tmp_path, "dBaseIII")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), n %s)" % field)
    with pytest.raises(zibex.DataError, match='field "n"'):
        cur.execute("insert into t values (1, ?)", (value,))
    assert cur.execute("select count(*) from t").fetchall() == [(0,)]
    cur.execute("insert into t values (2, 0)")
    with pytest.raises(zibex.DataError):
        cur.execute("update t set n = ?", (value,))
    assert cur.execute("select id, n from t").fetchall() == [(2, 0)]
    c.close()


# (field, value, its type letter and its text in the message) a field's type refuses: the DB-API's
# DataError naming the field, the record, the value and the table, and nothing is written.
VALUES_OF_ANOTHER_TYPE = [
    ("CHAR(10)", 5, "C", "the value 5"),
    ("CHAR(10)", 2.5, "C", "the value 2.5"),
    ("LOGICAL", "x", "L", "the text 'x'"),
    ("LOGICAL", b"x", "L", "1 byte"),
    ("NUMERIC(5)", b"abc", "N", "3 bytes"),
    ("INTEGER", 10 ** 12, "I", "the value 1000000000000"),
    ("INTEGER", 2147483647.5, "I", "the value 2147483647.5"),
    ("INTEGER", "abc", "I", "the text 'abc'"),
    ("INTEGER", "x10", "I", "the text 'x10'"),
    ("INTEGER", "$10", "I", "the text '$10'"),
    ("DATE", "abc", "D", "the text 'abc'"),
    ("DATE", b"abc", "D", "3 bytes"),
    ("DATETIME", "x" * 50, "T", "the text '" + "x" * 40 + "...'"),
    # Bytes are no double, a number no date (never a day of the current month), nor text for a memo.
    ("DOUBLE", b"abc", "B", "3 bytes"),
    ("DOUBLE", b"12345678", "B", "8 bytes"),
    ("DATETIME", 5, "T", "the value 5"),
    ("DATETIME", True, "T", "the value 1"),
    ("DATETIME", "12", "T", "the text '12'"),
    ("DATETIME", "01-12", "T", "the text '01-12'"),
    ("DATE", 20240131, "D", "the value 20240131"),
    ("MEMO", 5, "M", "the value 5"),
    ("BLOB", 2.5, "W", "the value 2.5"),
    # An int beyond 64 bits binds as its digits, yet it is a number as any int.
    ("CHAR(40)", 10 ** 30, "C", "the value 1" + "0" * 30),
    ("VARCHAR(40)", -(2 ** 70), "V", "the value -1180591620717411303424"),
    ("MEMO", 2 ** 64, "M", "the value 18446744073709551616"),
]
# The same in the dialect whose date-times are timestamps.
TIMESTAMPS_OF_ANOTHER_TYPE = [
    ("TIMESTAMP", 5, "@", "the value 5"),
    ("TIMESTAMP", "12", "@", "the text '12'"),
    ("TIMESTAMP", b"abc", "@", "3 bytes"),
    ("INTEGER", "0x10", "I", "the text '0x10'"),
    ("INTEGER", -2147483648.5, "I", "the value -2147483648.5"),
    ("INTEGER", -2147483648, "I", "the value -2147483648"),  # the bytes of the blank field
    ("MEMO", 5, "M", "the value 5"),
]


@pytest.mark.parametrize("dialect, field, value, letter, shown",
                         [("VisualFoxPro",) + c for c in VALUES_OF_ANOTHER_TYPE] +
                         [("dBaseVII",) + c for c in TIMESTAMPS_OF_ANOTHER_TYPE])
def test_a_value_of_another_type_is_a_data_error(tmp_path, dialect, field, value, letter, shown):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), v %s)" % field)
    cur.execute("insert into t (id) values (1)")
    before = (tmp_path / "t.DBF").read_bytes()
    message = r'^Field "[Vv]" of record %d \(type %s\) cannot hold %s\.\r\n.*t\.DBF$'
    with pytest.raises(zibex.DataError, match=message % (2, letter, re.escape(shown))):
        cur.execute("insert into t values (2, ?)", (value,))
    with pytest.raises(zibex.DataError, match=message % (1, letter, re.escape(shown))):
        cur.execute("update t set v = ?", (value,))
    with pytest.raises(zibex.DataError, match=message % (2, letter, re.escape(shown))):
        cur.executemany("insert into t values (?, ?)", [(2, value), (3, value)])
    assert (tmp_path / "t.DBF").read_bytes() == before
    c.close()


def test_an_int_beyond_64_bits_stays_a_number_beside_its_own_text(tmp_path):
    """Such an int binds as its digits, yet a character field refuses it also where it holds those
    digits as text already (an UPDATE that changes nothing writes nothing); the same digits as a
    str are text, and a number field takes the int digit for digit."""
    c = connect(tmp_path, "FoxPro2")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), c CHAR(30), n NUMERIC(20,0))")
    cur.execute("insert into t values (1, ?, ?)", (str(2 ** 64), 2 ** 64))
    with pytest.raises(zibex.DataError, match=r'Field "c" of record 1 \(type C\) cannot hold the value %d\.' % 2 ** 64):
        cur.execute("update t set c = ?", (2 ** 64,))
    cur.execute("update t set c = ?, n = ?", (str(2 ** 64 + 1), 2 ** 64 + 1))
    assert cur.execute("select c, n from t").fetchall() == [(str(2 ** 64 + 1), 2 ** 64 + 1)]
    c.close()


@pytest.mark.parametrize("dialect", ["dBaseIV", "FoxPro2", "VisualFoxPro"])
def test_a_number_beyond_64_bits_read_from_a_field_is_a_number_on_every_road(tmp_path, dialect):
    """INSERT ... SELECT (with RETURNING too, whose rows are read back through the cursor's record
    set) and UPDATE ... SET c = n give a character field the number an N field holds as a number:
    refused as the int given as a parameter is, never its digits cut to the field; the same digits
    as text (a literal, a character field's text) stay text beside that number."""
    big = 10 ** 19 + 7
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), c CHAR(5), w CHAR(30), n NUMERIC(20,0))")
    cur.execute("insert into t values (1, 'a', 'b', ?)", (big,))
    refused = r'(?i)Field "[cw]" of record \d \(type C\) cannot hold the value %d\.' % big
    for sql in ("update t set c = n", "update t set w = n", "insert into t (id, c) select 2, n from t",
                "insert into t (id, w) select 2, n from t where id = 1",
                "insert into t (id, c) select 2, n from t returning id, c",
                "insert into t (id, w) select 2, n from t where id = 1 returning w"):
        with pytest.raises(zibex.DataError, match=refused):
            cur.execute(sql)
        assert cur.execute("select * from t").fetchall() == [(1, "a", "b", big)], sql
    with pytest.raises(zibex.DataError, match=refused):
        cur.executemany("insert into t (id, c) select ?, n from t where id = 1 returning c", [(2,), (3,)])
    assert cur.execute("select * from t").fetchall() == [(1, "a", "b", big)]
    cur.execute("update t set w = '%d', n = ?" % big, (big,))
    cur.execute("insert into t (id, w, n) select 3, w, ? from t where id = 1", (big,))
    assert cur.execute("select id, w, n from t order by id").fetchall() == [(1, str(big), big), (3, str(big), big)]
    c.close()


# Number fields of each kind: (dialect, column type, type letter).
NUMBER_FIELDS = [("dBaseIV", "NUMERIC(10,2)", "N"), ("dBaseV", "FLOAT(12,3)", "F"), ("VisualFoxPro", "INTEGER", "I"),
                 ("VisualFoxPro", "CURRENCY", "Y"), ("VisualFoxPro", "DOUBLE", "B"), ("dBaseVII", "DOUBLE", "O"),
                 ("dBaseVII", "INTEGER", "I")]
# Texts that are no decimal number with "." (SQLite keeps each as text in a NUMERIC column; float()
# refuses the first six) and NaN, which no number field holds.
NOT_NUMBERS = ["1,500", "e5", "E10", ".", "-.", " e5 ", "nan", "NaN", "-nan"]
NUMBERS = [" 2 ", "1e3", ".5", "5.", "+3", "-1.5e1"]


@pytest.mark.parametrize("dialect, field, letter", NUMBER_FIELDS)
def test_a_text_that_is_no_decimal_number_is_refused_by_number_fields(tmp_path, dialect, field, letter):
    peer = sqlite3.connect(":memory:")
    peer.execute("create table t (n NUMERIC)")
    for text in NOT_NUMBERS:
        assert peer.execute("select typeof(cast(? as NUMERIC) = ?), typeof(?)", (text, text, text)).fetchone()
        peer.execute("insert into t values (?)", (text,))
    assert [r[0] for r in peer.execute("select typeof(n) from t")] == ["text"] * len(NOT_NUMBERS)
    for text in NOT_NUMBERS[:6]:
        with pytest.raises(ValueError):
            float(text)
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), n %s, s CHAR(10))" % field)
    cur.execute("insert into t values (1, 7, 'x')")
    table = next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbf")
    before = table.read_bytes()
    message = r'^Field "[Nn]" of record %d \(type %s\) cannot hold the text \'%s\'\.'
    for text in NOT_NUMBERS:
        shown = re.escape(text)
        with pytest.raises(zibex.DataError, match=message % (2, letter, shown)):
            cur.execute("insert into t values (2, ?, 'y')", (text,))
        with pytest.raises(zibex.DataError, match=message % (2, letter, shown)):
            cur.executemany("insert into t (id, n) values (?, ?)", [(2, text)])
        with pytest.raises(zibex.DataError, match=message % (2, letter, shown)):
            cur.execute("insert into t (id, n) select 2, ?", (text,))
        cur.execute("update t set s = ? where id = 1", (text,))
        with pytest.raises(zibex.DataError, match=message % (1, letter, re.escape(text.rstrip()))):
            cur.execute("update t set n = s")
    cur.execute("update t set s = 'x'")
    assert table.read_bytes() == before
    for i, text in enumerate(NUMBERS, 2):
        cur.execute("insert into t (id, n) values (?, ?)", (i, text))
    got = [r[0] for r in cur.execute("select n from t order by id")]
    c.close()
    half_up = [int(decimal.Decimal(t.strip()).quantize(1, decimal.ROUND_HALF_UP)) for t in NUMBERS]
    assert got == [7] + (half_up if letter == "I" else [float(t) for t in NUMBERS])


@pytest.mark.parametrize("dialect, field, letter", NUMBER_FIELDS + [
    ("VisualFoxPro", "NUMERIC(6,2) NOT NULL", "N"), ("VisualFoxPro", "FLOAT(8,2) NOT NULL", "F"),
    ("VisualFoxPro", "DOUBLE NOT NULL", "B"), ("VisualFoxPro", "NUMERIC(6,2) NULL", "N")])
def test_a_nan_parameter_is_refused(tmp_path, dialect, field, letter):
    # SQLite binds a NaN as NULL: Python's sqlite3 stores NULL in a column that takes it and refuses
    # it for a NOT NULL one. Here a NaN is refused wherever it is given, so that no field gets a 0
    # or a NULL nobody gave.
    peer = sqlite3.connect(":memory:")
    peer.execute("create table t (n REAL, m REAL NOT NULL)")
    peer.execute("insert into t (n, m) values (?, 1)", (float("nan"),))
    assert peer.execute("select n from t").fetchall() == [(None,)]
    with pytest.raises(sqlite3.IntegrityError):
        peer.execute("insert into t (m) values (?)", (float("nan"),))
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), n %s)" % field)
    cur.execute("insert into t values (1, 7)")
    table = next(p for p in tmp_path.iterdir() if p.suffix.lower() == ".dbf")
    before = table.read_bytes()
    nan = float("nan")
    statements = [("insert into t values (2, ?)", (nan,)), ("insert into t (id, n) select 2, ?", (nan,)),
                  ("update t set n = ? where id = 1", (nan,)), ("select id from t where n <> ?", (nan,))]
    for sql, parameters in statements:
        with pytest.raises(zibex.DataError, match=r"^Parameter 1: NaN is no number a field holds"):
            cur.execute(sql, parameters)
    with pytest.raises(zibex.DataError, match=r"^Parameter 2: NaN is no number a field holds"):
        cur.executemany("insert into t values (?, ?)", [(2, nan)])
    assert table.read_bytes() == before
    assert cur.execute("select id, n from t").fetchall() == [(1, 7)]
    c.close()


# Texts a date field refuses, as the date-time field and Python's ISO reader do; the time a date
# text may carry is read as the date-time field reads it.
DATES_REFUSED = ["-0001-05-06", "--2020-01-05", "- 2020-01-05", "2020-01-05 xx", "+2020-01-05", "2020-01-05x",
                 "2020-01-05 12:3x", "2020-01-0512:30"]
DATES_TAKEN = ["2020-01-05", "20200105", " 2020-01-05 ", "2020-01-05 12:30:00", "2020-01-05T12:30:00.123"]


def test_a_date_text_is_taken_whole_or_refused(tmp_path):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, d DATE, t DATETIME)")
    cur.execute("insert into t (id, d) values (1, '2020-05-06')")
    before = (tmp_path / "t.DBF").read_bytes()
    for text in DATES_REFUSED:
        with pytest.raises(ValueError):
            datetime.datetime.fromisoformat(text.strip())
        for column in ("d", "t"):
            with pytest.raises(zibex.DataError, match=r'cannot hold the text \'%s\'' % re.escape(text)):
                cur.execute("insert into t (id, %s) values (2, ?)" % column, (text,))
    # SQLite's date arithmetic can reach years before 1: such a text is no date of year 1.
    with pytest.raises(zibex.DataError, match="cannot hold the text '-0001-05-06'"):
        cur.execute("update t set d = date(d, '-2021 years')")
    assert (tmp_path / "t.DBF").read_bytes() == before
    for i, text in enumerate(DATES_TAKEN, 2):
        cur.execute("insert into t (id, d) values (?, ?)", (i, text))
    got = cur.execute("select d from t where id > 1 order by id").fetchall()
    c.close()
    assert got == [(datetime.date(2020, 1, 5),)] * len(DATES_TAKEN)


# (column, value, CHAR width, text it becomes; None: refused because the text does not fit)
TO_NARROWER_TEXT = [("NUMERIC(8,2)", 12345.67, 3, None), ("NUMERIC(8,1)", -1234.5, 4, None),
                    ("DATE", "2000-01-31", 4, None), ("DATE", "2000-01-31", 20, "2000-01-31"),
                    ("NUMERIC(8,2)", 12345.67, 8, "12345.67"),
                    ("NUMERIC(8,1)", -1234.5, 7, "-1234.5"), ("DATE", "2000-01-31", 10, "2000-01-31"),
                    ("CHAR(10)", "abcdefgh", 3, "abc")]


@pytest.mark.parametrize("dialect", ["FoxPro2", "VisualFoxPro"])
@pytest.mark.parametrize("column, value, width, text", TO_NARROWER_TEXT)
def test_altering_a_number_or_date_to_text_never_cuts_it(tmp_path, dialect, column, value, width, text):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), a %s)" % column)
    cur.executemany("insert into t values (?, ?)", [(1, None), (2, value)])
    before = (tmp_path / "t.DBF").read_bytes()
    if text is None:
        with pytest.raises(zibex.DataError, match='(?i)field "a" in record 2 .* does not fit the field "a" \\(C %d\\)' % width):
            cur.execute("alter table t alter column a CHAR(%d)" % width)
        c.close()
        assert (tmp_path / "t.DBF").read_bytes() == before
        return
    cur.execute("alter table t alter column a CHAR(%d)" % width)
    assert cur.execute("select a from t order by id").fetchall() == [(None,), (text,)]
    c.close()
    assert [list(r.values())[1] for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == ["", text]


SAME, REFUSED = "as INSERT ... SELECT", "refused"
STAMP = datetime.datetime(2024, 1, 31, 12, 30, 45, 123000)
BOOLS = [True, False, None]
# (dialects, None for every one; source type, its values, target type, what ALTER COLUMN makes of
# them: SAME as INSERT ... SELECT of the values into a field of the target type, REFUSED where that
# cuts a number's or date's text, or the values it gives where that refuses a number for text:
# the number's text).
ALTER_PAIRS = [
    (None, "LOGICAL", BOOLS, "NUMERIC(1,0)", SAME),
    (None, "LOGICAL", BOOLS, "NUMERIC(5,2)", SAME),
    (None, "LOGICAL", BOOLS, "LOGICAL", SAME),
    (None, "LOGICAL", BOOLS, "DATE", SAME),
    (None, "LOGICAL", BOOLS, "CHAR(3)", ["1", "0", None]),
    (None, "DATE", [datetime.date(2024, 1, 31), None], "NUMERIC(8,0)", SAME),
    (None, "DATE", [datetime.date(2024, 1, 31), None], "LOGICAL", SAME),
    (None, "DATE", [datetime.date(2024, 1, 31), None], "CHAR(10)", SAME),
    (None, "DATE", [datetime.date(2024, 1, 31)], "CHAR(3)", REFUSED),
    (None, "NUMERIC(8,0)", [2460341, None], "DATE", SAME),
    (None, "NUMERIC(9,0)", [20240131], "DATE", SAME),
    (None, "NUMERIC(5,2)", [1.5, -2, None], "CHAR(5)", ["1.5", "-2", None]),
    (None, "CHAR(6)", ["12", " 2.5", None], "NUMERIC(5,2)", SAME),
    (None, "CHAR(6)", ["T", "n"], "LOGICAL", SAME),
    (None, "MEMO", ["abcdef", "", None], "CHAR(3)", SAME),
    (["dBaseIV", "dBaseVII"], "GENERAL", [b"ab", None], "CHAR(3)", SAME),
    (["VisualFoxPro"], "VARBINARY(10)", [b"ab", b"", None], "CHAR(3)", SAME),
    (["VisualFoxPro"], "VARBINARY(10)", [b"ab", None], "BLOB", SAME),
    (["VisualFoxPro", "dBaseVII"], "LOGICAL", BOOLS, "INTEGER", SAME),
    (["VisualFoxPro", "dBaseVII"], "LOGICAL", BOOLS, "DOUBLE", SAME),
    (["VisualFoxPro", "dBaseVII"], "DATE", [datetime.date(2024, 1, 31)], "DOUBLE", SAME),
    (["VisualFoxPro"], "LOGICAL", BOOLS, "CURRENCY", SAME),
    (["VisualFoxPro"], "LOGICAL", BOOLS, "DATETIME", SAME),
    (["VisualFoxPro"], "LOGICAL", BOOLS, "VARBINARY(5)", SAME),
    (["VisualFoxPro"], "DATETIME", [STAMP, None], "CHAR(30)", SAME),
    (["VisualFoxPro"], "DATETIME", [STAMP, None], "DATE", SAME),
    (["VisualFoxPro"], "DATETIME", [STAMP], "INTEGER", SAME),
    (["dBaseVII"], "TIMESTAMP", [STAMP, None], "MEMO", SAME),
    (["dBaseVII"], "TIMESTAMP", [STAMP, None], "DATE", SAME),
]
ALTER_DIALECTS = ["dBaseIII", "dBaseIV", "dBaseVII", "FoxPro2", "VisualFoxPro"]


@pytest.mark.parametrize("dialect, source, values, target, altered",
                         [(d,) + pair[1:] for pair in ALTER_PAIRS for d in pair[0] or ALTER_DIALECTS])
def test_alter_column_converts_as_insert_select_does(tmp_path, dialect, source, values, target, altered):
    """ALTER COLUMN writes each value into the new type as INSERT ... SELECT of the same values does,
    or refuses the statement naming the table's file, the field and the record, and the table stays
    as it was."""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table s (id NUMERIC(3), f %s)" % source)
    cur.executemany("insert into s values (?, ?)", list(enumerate(values)))
    cur.execute("create table n (id NUMERIC(3), f %s)" % target)
    try:
        cur.execute("insert into n select id, f from s")
        inserted = [v for v, in cur.execute("select f from n order by id")]
    except zibex.DataError:
        inserted = None
    if altered is SAME:
        expected = inserted
    else:
        # Where ALTER COLUMN differs, INSERT ... SELECT cuts a text or refuses a number.
        assert (inserted is None) == (altered is not REFUSED)
        expected = None if altered is REFUSED else altered
    before = (tmp_path / "s.DBF").read_bytes()
    if expected is None:
        with pytest.raises(zibex.DataError, match=r'(?i)field "f" in record \d+ of the table .*s\.DBF'):
            cur.execute("alter table s alter column f %s" % target)
        c.close()
        assert (tmp_path / "s.DBF").read_bytes() == before
        return
    cur.execute("alter table s alter column f %s" % target)
    assert [v for v, in cur.execute("select f from s order by id")] == expected
    c.close()


@pytest.mark.parametrize("target, found", [("DATE", datetime.date(2024, 1, 31)), ("CHAR(19)", "2024-01-31 12:30:45")])
def test_a_plain_tag_of_a_date_time_is_made_again_for_its_new_type(tmp_path, target, found):
    """A tag CREATE INDEX made over a Visual FoxPro date-time is made again over the field's new
    type, as a tag of any other field alone: it has no FOR condition that would refuse the change."""
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, f DATETIME)")
    cur.execute("create index byf on t (f)")
    cur.executemany("insert into t values (?, ?)", [(1, datetime.datetime(2024, 1, 31, 12, 30, 45)), (2, None)])
    cur.execute("alter table t alter column f %s" % target)
    assert cur.execute("select id, f from t where f = ?", (found,)).fetchall() == [(1, found)]
    c.close()
    assert b"BYF" in (tmp_path / "t.CDX").read_bytes()


@pytest.mark.parametrize("dialect", ["FoxPro2", "VisualFoxPro", "dBaseIII"])
def test_a_field_set_to_itself_keeps_its_bytes(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (s CHAR(6), n NUMERIC(4))")
    cur.executemany("insert into t values (?, ?)", [("ab\t", 1), ("ab\0", 2), ("ab\r\n", 3), ("x", 4)])
    before = (tmp_path / "t.DBF").read_bytes()
    cur.execute("update t set s = s")
    assert cur.rowcount == 4
    cur.execute("update t set s = s || '' where n > 2")
    c.close()
    assert (tmp_path / "t.DBF").read_bytes() == before
    assert [raw_field(tmp_path / "t.DBF", r, 0, 6) for r in range(4)] == [b"ab\t   ", b"ab\0   ", b"ab\r\n  ", b"x     "]


def test_issue_rows_read_back_as_written(tmp_path):
    c = connect(tmp_path, "dBaseIII")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), a NUMERIC(5,2), b NUMERIC(4))")
    cur.execute("insert into t values (?, ?, ?)", (0, 99.5, 12.5))
    cur.execute("insert into t values (?, ?, ?)", (1, 0.005, 9999))
    assert cur.execute("select a, b from t").fetchall() == [(99.5, 13), (0.01, 9999)]
    c.close()
    assert [(r["a"], r["b"]) for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [(99.5, 13), (0.01, 9999)]


def test_currency_is_written_exactly(tmp_path):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, y CURRENCY)")
    values = ["-922337203685477.5807", "922337203685477.5807", "0.0001", "-12.5"]
    for i, text in enumerate(values):
        cur.execute("insert into t values (?, ?)", (i, text))
    cur.execute("insert into t values (?, ?)", (9, 2 ** 40))
    c.close()
    table = dbf.Table(str(tmp_path / "t.DBF"))
    with table.open(mode=dbf.READ_ONLY):
        got = [record.y for record in table]
    assert got == [decimal.Decimal(v) for v in values] + [decimal.Decimal(2 ** 40)]


def test_altering_a_number_column_narrower_refuses_values_that_no_longer_fit(tmp_path):
    c = connect(tmp_path, "dBaseIII")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), a NUMERIC(8,2))")
    cur.executemany("insert into t values (?, ?)", [(1, 12.5), (2, 12345.67)])
    with pytest.raises(zibex.DataError, match='field "a" in record 2'):
        cur.execute("alter table t alter column a NUMERIC(4,1)")
    assert cur.execute("select * from t").fetchall() == [(1, 12.5), (2, 12345.67)]
    cur.execute("alter table t alter column a NUMERIC(7,1)")
    c.close()
    assert [r["a"] for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [12.5, 12345.7]


# (dialect, code page, value written, value stored in a C(5) field)
TEXT_CUT = [
    ("VisualFoxPro", "Default", "abcdé", "abcd"),
    ("VisualFoxPro", "Default", "abcé", "abcé"),
    ("VisualFoxPro", "Default", "a€€", "a€"),
    ("VisualFoxPro", "Default", "😀😀", "😀"),
    ("dBaseIII", "WindowsANSILatin1", "abcdéf", "abcdé"),
    ("dBaseIII", "ChineseSimplified", "ab中文字", "ab中"),
    ("dBaseIII", "ChineseSimplified", "a中文字", "a中文"),
]


@pytest.mark.parametrize("dialect, code_page, value, stored", TEXT_CUT)
def test_over_long_text_is_cut_at_a_character_boundary(tmp_path, dialect, code_page, value, stored):
    c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=%s" % (tmp_path, dialect, code_page))
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, s CHAR(5))" if dialect == "VisualFoxPro"
                else "create table t (id NUMERIC(3), s CHAR(5))")
    cur.execute("insert into t values (1, ?)", (value,))
    cur.execute("insert into t values (2, 'x')")
    cur.execute("update t set s = ? where id = 2", (value,))
    assert cur.execute("select s from t").fetchall() == [(stored,), (stored,)]
    c.close()


@pytest.mark.parametrize("dialect, letter", [("VisualFoxPro", "GENERAL"), ("VisualFoxPro", "BLOB"),
                                             ("dBaseV", "GENERAL"), ("dBaseVII", "GENERAL")])
def test_binary_memo_values_round_trip_as_bytes(tmp_path, dialect, letter):
    # A single-byte code page in which 0x80 and 0xFF are characters: no decoding may happen.
    c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=WindowsANSILatin1" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), g %s)" % letter)
    values = [b"\x80\xff", bytes(range(256)), b"plain ascii"]
    for i, v in enumerate(values):
        cur.execute("insert into t values (?, ?)", (i, zibex.binary(v) if i else v))
    got = cur.execute("select g from t order by id").fetchall()
    assert [bytes(v) for v, in got] == values
    assert all(isinstance(v, zibex.binary) for v, in got)
    c.close()


# Columns of a Visual FoxPro table that tell an empty value from NULL (by their NULL flag), and one
# without a NULL flag; whether each holds bytes.
EMPTY_COLUMNS = [("q", "VARBINARY(10)", True), ("qn", "VARBINARY(10) NOT NULL", True), ("b", "BLOB", True),
                 ("v", "VARCHAR(10)", False), ("c", "CHAR(5)", False), ("m", "MEMO", False)]


def test_empty_values_are_values_as_sqlite_keeps_them(tmp_path):
    """An empty value (b'', x'', '') is stored and read as empty, never as NULL, and the select list
    and IS NULL agree, as Python's sqlite3 keeps them (a field without a NULL flag reads what it
    holds); bytes given for a character field are the text they are."""
    ours = connect(tmp_path, "VisualFoxPro")
    peer = sqlite3.connect(":memory:")
    names = ", ".join(name for name, _, _ in EMPTY_COLUMNS)
    for con in (ours, peer):
        cur = con.cursor()
        cur.execute("create table t (id INTEGER, %s)" % ", ".join("%s %s" % (n, t) for n, t, _ in EMPTY_COLUMNS))
        for k, value in enumerate([b"", "", None, b"x", "x", None]):
            row = [value if value is not None or name != "qn" else b"" for name, _, _ in EMPTY_COLUMNS]
            cur.execute("insert into t values (?, %s)" % ", ".join("?" * len(row)), [k] + row)
        cur.execute("insert into t values (9, %s)" % ", ".join("x''" for _ in EMPTY_COLUMNS))
        # NULL made empty: a memo of no block that is no NULL.
        cur.execute("update t set %s where id = 2" % ", ".join("%s = ?" % name for name, _, _ in EMPTY_COLUMNS),
                    [b"" if binary else "" for _, _, binary in EMPTY_COLUMNS])

    def normal(value, binary):
        if value is None:
            return None
        if binary:
            return bytes(value) if not isinstance(value, str) else value.encode("latin-1")
        return value if isinstance(value, str) else bytes(value).decode("latin-1")

    for name, _, binary in EMPTY_COLUMNS:
        rows = [[(i, normal(v, binary)) for i, v in con.cursor().execute("select id, %s from t order by id" % name)]
                for con in (ours, peer)]
        assert rows[0] == rows[1], name
        for test in ("is null", "is not null"):
            found = [con.cursor().execute("select id from t where %s %s order by id" % (name, test)).fetchall()
                     for con in (ours, peer)]
            assert found[0] == found[1], (name, test)
        # The peer keeps a text given as text; here a binary field holds its bytes.
        if binary:
            assert ours.cursor().execute("select id from t where %s = x'' order by id" % name).fetchall() == \
                [(i,) for i, v in rows[1] if v == b""], name
    assert ours.cursor().execute("select %s from t where id = 9" % names).fetchone() == \
        (b"", b"", b"", "", "", "")
    ours.close()


# VARCHAR values with what a CHAR field would lose at its end: Visual FoxPro keeps every byte.
VARCHAR_VALUES = ["ab  ", "ab\t", "ab\x00", "ab", "", "  ", "abcdefg ", "abcdefgh", None]


@pytest.mark.parametrize("reading", ["Native", "Local"])
@pytest.mark.parametrize("tagged", [False, True], ids=["scan", "tag"])
def test_varchar_values_keep_their_trailing_bytes(tmp_path, reading, tagged):
    """A VARCHAR value reads back with its trailing blanks, tabs and NULs, and terms over it find what
    Python's sqlite3 finds, through a scan, a tag and a local index."""
    ours = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;IndexOnReading=%s" % (tmp_path, reading))
    peer = sqlite3.connect(":memory:")
    mine, theirs = ours.cursor(), peer.cursor()
    for cur in (mine, theirs):
        cur.execute("create table t (ID INTEGER, V VARCHAR(8))")
        cur.executemany("insert into t values (?, ?)", list(enumerate(VARCHAR_VALUES)))
    if tagged:
        mine.execute("create index V on t (V)")
    for query, values in [("select ID, V from t order by ID", ()),
                          *[("select ID from t where V = ? order by ID", (v,)) for v in ("ab", "ab  ", "ab\t", "", "  ")],
                          ("select ID from t where V >= ? and V <= ? order by ID", ("ab", "ab ")),
                          ("select ID, length(V) from t where V like 'a%' order by ID", ())]:
        assert mine.execute(query, values).fetchall() == theirs.execute(query, values).fetchall(), (query, values)
    ours.close()


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "FoxPro2", "dBaseIV"])
def test_a_record_recalled_by_another_program_is_found_through_its_tag(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (k NUMERIC(5), name CHAR(10))")
    cur.execute("create index byk on t (k)")
    cur.executemany("insert into t values (?, ?)", [(i % 7, "n%d" % i) for i in range(40)])
    cur.execute("delete from t where name in ('n3', 'n10', 'n17')")
    assert cur.rowcount == 3
    assert cur.execute("select name from t where k = 3 order by name").fetchall() == \
        [("n24",), ("n31",), ("n38",)]
    c.close()

    # Recalled the way an xBase program recalls: the flag only, the tags untouched.
    path = tmp_path / "t.DBF"
    data = bytearray(path.read_bytes())
    header = int.from_bytes(data[8:10], "little")
    size = int.from_bytes(data[10:12], "little")
    for recno in (3, 17):
        assert data[header + recno * size] == ord("*")
        data[header + recno * size] = ord(" ")
    path.write_bytes(bytes(data))

    c = connect(tmp_path, dialect)
    cur = c.cursor()
    assert cur.execute("select name from t where k = 3 order by name").fetchall() == \
        [("n17",), ("n24",), ("n3",), ("n31",), ("n38",)]
    assert cur.execute("select count(*) from t where k = 3").fetchall() == [(5,)]
    c.close()


@pytest.mark.parametrize("dialect", ["FoxPro2", "Codebase"])
def test_new_foxpro_tables_carry_ten_byte_memo_references(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(6), m MEMO)")
    cur.execute("create table plain (id NUMERIC(6))")
    cur.execute("insert into plain values (1)")
    count = 10050  # block numbers past 9999, which four text bytes cannot hold
    cur.executemany("insert into t values (?, ?)", [(i, "memo text number %d" % i) for i in range(count)])
    assert cur.execute("select m from t where id = ?", (count - 1,)).fetchall() == \
        [("memo text number %d" % (count - 1),)]
    c.close()

    data = (tmp_path / "t.DBF").read_bytes()
    assert data[0] == 0xF5
    assert data[64 + 11] == ord("M") and data[64 + 16] == 10  # the memo field's letter and length
    assert (tmp_path / "plain.DBF").read_bytes()[0] == 0x03

    table = dbfread.DBF(str(tmp_path / "t.DBF"))
    got = [(r["id"], r["m"]) for r in table]
    assert len(got) == count and got[-1] == (count - 1, "memo text number %d" % (count - 1))
    assert got[9999] == (9999, "memo text number 9999")
    other = dbf.Table(str(tmp_path / "t.DBF"))
    with other.open(mode=dbf.READ_ONLY):
        assert other[count - 1].m.strip() == "memo text number %d" % (count - 1)
    plain = dbf.Table(str(tmp_path / "plain.DBF"))
    with plain.open(mode=dbf.READ_ONLY):
        assert [r.id for r in plain] == [1]


def test_text_after_a_dbf_statement_runs_nothing(tmp_path):
    c = connect(tmp_path, "dBaseIII")
    cur = c.cursor()
    for name in ("a", "b"):
        cur.execute("create table %s (A NUMERIC(3), B CHAR(5))" % name)
        cur.execute("insert into %s values (1, 'x')" % name)
    for sql in ["DROP TABLE a WHERE 1 = 0", "ZAP a WHERE A = 'nothing'", "DROP TABLE a, b",
                "ALTER TABLE a DROP A, DROP NOSUCH", "PACK a b"]:
        with pytest.raises(zibex.OperationalError, match="Syntax error"):
            cur.execute(sql)
    with pytest.raises(zibex.OperationalError, match="DEFAULT of ALTER TABLE takes"):
        cur.execute("ALTER TABLE a ADD C CHAR(3) DEFAULT upper('v')")
    for sql in ["DROP TABLE a; DROP TABLE b", "ZAP b; select 1"]:
        with pytest.raises(zibex.ProgrammingError, match="one statement at a time"):
            cur.execute(sql)
    assert cur.execute("select * from a").fetchall() == [(1, "x")]
    assert cur.execute("select * from b").fetchall() == [(1, "x")]
    cur.execute("ALTER TABLE a ADD C CHAR(3) DEFAULT NULL")
    assert cur.execute("select * from a").fetchall() == [(1, "x", None)]
    cur.execute("ZAP b;")
    assert cur.execute("select count(*) from b").fetchall() == [(0,)]
    c.close()


@pytest.mark.parametrize("sql,message", [
    ("create temp table x (a INTEGER)", "Temporary tables and views are not supported"),
    ("CREATE TEMPORARY TABLE x (a INTEGER)", "Temporary tables and views are not supported"),
    ("create temp table x as select 1 as a", "Temporary tables and views are not supported"),
    ("create table temp.x (a INTEGER)", 'schema "temp" are not supported'),
    ("create table if not exists temp.x (a INTEGER)", 'schema "temp" are not supported'),
    ('create table "temp" . x (a INTEGER)', 'schema "temp" are not supported'),
    ("create table main.x as select 1 as a", 'schema "main" are not supported'),
])
def test_temporary_and_schema_tables_are_refused_without_a_file(tmp_path, sql, message):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    with pytest.raises(zibex.OperationalError, match=message):
        cur.execute(sql)
    assert list(tmp_path.iterdir()) == []
    for name in ("x", "temp", "main"):
        with pytest.raises(zibex.Error, match="no such table"):
            cur.execute("select * from %s" % name)
    # A name with the table file's extension still names the table.
    cur.execute("create table y.dbf (a INTEGER)")
    assert [p.name for p in tmp_path.iterdir()] == ["y.DBF"]
    c.close()


@pytest.mark.parametrize("dialect", ["dBaseIV", "dBaseV", "dBaseVII"])
def test_dbase_memo_header_names_the_table(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table orders (ID NUMERIC(5))")
    cur.execute("insert into orders values (1)")
    cur.execute("insert into orders values (2)")
    steps = [  # each step writes the memo file anew
        "alter table orders add M MEMO",
        "update orders set M = 'memo ' || ID",
        "delete from orders where ID = 1",
        "pack orders",
        "create table longname12 (N MEMO)",
    ]
    for sql in steps:
        cur.execute(sql)
        for table, stored in (("orders", b"orders\0\0"), ("longname12", b"longname")):
            memo = tmp_path / (table + ".DBT")
            if memo.exists():
                assert memo.read_bytes()[8:16] == stored, (sql, table)
    assert cur.execute("select ID, M from orders").fetchall() == [(2, "memo 2")]
    c.close()


def field_layout(path):
    """(name, letter, length, decimals) of every field of a table file, dBase VII's included."""
    data = path.read_bytes()
    seven = data[0] & 0x07 == 4
    start, size, name_size = (68, 48, 32) if seven else (32, 32, 11)
    fields = []
    while data[start] != 0x0D:
        d = data[start:start + size]
        name = d[:name_size].split(b"\0")[0].decode()
        at = name_size if seven else 11
        fields.append((name, chr(d[at]), d[at + (1 if seven else 5)], d[at + (2 if seven else 6)]))
        start += size
    return fields


# Numbers other programs write into N fields of 19 and 20 digits without decimals, beyond 64 bits
# (as the field's text: right-aligned, left-aligned, with a sign).
WIDE_TEXTS = [(b"12345678901234567890", b"9223372036854775808"), (b"-9223372036854775809", b"9999999999999999999"),
              (b"99999999999999999999", b"-999999999999999999"), (b"9300000000000000000 ", b"9223372036854775807")]


@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2", "dBaseIV"])
def test_whole_numbers_beyond_64_bits_read_as_dbfread_reads_them(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (K NUMERIC(3), A NUMERIC(20), B NUMERIC(19))")
    cur.executemany("insert into t values (?, 0, 0)", [(k,) for k in range(len(WIDE_TEXTS))])
    c.close()
    table = next(tmp_path.glob("[tT].*"))
    for r, (a, b) in enumerate(WIDE_TEXTS):
        patch_field(table, r, 3, a)
        patch_field(table, r, 23, b)
    expected = [(k, int(a), int(b)) for k, (a, b) in enumerate(WIDE_TEXTS)]
    assert [(r["K"], r["A"], r["B"]) for r in dbfread.DBF(str(table), load=True)] == expected
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    assert cur.execute("select K, A, B from t").fetchall() == expected
    assert [type(v) for v in cur.execute("select A, B from t where K = 0").fetchone()] == [int, int]
    # SQLite compares them as doubles (it has no wider integer), as the table does.
    assert cur.execute("select K from t where A > 9223372036854775807 order by K").fetchall() == [(0,), (2,), (3,)]
    assert cur.execute("select K from t where B = ?", (9999999999999999999,)).fetchall() == [(1,)]
    # A write of another field leaves their digits as they are.
    cur.execute("update t set K = K + 10")
    c.close()
    assert [(r["K"], r["A"], r["B"]) for r in dbfread.DBF(str(table), load=True)] == \
        [(k + 10, a, b) for k, a, b in expected]


@pytest.mark.parametrize("dialect", ["dBaseIV", "FoxPro2"])
def test_functions_over_whole_numbers_beyond_64_bits_compute_as_doubles(tmp_path, dialect):
    """The replaced functions over them answer as SQLite's own over their text (which it reads as a
    double), integers as README says; STR keeps every digit."""
    values = [-9223372036854775809, 12345678901234567890, 7]
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (K NUMERIC(3), A NUMERIC(20))")
    cur.executemany("insert into t values (?, ?)", list(enumerate(values)))
    peer = sqlite3.connect(":memory:")
    peer.execute("create table t (K, A TEXT)")
    peer.executemany("insert into t values (?, ?)", [(k, str(v)) for k, v in enumerate(values)])
    for call in ("ABS(A)", "ROUND(A)", "MOD(A, 7)", "A + 0", "ROUND(A, 2)"):
        ours = [r[0] for r in cur.execute("select %s from t order by K" % call)]
        theirs = [r[0] for r in peer.execute("select %s from t order by K" % call)]
        assert ours == theirs and all(isinstance(v, (int, float)) for v in ours), call
    assert [r[0] for r in cur.execute("select ROUND(A) from t order by K")] == [-2 ** 63, 12345678901234567890.0, 7]
    assert [r[0] for r in cur.execute("select MIN(A, 1) from t order by K")] == [float(-2 ** 63), 1.0, 1.0]
    assert [r[0] for r in cur.execute("select STR(A, 20) from t order by K")] == \
        [str(v).rjust(20) for v in values]
    c.close()


# A number type written without a width: the dialect's double where it has one (it keeps the
# fractions), else refused (N(20, 0) would read 3.14159 back as 3).
WIDTHLESS_NUMBERS = [("VisualFoxPro", "B", 8), ("dBaseVII", "O", 8), ("dBaseIV", None, None),
                     ("dBaseIII", None, None), ("FoxPro2", None, None), ("Clipper", None, None)]


@pytest.mark.parametrize("dialect,letter,width", WIDTHLESS_NUMBERS)
def test_a_number_type_without_a_width_keeps_fractions_or_is_refused(tmp_path, dialect, letter, width):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    if letter is None:
        for column in ("x float", "x numeric", "x number", "k numeric(3), x numeric"):
            with pytest.raises(zibex.OperationalError, match='field "x" of type (?i:(float|numeric|number)) needs its '
                                                            'width and decimals'):
                cur.execute("create table t (%s)" % column)
        assert not list(tmp_path.iterdir())
        cur.execute("create table t (k numeric(3))")
        with pytest.raises(zibex.OperationalError, match='field "x" of type numeric needs its width'):
            cur.execute("alter table t add x numeric")
        # A width given, or written as 20 digits of whole numbers, stays as it is.
        cur.execute("create table w (x numeric(20), y numeric(8, 2))")
        assert [f[1:] for f in field_layout(next(tmp_path.glob("[wW].*")))] == [("N", 20, 0), ("N", 8, 2)]
        c.close()
        return
    cur.execute("create table t (x float, y numeric, z number)")
    cur.execute("insert into t values (3.14159, 2.5, -0.125)")
    assert cur.execute("select x, y, z from t").fetchall() == [(3.14159, 2.5, -0.125)]
    c.close()
    table = next(tmp_path.glob("[tT].*"))
    assert [f[1:] for f in field_layout(table) if f[0] != "_NullFlags"] == [(letter, width, 0)] * 3
    if dialect == "VisualFoxPro":  # dbfread reads no dBase VII header
        records = dbfread.DBF(str(table), load=True, ignore_missing_memofile=True).records
        assert [(r["X"], r["Y"], r["Z"]) for r in records] == [(3.14159, 2.5, -0.125)]


CTAS_QUERY = ("select a, b, a * 2 as i, b || '!' as tx, count(*) as n, 1.5 as f, avg(c) as av, "
              "1.0 / 3 as third from s group by a order by a")


@pytest.mark.parametrize("dialect,integer,double", [
    ("dBaseIII", ("N", 20, 0), ("N", 20, 1)), ("Clipper", ("N", 20, 0), ("N", 20, 1)),
    ("FoxPro2", ("N", 20, 0), ("N", 20, 1)), ("HiPerSix", ("N", 20, 0), ("N", 20, 1)),
    ("dBaseIV", ("N", 20, 0), ("N", 20, 1)), ("dBaseVII", ("I", 4, 0), ("N", 20, 1)),
])
def test_create_table_as_select_maps_types_the_dialect_lacks(tmp_path, dialect, integer, double):
    import sqlite3
    rows = [(1, "abc", 1.25), (22, "hello", 2.5), (22, "hé", 3.75), (3, None, None)]
    reference = sqlite3.connect(":memory:")
    reference.execute("create table s (a INTEGER, b TEXT, c REAL)")
    reference.executemany("insert into s values (?, ?, ?)", rows)
    expected = reference.execute(CTAS_QUERY).fetchall()
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table s (a NUMERIC(5), b CHAR(7), c NUMERIC(8,2))")
    cur.executemany("insert into s values (?, ?, ?)", rows)
    cur.execute("create table t as " + CTAS_QUERY)
    assert cur.execute("select * from t order by a").fetchall() == expected
    c.close()
    layout = {name.lower(): (letter, length, decimals) for name, letter, length, decimals in
              field_layout(tmp_path / "t.DBF")}
    assert layout["i"] == integer and layout["n"] == integer
    # Text as wide as its longest value (UTF-8 bytes here: "hé!" is 4).
    assert layout["tx"] == ("C", 6, 0)
    assert layout["f"] == double
    assert layout["av"] == ("N", 20, 3) and layout["third"] == ("N", 20, 16)
    if dialect != "dBaseVII":  # dbfread reads blank text as ""
        assert [tuple(r.values()) for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [
            tuple("" if v is None and i in (1, 3) else v for i, v in enumerate(row)) for row in expected]


LITERAL = object()
# (dialect, field, DEFAULT literal, the value INSERT is given for it: LITERAL for the literal itself
# in the statement; a whole number beyond 64 bits keeps its digits as a Python int does).
DEFAULT_VALUES = [
    ("FoxPro2", "CHAR(5)", "2147483647", LITERAL),
    ("FoxPro2", "CHAR(5)", "12345", LITERAL),
    ("FoxPro2", "CHAR(5)", "'12345'", LITERAL),
    ("FoxPro2", "CHAR(5)", "TRUE", LITERAL),
    ("FoxPro2", "CHAR(30)", "123456789012345678901234", 123456789012345678901234),
    ("FoxPro2", "MEMO", "7", LITERAL),
    ("FoxPro2", "NUMERIC(10,2)", "1e-20", LITERAL),
    ("FoxPro2", "NUMERIC(10,2)", "-2.5E+2", LITERAL),
    ("FoxPro2", "NUMERIC(10,2)", "'inf'", LITERAL),
    ("FoxPro2", "NUMERIC(10,2)", "''", LITERAL),
    ("FoxPro2", "NUMERIC(20,0)", "12345678901234567890", 12345678901234567890),
    ("FoxPro2", "NUMERIC(20,0)", "-1234567890123456789012", LITERAL),
    ("FoxPro2", "DATE", "2460341", LITERAL),
    ("FoxPro2", "DATE", "20240131", LITERAL),
    ("FoxPro2", "LOGICAL", "2", LITERAL),
    ("VisualFoxPro", "INTEGER", "''", LITERAL),
    ("VisualFoxPro", "CURRENCY", "''", LITERAL),
    ("VisualFoxPro", "BINARY", "''", LITERAL),
    ("VisualFoxPro", "DOUBLE", "''", LITERAL),
    ("VisualFoxPro", "DOUBLE", "1e-20", LITERAL),
    ("VisualFoxPro", "DOUBLE", "'inf'", LITERAL),
    ("VisualFoxPro", "DOUBLE", "12345678901234567890123", LITERAL),
    ("VisualFoxPro", "INTEGER", "2.5", LITERAL),
    ("VisualFoxPro", "CURRENCY", "1e-20", LITERAL),
    ("VisualFoxPro", "VARCHAR(5)", "12", LITERAL),
    ("dBaseVII", "DOUBLE", "12345678901234567890", 12345678901234567890),
    ("dBaseVII", "INTEGER", "''", LITERAL),
    ("dBaseVII", "BINARY", "1", LITERAL),
]


@pytest.mark.parametrize("dialect, field, literal, given", DEFAULT_VALUES)
def test_a_default_is_written_as_insert_writes_it(tmp_path, dialect, field, literal, given):
    """ALTER TABLE ADD ... DEFAULT writes into every record what INSERT writes for the same value,
    and refuses what INSERT refuses (a number for a character field, text that is no number for a
    number field), leaving the table as it was."""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table i (id NUMERIC(3), x %s)" % field)
    try:
        if given is LITERAL:
            cur.execute("insert into i values (1, %s)" % literal)
        else:
            cur.execute("insert into i values (1, ?)", (given,))
        inserted = cur.execute("select x from i").fetchall()
    except zibex.DataError:
        inserted = None
    cur.execute("create table t (id NUMERIC(3))")
    cur.executemany("insert into t values (?)", [(1,), (2,)])
    before = (tmp_path / "t.DBF").read_bytes()
    if inserted is None:
        with pytest.raises(zibex.DataError, match=r'(?i)DEFAULT value .* into the field "x" of the table .*t\.DBF'):
            cur.execute("alter table t add x %s DEFAULT %s" % (field, literal))
        c.close()
        assert (tmp_path / "t.DBF").read_bytes() == before
        return
    cur.execute("alter table t add x %s DEFAULT %s" % (field, literal))
    assert cur.execute("select x from t").fetchall() == inserted * 2
    c.close()


@pytest.mark.parametrize("dialect", ["dBaseIII", "dBaseIV", "FoxPro2", "VisualFoxPro", "dBaseVII", "Clipper"])
def test_alter_table_add_fills_the_default_into_existing_records(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (ID NUMERIC(5), M MEMO)")
    cur.executemany("insert into t values (?, ?)", [(1, "one"), (2, None)])
    added = [  # (definition, value each existing record gets)
        ("C CHAR(4) DEFAULT 'a b'", "a b"),
        ("N NUMERIC(6,2) DEFAULT -1.5", -1.5),
        ("K NUMERIC(3) DEFAULT 7", 7),
        ("D DATE DEFAULT '2024-01-02'", datetime.date(2024, 1, 2)),
        ("L LOGICAL DEFAULT TRUE", True),
        ("M2 MEMO DEFAULT 'memo text'", "memo text"),
        ("E CHAR(2) DEFAULT NULL", None),
    ]
    for definition, _ in added:
        cur.execute("alter table t add " + definition)
    cur.execute("insert into t (ID) values (3)")  # a new record takes no default
    fills = tuple(value for _, value in added)
    expected = [(1, "one") + fills, (2, None) + fills, (3, None) + (None,) * len(added)]
    assert cur.execute("select * from t order by ID").fetchall() == expected
    refused = [  # (statement, error): the table stays as it was
        ("alter table t add X CHAR(3) DEFAULT upper('a')", "DEFAULT of ALTER TABLE takes"),
        ("alter table t add X CHAR(3) DEFAULT", "DEFAULT of ALTER TABLE takes"),
        ("alter table t alter C CHAR(5) DEFAULT 'x'", "DEFAULT of ALTER TABLE takes"),
        ("alter table t add X NUMERIC(2) DEFAULT 1000", 'DEFAULT value 1000 into the field "X"'),
        ("alter table t add X DATE DEFAULT 'nope'", "DEFAULT value 'nope' into the field \"X\""),
    ]
    for sql, message in refused:
        with pytest.raises(zibex.Error, match=message):
            cur.execute(sql)
        assert cur.execute("select * from t order by ID").fetchall() == expected
    c.close()
    if dialect in ("dBaseIII", "FoxPro2"):
        assert [tuple(r.values()) for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [
            tuple("" if v is None and i in (2, 8) else v for i, v in enumerate(row)) for row in expected]
    if dialect == "VisualFoxPro":  # the null flags as the dbf package reads them
        table = dbf.Table(str(tmp_path / "t.DBF"))
        with table.open(mode=dbf.READ_ONLY):
            got = [(r.id, None if r.c is dbf.Null else r.c.rstrip(), None if r.n is dbf.Null else r.n,
                    None if r.m2 is dbf.Null else r.m2) for r in table]
        assert got == [(row[0], row[2], row[3], row[7]) for row in expected]


def test_a_text_of_several_statements_is_refused(tmp_path):
    c = connect(tmp_path, "dBaseIII")
    cur = c.cursor()
    cur.execute("create table t (A NUMERIC(3))")
    cur.execute("insert into t values (1)")
    for sql in ["select count(*) from t; select 5", "select count(*) from t; DROP TABLE t",
                "insert into t values (2); insert into t values (3)", "select 1; /* c */ select 2 -- x"]:
        with pytest.raises(zibex.ProgrammingError, match="one statement at a time"):
            cur.execute(sql)
    assert cur.execute("select A from t").fetchall() == [(1,)]
    for sql in ["select count(*) from t;", "select count(*) from t; -- done", "select count(*) from t /* x */ ;;"]:
        assert cur.execute(sql).fetchall() == [(1,)]
    c.close()


def test_visual_foxpro_date_times_keep_their_milliseconds(tmp_path):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, t DATETIME)")
    stamps = [datetime.datetime(2024, 12, 31, 23, 59, 59, 600000), datetime.datetime(2000, 2, 29, 0, 0, 0, 1000),
              datetime.datetime(1999, 1, 1, 12, 30, 15)]
    for i, stamp in enumerate(stamps):
        cur.execute("insert into t values (?, ?)", (i, stamp))
    assert [t for t, in cur.execute("select t from t order by id").fetchall()] == stamps
    assert cur.execute("select id from t where t = ?", (stamps[2],)).fetchall() == [(2,)]
    c.close()
    # As stored: day number and milliseconds.
    data = (tmp_path / "t.DBF").read_bytes()
    header = int.from_bytes(data[8:10], "little")
    size = int.from_bytes(data[10:12], "little")
    assert int.from_bytes(data[header + 1 + 4 + 4:header + 1 + 4 + 8], "little") == 86399600


@pytest.mark.parametrize("dialect,columns", [("VisualFoxPro", "id INTEGER, t DATETIME"),
                                             ("dBaseVII", "id NUMERIC(5), t TIMESTAMP")])
@pytest.mark.parametrize("indexed", [False, True])
def test_fractional_date_times_are_found_by_parameters(tmp_path, dialect, columns, indexed):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (%s)" % columns)
    if indexed:
        cur.execute("create index byt on t (t)")
    stamps = [datetime.datetime(2024, 12, 31, 23, 59, 59, 600000), datetime.datetime(2000, 2, 29, 0, 0, 0, 1000),
              datetime.datetime(1999, 1, 1, 12, 30, 15), datetime.datetime(1850, 6, 1, 6, 0, 0, 250000)]
    cur.executemany("insert into t values (?, ?)", list(enumerate(stamps)))
    assert [t for t, in cur.execute("select t from t order by id").fetchall()] == stamps
    for i, stamp in enumerate(stamps):
        assert cur.execute("select id from t where t = ?", (stamp,)).fetchall() == [(i,)], stamp
        # A parameter keeps its microseconds past the millisecond, which the field does not: it is
        # no value the field holds, and lies between two of them.
        finer = stamp + datetime.timedelta(microseconds=999)
        assert cur.execute("select id from t where t = ?", (finer,)).fetchall() == [], stamp
        assert cur.execute("select id from t where t < ? and t > ?", (finer, stamp - datetime.timedelta(
            milliseconds=1))).fetchall() == [(i,)], stamp
        later = stamp + datetime.timedelta(milliseconds=1)
        assert cur.execute("select id from t where t = ?", (later,)).fetchall() == []
        assert sorted(cur.execute("select id from t where t < ?", (later,)).fetchall()) == sorted(
            (j,) for j, s in enumerate(stamps) if s < later)
        assert sorted(cur.execute("select id from t where t > ?", (stamp,)).fetchall()) == sorted(
            (j,) for j, s in enumerate(stamps) if s > stamp)
    c.close()


def test_visual_foxpro_fields_left_out_read_as_their_blank_value_and_are_keyed_so(tmp_path):
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (NAME CHAR(5), K NUMERIC(5) NOT NULL, F NUMERIC(6,2) NOT NULL, I INTEGER NOT NULL, "
                "Y CURRENCY NOT NULL, B DOUBLE NOT NULL, D DATE NOT NULL)")
    cur.execute("create index byk on t (K)")
    cur.execute("create index byi on t (I)")
    cur.execute("insert into t (NAME) values ('a')")
    cur.execute("insert into t values ('b', 1, 1.5, 2, 3, 4.5, ?)", (datetime.date(2024, 1, 2),))
    assert cur.execute("select NAME, K, F, I, Y, B, D from t order by NAME").fetchall() == [
        ("a", 0, 0.0, 0, 0.0, 0.0, None), ("b", 1, 1.5, 2, 3.0, 4.5, datetime.date(2024, 1, 2))]
    assert cur.execute("select NAME from t where K = 0").fetchall() == [("a",)]
    assert cur.execute("select NAME from t where I = 0").fetchall() == [("a",)]
    assert cur.execute("select NAME from t where D is null").fetchall() == [("a",)]
    # A table made from the rows: the blank date is NULL, not 1899-12-30.
    cur.execute("create table u as select NAME, D from t")
    assert cur.execute("select NAME, D from u order by NAME").fetchall() == [
        ("a", None), ("b", datetime.date(2024, 1, 2))]
    c.close()


def test_visual_foxpro_memos_that_may_not_hold_null_take_the_empty_value(tmp_path):
    """A MEMO, GENERAL or BLOB field declared NOT NULL given None (or left out) stores the empty value,
    as a character field stores blanks and a number 0: it reads '' or b'', never NULL; the same fields
    with a NULL flag read NULL."""
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (ID INTEGER NOT NULL, M MEMO NOT NULL, G GENERAL NOT NULL, W BLOB NOT NULL, "
                "C CHAR(3) NOT NULL, MN MEMO, GN GENERAL, WN BLOB)")
    cur.execute("insert into t values (1, ?, ?, ?, ?, ?, ?, ?)", [None] * 7)
    cur.execute("insert into t (ID) values (2)")
    cur.execute("insert into t values (3, 'x', x'01', x'02', 'c', 'y', x'03', x'04')")
    cur.execute("update t set M = NULL, G = NULL, W = NULL, C = NULL, MN = NULL, GN = NULL, WN = NULL where ID = 3")
    rows = cur.execute("select ID, M, G, W, C, MN, GN, WN, M is null, W is null from t order by ID").fetchall()
    assert [(r[0], r[1], bytes(r[2]), bytes(r[3]), r[4]) + tuple(r[5:]) for r in rows] == \
        [(i, "", b"", b"", "", None, None, None, 0, 0) for i in (1, 2, 3)]
    c.close()


# Every memo kind of each dialect: (dialect, declaration, whether it holds bytes).
MEMO_KINDS = [(d, "MEMO", False) for d in ["dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro",
                                             "Clipper", "HiPerSix", "Codebase"]] + \
    [(d, k, True) for d in ["dBaseIV", "dBaseV", "dBaseVII"] for k in ("GENERAL", "BINARY")] + \
    [("VisualFoxPro", k, True) for k in ("GENERAL", "BLOB", "GENERAL NOT NULL", "BLOB NOT NULL")] + \
    [("VisualFoxPro", "MEMO NOT NULL", False)]


@pytest.mark.parametrize("dialect, kind, binary", MEMO_KINDS)
def test_an_empty_memo_reads_empty_on_every_road(tmp_path, dialect, kind, binary):
    """'' and b'' read back as written, never NULL, whichever statement wrote them: INSERT,
    executemany, UPDATE of a NULL memo and of one holding a value, INSERT ... SELECT, ALTER TABLE
    ADD with DEFAULT '', and the rewrites of PACK and ALTER TABLE after them."""
    empty = b"" if binary else ""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), m %s)" % kind)
    cur.execute("insert into t values (1, ?)", (empty,))
    cur.executemany("insert into t values (?, ?)", [(2, empty), (3, None), (4, b"x" if binary else "x")])
    cur.execute("update t set m = ? where id in (3, 4)", (empty,))
    cur.execute("insert into t select id + 10, m from t")
    cur.execute("insert into t values (99, NULL)")
    cur.execute("alter table t add d %s DEFAULT ''" % kind)
    ids = [1, 2, 3, 4, 11, 12, 13, 14]
    expected = [(i, empty, empty, 0) for i in ids]
    null = (empty, empty, 0) if "NOT NULL" in kind else (None, empty, 1)
    expected.append((99,) + null)

    def rows():
        got = cur.execute("select id, m, d, m is null from t order by id").fetchall()
        return [(i, bytes(m) if binary and m is not None else m, bytes(d) if binary else d, n) for i, m, d, n in got]

    assert rows() == expected
    cur.execute("pack t")
    cur.execute("alter table t add n NUMERIC(2)")
    assert rows() == expected
    c.close()


# Field kinds ALTER TABLE ... ADD takes without DEFAULT (each dialect the ones it has).
ADDED_KINDS = ["CHAR(4)", "NUMERIC(5,1)", "FLOAT(8,2)", "DATE", "LOGICAL", "MEMO", "GENERAL", "BINARY", "INT",
               "DOUBLE", "TIMESTAMP", "DATETIME", "AUTOINC", "VARCHAR(5)", "VARBINARY(5)", "BLOB", "CURRENCY"]


@pytest.mark.parametrize("dialect", ["dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro",
                                     "Clipper", "HiPerSix", "Codebase"])
def test_a_field_added_without_default_reads_as_an_insert_without_it(tmp_path, dialect):
    """Every existing record reads what a record INSERT makes without the field reads (never zero
    bytes read as damaged data or as NUL characters), and a copy of the table copies that."""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    tried = 0
    for n, kind in enumerate(k + nullity for k in ADDED_KINDS for nullity in ("", " NOT NULL")):
        try:
            cur.execute("create table u%d (id NUMERIC(3), x %s)" % (n, kind))
        except zibex.Error:
            continue  # a kind the dialect has not
        tried += 1
        cur.executemany("insert into u%d (id) values (?)" % n, [(1,), (2,)])
        cur.execute("create table t%d (id NUMERIC(3))" % n)
        cur.executemany("insert into t%d values (?)" % n, [(1,), (2,)])
        cur.execute("alter table t%d add x %s" % (n, kind))
        def rows(table):
            got = cur.execute("select id, x, x is null from %s%d order by id" % (table, n)).fetchall()
            return [tuple(bytes(v) if isinstance(v, zibex.binary) else v for v in row) for row in got]
        inserted = rows("u")
        assert rows("t") == inserted, kind
        cur.execute("create table c%d as select * from t%d" % (n, n))
        assert rows("c") == inserted, kind
    assert tried >= 5
    c.close()


@pytest.mark.parametrize("column", ["DOUBLE", "FLOAT(10,2)"])
def test_a_tagged_number_field_of_dbase_vii_becomes_a_double_with_its_tag(tmp_path, column):
    # CREATE INDEX keys doubles and floats in an MDX: ALTER COLUMN makes the tag again over them.
    c = connect(tmp_path, "dBaseVII")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), n NUMERIC(8,2))")
    values = [(i * 37) % 50 - 20.5 for i in range(30)]
    cur.executemany("insert into t values (?, ?)", list(enumerate(values)))
    cur.execute("create index n on t (n)")
    cur.execute("alter table t alter column n %s" % column)
    for probe in (values[3], -20.5, 0.0):
        for op, holds in (("=", lambda v: v == probe), ("<", lambda v: v < probe)):
            got = [r[0] for r in cur.execute("select id from t where n %s ? order by id" % op, (probe,))]
            assert got == [i for i, v in enumerate(values) if holds(v)], (op, probe)
    c.close()


def test_visual_foxpro_memos_added_without_null_read_empty(tmp_path):
    """A MEMO, GENERAL or BLOB field that ALTER TABLE adds NOT NULL holds the empty value in every
    existing record, as one that INSERT leaves out; added with a NULL flag it reads NULL."""
    c = connect(tmp_path, "VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER)")
    cur.executemany("insert into t values (?)", [(1,), (2,)])
    for name, kind in [("m", "MEMO"), ("g", "GENERAL"), ("w", "BLOB")]:
        cur.execute("alter table t add %s %s NOT NULL" % (name, kind))
        cur.execute("alter table t add %sn %s" % (name, kind))
    got = cur.execute("select m, g, w, mn, gn, wn, m is null, w is null from t order by id").fetchall()
    assert [(m, bytes(g), bytes(w)) + tuple(rest) for m, g, w, *rest in got] == \
        [("", b"", b"", None, None, None, 0, 0)] * 2
    c.close()


@pytest.mark.parametrize("dialect", ["dBaseIV", "VisualFoxPro"])
def test_a_table_made_from_a_column_of_mixed_values(tmp_path, dialect):
    # An expression column of text and numbers is a text column: a number goes in as its text.
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (ID NUMERIC(3))")
    cur.executemany("insert into t values (?)", [(1,), (2,), (3,)])
    cur.execute("create table m as select ID, case when ID = 1 then 'a' else ID + 10 end as T from t")
    assert cur.execute("select T from m order by ID").fetchall() == [("a",), ("12",), ("13",)]
    c.close()


DIALECTS = ["dBaseIII", "dBaseIV", "dBaseV", "dBaseVII", "FoxPro2", "VisualFoxPro", "Clipper", "HiPerSix", "Codebase"]
BINARY_FIELDS = {"VisualFoxPro": ("W", 4, 0), **{d: ("B", 10, 0) for d in ["dBaseIV", "dBaseV", "dBaseVII"]}}
MEMO_FIELDS = {"VisualFoxPro": ("M", 4, 0)}

# (query of a column x whose values differ in kind, what every dialect makes of it, the dialects
# that differ): the field (letter, length, decimals), or the text of the DataError refusing it.
MIXED_COLUMNS = [
    # Integers and reals: the dialect's double, else N(20) with the decimals the values need.
    ("select 1 as x union all select 2.5 union all select -7", ("N", 20, 1), {"VisualFoxPro": ("B", 8, 0)}),
    # The widest integer leaves the decimals their room; 0.1 + 0.2 keeps its 15 digits in three.
    ("select 1000000000000000 as x union all select 0.1 + 0.2 union all select 0.125", ("N", 20, 3),
     {"VisualFoxPro": ("B", 8, 0)}),
    ("select 1 as x union all select 1e300", "wider than the 20 digits", {"VisualFoxPro": ("B", 8, 0)}),
    # Integers a 4-byte I field does not hold.
    ("select 1 as x union all select -2147483648 union all select 3000000000", ("N", 20, 0), {}),
    # Numbers among text: text as wide as the longest value, each number as a text that reads
    # back as the number; a varying field where the dialect has one.
    ("select 1 as x union all select 'abc' union all select 2.25", ("C", 4, 0), {"VisualFoxPro": ("V", 254, 0)}),
    ("select 'abc' as x union all select 12 union all select 0.1 + 0.2", ("C", 19, 0),
     {"VisualFoxPro": ("V", 254, 0)}),
    # A text beyond 254 bytes: a memo.
    ("select 2.5 as x union all select printf('%300s', 'z')", ("M", 10, 0), MEMO_FIELDS),
    ("select 'a' as x union all select printf('%300s', 'z')", ("M", 10, 0), MEMO_FIELDS),
    # Binary values: the dialect's binary field, never beside numbers or text.
    ("select x'00ff1a41' as x union all select x'41' union all select null", "has no field type for them",
     BINARY_FIELDS),
    ("select x'0102' as x union all select 1", "mixes binary values with numbers or text", {}),
    ("select 'a' as x union all select x'0102'", "mixes binary values with numbers or text", {}),
    # Decimals an N(20) field cannot keep: beside the widest integer, beyond 18, or beside an
    # integer that a field with decimals (read as a double) does not keep.
    ("select 9223372036854775807 as x union all select 2.5", "holds the value 2.5, whose decimals", {}),
    ("select 1 as x union all select 1e-20", "holds the value 1E-20, whose decimals",
     {"VisualFoxPro": ("B", 8, 0)}),
    ("select 9007199254740993 as x union all select 0.5", "holds the integer 9007199254740993 beside", {}),
]

# The fields dbfread reads in each dialect: dBase IV and V memos have blocks of 1024 bytes
# (dbfread takes 512), Clipper memo blocks a header dbfread does not read, HiPer-Six memos are
# .SMT files, dBase VII headers are its own.
DBFREAD_FIELDS = {"dBaseIII": "NCM", "FoxPro2": "NCM", "Clipper": "NC", "Codebase": "NCM",
                  "dBaseIV": "NC", "dBaseV": "NC", "HiPerSix": "NC", "VisualFoxPro": "NBM"}


@pytest.mark.parametrize("dialect", DIALECTS)
def test_a_memo_holding_1a_is_stored_whole_or_refused(tmp_path, dialect):
    # A dBase III memo ends at its first 1A byte (as dbfread reads it): a value holding one would read
    # back cut there, so it is refused naming the field and the record, and nothing is written.
    # Every other dialect keeps the length of a memo and stores the value whole.
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (N NUMERIC(3), M MEMO)")
    cur.execute("insert into t values (1, 'plain')")
    files = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    statements = [("insert into t values (2, ?)", "before\x1aafter", 2), ("update t set M = ? where N = 1", "\x1a", 1),
                  ("insert into t values (3, ?)", b"bytes\x1a", 2)]
    for sql, value, record in statements:
        if dialect == "dBaseIII":
            with pytest.raises(zibex.DataError, match='Field "M" of record %d .*0x1A' % record):
                cur.execute(sql, (value,))
            assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == files
        else:
            cur.execute(sql, (value,))
    stored = cur.execute("select N, M from t order by N").fetchall()
    c.close()
    if dialect == "dBaseIII":
        assert stored == [(1, "plain")]
        assert [(r["N"], r["M"]) for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [(1, "plain")]
        return
    assert stored == [(1, "\x1a"), (2, "before\x1aafter"), (3, "bytes\x1a")]
    if "M" in DBFREAD_FIELDS.get(dialect, ""):
        assert sorted((r["N"], r["M"]) for r in dbfread.DBF(str(tmp_path / "t.DBF"))) == stored


def test_a_memo_holding_1a_is_refused_in_another_programs_dbase_iii_table(tmp_path):
    # The runtime's 0x83 table, opened without a dialect named.
    import shutil
    from dbf_samples import SAMPLES
    folder = tmp_path / "dbase3_dbt"
    shutil.copytree(os.path.join(SAMPLES, "dbase3_dbt"), folder)
    c = zibex.connect("Database=%s" % folder)
    cur = c.cursor()
    with pytest.raises(zibex.DataError, match='Field "TEXT" of record 1 .*0x1A'):
        cur.execute("update journal set TEXT = 'a\x1ab' where ENTRY = 3")
    assert cur.execute("select TEXT from journal where ENTRY = 3").fetchone() == ("line 1\r\nline 1\r\n",)
    c.close()


def same_value(got, want):
    """A value of the new table is the one SQLite computed: a number in a text field as a text
    that reads back as it, a real to its 15 significant digits at least."""
    if want is None or isinstance(want, str):
        return got == want
    if isinstance(want, bytes):
        return got is not None and bytes(got) == want
    if isinstance(got, str):
        return type(want)(got) == want
    return got == want if isinstance(want, int) else got == pytest.approx(want, rel=1e-15)


@pytest.mark.parametrize("query, outcome, own", MIXED_COLUMNS)
def test_a_table_made_from_values_of_several_kinds_keeps_each(tmp_path, query, outcome, own):
    # The column's type comes from all its values, not the first one's: every value reads back
    # as Python's sqlite3 computes it, or the statement is refused and makes no file.
    import sqlite3
    expected = sqlite3.connect(":memory:").execute(query).fetchall()
    wrong = []
    for dialect in DIALECTS:
        want = own.get(dialect, outcome)
        folder = tmp_path / dialect
        folder.mkdir()
        c = connect(folder, dialect)
        try:
            cur = c.cursor()
            cur.execute("create table u as " + query)
            got = cur.execute("select x from u").fetchall()
        except zibex.Error as e:
            refused = isinstance(e, zibex.DataError) and isinstance(want, str) and want in str(e)
            if not refused or list(folder.iterdir()):
                wrong.append((dialect, "%s: %s" % (type(e).__name__, e)))
            continue
        finally:
            c.close()
        layout = field_layout(folder / "u.DBF")[0][1:]
        if isinstance(want, str) or layout != want or len(got) != len(expected) or not all(
                same_value(g[0], e[0]) for g, e in zip(got, expected)):
            wrong.append((dialect, layout, got))
        elif layout[0] in DBFREAD_FIELDS.get(dialect, ""):
            read = [tuple(r.values())[0] for r in dbfread.DBF(str(folder / "u.DBF"), ignore_missing_memofile=True)]
            if len(read) != len(expected) or not all(same_value(g, e[0]) for g, e in zip(read, expected)):
                wrong.append((dialect, "dbfread", read))
    assert wrong == [], expected


# CREATE TABLE ... AS SELECT of a table's own fields: the copy holds what its SELECT returns, in a
# field of the source's type (binary fields, and a counter's values, in the dialect's binary and
# integer fields). (declared type, values); None is among each type's values.
DECLARED_EVERYWHERE = [
    ("CHAR(10)", ["abc", "x y z"]),
    ("NUMERIC(8,3)", [1.5, -7.125, 1234.678]),
    ("NUMERIC(20,0)", [12345678901234567, -5]),
    ("DATE", [datetime.date(2020, 1, 2), datetime.date(1, 1, 1)]),
    ("LOGICAL", [True, False]),
    ("MEMO", ["long text " * 40, "x"]),
]
DOUBLES = [1.5, 2.25, 0.125, -7.75, 1e25, 1e-20, 0.30000000000000004]
BLOBS = [b"\x00\x01\x1a\xff", b"z"]
DECLARED_IN = {
    "dBaseIV": [("FLOAT(12,4)", [1.25, -3.5]), ("BINARY", BLOBS), ("GENERAL", BLOBS)],
    "dBaseVII": [("FLOAT(12,4)", [1.25, -3.5]), ("DOUBLE", DOUBLES), ("FLOAT", DOUBLES), ("BINARY", BLOBS),
                 ("GENERAL", BLOBS), ("INTEGER", [1, -2147483647, 2147483647]),
                 ("TIMESTAMP", [datetime.datetime(2020, 1, 2, 3, 4, 5, 123000)]), ("AUTOINC", None)],
    "VisualFoxPro": [("FLOAT(12,4)", [1.25, -3.5]), ("DOUBLE", DOUBLES), ("BINARY", DOUBLES), ("FLOAT", DOUBLES),
                     ("BLOB", BLOBS), ("GENERAL", BLOBS), ("VARBINARY(10)", BLOBS), ("VARCHAR(10)", ["abc", "é"]),
                     ("INTEGER", [1, -2147483647, 2147483647]), ("CURRENCY", [1.2345, -92233720368.5477]),
                     ("DATETIME", [datetime.datetime(2020, 1, 2, 3, 4, 5, 123000)]), ("AUTOINC", None)],
    "Clipper": [("CHAR(300)", ["a" * 299 + "z", "b"])],
    "HiPerSix": [("CHAR(300)", ["a" * 299 + "z", "b"])],
}
DECLARED_IN["dBaseV"] = DECLARED_IN["dBaseIV"]
# The copy's field where it is not the source's: (dialect, declared type) -> (letter, length, decimals).
COPIED_AS = {**{(d, "FLOAT(12,4)"): ("N", 12, 4) for d in ["dBaseIV", "dBaseV", "dBaseVII", "VisualFoxPro"]},
             ("dBaseIV", "GENERAL"): ("B", 10, 0), ("dBaseV", "GENERAL"): ("B", 10, 0),
             ("dBaseVII", "GENERAL"): ("B", 10, 0), ("dBaseVII", "AUTOINC"): ("I", 4, 0),
             ("VisualFoxPro", "GENERAL"): ("W", 4, 0), ("VisualFoxPro", "VARBINARY(10)"): ("W", 4, 0)}
# The fields dbfread reads right in each dialect (dBase IV and V memos have blocks of 1024 bytes,
# Clipper's a header dbfread does not read, HiPer-Six keeps them in .SMT files; dBase VII headers
# are their own).
DBFREAD_READS = {"dBaseIII": "CNDLM", "Clipper": "CNDL", "FoxPro2": "CNDLM", "Codebase": "CNDLM",
                 "HiPerSix": "CNDL", "dBaseIV": "CNDLF", "dBaseV": "CNDLF", "VisualFoxPro": "CNDLMBIYTV"}
DECLARED = [(d, t, v) for d in DIALECTS for t, v in DECLARED_EVERYWHERE + DECLARED_IN.get(d, [])]


@pytest.mark.parametrize("dialect, declared, values", DECLARED, ids=["%s-%s" % c[:2] for c in DECLARED])
def test_a_copy_of_a_field_holds_its_values(tmp_path, dialect, declared, values):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table s (k NUMERIC(3), v %s)" % declared)
    if values is None:  # a counter
        cur.executemany("insert into s (k) values (?)", [(k,) for k in range(3)])
        values = [1, 2, 3]
    else:
        cur.executemany("insert into s values (?, ?)", list(enumerate(values + [None])))
        values = values + [None]
    source = cur.execute("select k, v from s order by k").fetchall()
    assert [v for _, v in source] == values
    cur.execute("create table c as select k, v from s")
    assert cur.execute("select k, v from c order by k").fetchall() == source
    c.close()
    field = field_layout(tmp_path / "s.DBF")[1][1:]
    copied = field_layout(tmp_path / "c.DBF")[1][1:]
    assert copied == COPIED_AS.get((dialect, declared), field)
    if copied[0] in DBFREAD_READS.get(dialect, ""):
        def other_reader(name):
            return [tuple(r.values())[:2] for r in dbfread.DBF(str(tmp_path / name), encoding="utf-8",
                                                                           ignore_missing_memofile=True)]
        assert other_reader("c.DBF") == other_reader("s.DBF")


# (dialect, column definitions, text of the error)
DEFINITIONS_REFUSED = [
    ("dBaseIII", "ABCDEFGHIJK CHAR(5)", "longer than 10"),
    ("VisualFoxPro", "ABCDEFGHIJK CHAR(5)", "longer than 10"),
    ("dBaseVII", "A" * 32 + " CHAR(5)", "longer than 31"),
    ("dBaseIII", "A CHAR(5), a NUMERIC(3)", 'Duplicate field name "a"'),
    ("FoxPro2", "A CHAR(5), B CHAR(3), A CHAR(1)", 'Duplicate field name "A"'),
    ("dBaseIII", "N NUMERIC(21)", "wrong size 21"),
    ("dBaseIV", "N FLOAT(25, 2)", "wrong size 25"),
    ("dBaseIII", "N NUMERIC(5, 5)", "5 decimals for a width of 5"),
    ("VisualFoxPro", "N NUMERIC(4, 6)", "6 decimals for a width of 4"),
    ("dBaseIII", "C CHAR(255)", "wrong size 255"),
    ("VisualFoxPro", "C CHAR(300)", "wrong size 300"),
    # Names of ASCII letters, digits and underscores, not starting with a digit.
    ("dBaseIV", '"my field" CHAR(5)', 'Field name "my field" holds characters other than ASCII'),
    ("VisualFoxPro", '"Größe" NUMERIC(5)', 'Field name "Größe" holds characters other than ASCII'),
    ("FoxPro2", '"1st" CHAR(5)', 'Field name "1st" .* starts with a digit'),
    # More fields than the dialect's programs open.
    ("dBaseIII", ", ".join("c%d CHAR(1)" % i for i in range(1, 130)), 'Field "c129" is beyond the 128 fields'),
    ("dBaseIV", ", ".join("c%d CHAR(1)" % i for i in range(1, 257)), 'Field "c256" is beyond the 255 fields'),
    ("VisualFoxPro", ", ".join("c%d CHAR(1)" % i for i in range(1, 257)), 'Field "c256" is beyond the 255 fields'),
    # Widths the fields cannot take: varying fields up to 254, and a width written as 0.
    ("VisualFoxPro", "V VARCHAR(255)", 'Field "V" of type "V" has a wrong size 255'),
    ("VisualFoxPro", "Q VARBINARY(255)", 'Field "Q" of type "Q" has a wrong size 255'),
    ("VisualFoxPro", "ID INTEGER, PIC PICTURE", r'Field "PIC" of type "P" \(picture\) is not supported'),
    ("dBaseIV", "C CHAR(0)", 'Field "C" of type "C" has a wrong size 0'),
    ("FoxPro2", "N NUMERIC(0)", 'Field "N" of type "N" has a wrong size 0'),
    ("VisualFoxPro", "C CHAR(0)", 'Field "C" of type "C" has a wrong size 0'),
    ("dBaseVII", "N NUMERIC(0)", 'Field "N" of type "N" has a wrong size 0'),
    # Widths and decimals written that are no number from 0 up, never taken for the default.
    ("VisualFoxPro", "C CHAR(-1)", 'Field "C" of type "C" has a wrong size -1 '),
    ("dBaseIV", "N NUMERIC(4294967297, 0)", 'Field "N" of type "N" has a wrong size 4294967297 '),
    ("FoxPro2", "N NUMERIC(8, 4294967298)", 'Field "N" has a wrong number of decimals 4294967298 '),
    ("dBaseVII", "N NUMERIC(5, -1)", 'Field "N" has a wrong number of decimals -1 '),
    ("dBaseIII", "N NUMERIC(5.5)", 'Field "N" of type "N" has a wrong size 5.5 '),
    ("Clipper", "C CHAR()", r'Field "C" of type "C" has a wrong size \(none\)'),
    ("VisualFoxPro", "V VARCHAR(-3)", 'Field "V" of type "V" has a wrong size -3 '),
    # A text field's decimal count holds a wide width's high byte: CHAR(5, 2) would be 517 wide.
    ("VisualFoxPro", "C CHAR(5, 2)", r'Field "C" of type "C" takes no decimals \(2\)'),
    ("dBaseIV", "C CHAR(5, 2)", r'Field "C" of type "C" takes no decimals \(2\)'),
    # A field of a fixed width takes no other (the table would not open again).
    ("VisualFoxPro", "D DATE(10)", 'Field "D" of type "D" has a wrong size 10 '),
    ("VisualFoxPro", "X DOUBLE(12, 3)", 'Field "X" of type "B" has a wrong size 12 '),
    ("VisualFoxPro", "K INTEGER, Y CURRENCY(4)", 'Field "Y" of type "Y" has a wrong size 4 '),
    ("dBaseVII", "L LOGICAL(3)", 'Field "L" of type "L" has a wrong size 3 '),
    ("dBaseVII", "A AUTOINC(8)", r'Field "A" of type "\+" has a wrong size 8 '),
    ("dBaseIII", "C CHAR(5), D DATE(10)", 'Field "D" of type "D" has a wrong size 10 '),
    ("VisualFoxPro", "M MEMO(3)", 'Field "M" of type "M" has a wrong size 3 '),
    ("VisualFoxPro", "W BLOB(10)", 'Field "W" of type "W" has a wrong size 10 '),
    ("dBaseIII", "M MEMO(20)", 'Field "M" of type "M" has a wrong size 20 '),
    ("dBaseIV", "B BINARY(3)", 'Field "B" of type "B" has a wrong size 3 '),
    # dBase IV and V have no double: O is dBase VII's, which their tables cannot index.
    ("dBaseIV", "X DOUBLE", r'The field "X" of type DOUBLE would be a double \(O\)'),
    ("dBaseV", "K CHAR(2), X DOUBLE, M MEMO", r'The field "X" of type DOUBLE would be a double \(O\)'),
]


@pytest.mark.parametrize("dialect, columns, message", DEFINITIONS_REFUSED)
def test_table_definitions_outside_the_dialect_are_refused(tmp_path, dialect, columns, message):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    with pytest.raises(zibex.Error, match=message):
        cur.execute("create table t (%s)" % columns)
    assert not any(p.name.lower().startswith("t.") for p in tmp_path.iterdir())
    cur.execute("create table t (ABCDEFGHIJ CHAR(254), N NUMERIC(20, 19))")
    c.close()
    if dialect != "dBaseVII":  # a layout dbfread does not read
        assert [f.name.upper() for f in dbfread.DBF(str(tmp_path / "t.DBF")).fields][:2] == ["ABCDEFGHIJ", "N"]


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseIV", "dBaseVII"])
@pytest.mark.parametrize("statement, message", [
    ("alter table t add b char(-1)", 'Field "b" of type "C" has a wrong size -1 '),
    ("alter table t add b numeric(4294967297)", 'Field "b" of type "N" has a wrong size 4294967297 '),
    ("alter table t alter column a numeric(5, -1)", 'Field "a" has a wrong number of decimals -1 '),
    ("alter table t alter column a char(2.5)", 'Field "a" of type "C" has a wrong size 2.5 '),
    ("alter table t alter column a char(5, 2)", r'Field "a" of type "C" takes no decimals \(2\)'),
])
def test_column_definitions_outside_the_dialect_are_refused_by_alter(tmp_path, dialect, statement, message):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (a NUMERIC(4))")
    cur.execute("insert into t values (12)")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    with pytest.raises(zibex.Error, match=message):
        cur.execute(statement)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
    assert [d[0].lower() for d in cur.execute("select * from t").description] == ["a"]
    c.close()


@pytest.mark.parametrize("dialect, width", [("Clipper", 2000), ("dBaseVII", 254)])
def test_a_record_wider_than_a_table_holds_is_refused_as_such(tmp_path, dialect, width):
    """Fields whose widths add up past the 65,535 bytes of a record are refused saying so, by CREATE
    TABLE and by ALTER TABLE ADD, and no table file is made or changed."""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    count = 65535 // width
    columns = ["c%d CHAR(%d)" % (i, width) for i in range(count)]
    wider = "wider than the 65,535 a table's record holds"
    with pytest.raises(zibex.OperationalError, match="make a record of %d bytes, %s" % (1 + (count + 1) * width, wider)):
        cur.execute("create table w (%s)" % ", ".join(columns + ["z CHAR(%d)" % width]))
    assert not (tmp_path / "w.DBF").exists()
    cur.execute("create table t (%s)" % ", ".join(columns))
    before = (tmp_path / "t.DBF").read_bytes()
    with pytest.raises(zibex.OperationalError, match=wider):
        cur.execute("alter table t add z CHAR(%d)" % width)
    assert (tmp_path / "t.DBF").read_bytes() == before
    c.close()


@pytest.mark.parametrize("dialect, fields", [("dBaseIII", 128), ("dBaseIV", 255), ("VisualFoxPro", 255)])
def test_tables_at_the_dialects_limits_are_made_and_read_by_others(tmp_path, dialect, fields):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (%s)" % ", ".join("f_%d CHAR(1)" % i for i in range(1, fields + 1)))
    cur.execute("insert into t (f_1, f_%d) values ('a', 'z')" % fields)
    if dialect == "VisualFoxPro":
        cur.execute("create table v (V VARCHAR(254), Q VARBINARY(254))")
    # ALTER TABLE keeps to the same limits and names.
    with pytest.raises(zibex.Error, match='Field "extra" is beyond the %d fields' % fields):
        cur.execute("alter table t add extra CHAR(1)")
    cur.execute("alter table t drop f_1")
    with pytest.raises(zibex.Error, match='Field name "a b" holds characters'):
        cur.execute('alter table t add "a b" CHAR(1)')
    c.close()
    record = {k.upper(): v for k, v in next(iter(dbfread.DBF(str(tmp_path / "t.DBF")))).items() if k != "_NullFlags"}
    assert len(record) == fields - 1 and record["F_%d" % fields] == "z"


# (dialect, columns, version byte without and with a memo field)
VERSION_BYTES = [
    ("dBaseIV", 0x03, 0x8B),
    ("dBaseV", 0x03, 0x8B),
    ("Clipper", 0x03, 0x83),
    ("dBaseIII", 0x03, 0x83),
    ("FoxPro2", 0x03, 0xF5),
]


@pytest.mark.parametrize("dialect, plain, with_memo", VERSION_BYTES)
def test_new_tables_carry_the_version_byte_of_their_dialect(tmp_path, dialect, plain, with_memo):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table p (NAME CHAR(8), QTY NUMERIC(5), DAY DATE, OK LOGICAL)")
    cur.execute("insert into p values ('pear', 3, '2024-02-29', 1)")
    cur.execute("create table m (NAME CHAR(8), NOTE MEMO)")
    cur.execute("insert into m values ('pear', 'a memo')")
    # A memo field dropped: the table is plain again.
    cur.execute("create table d (NAME CHAR(8), NOTE MEMO)")
    cur.execute("alter table d drop NOTE")
    c.close()
    assert (tmp_path / "p.DBF").read_bytes()[0] == plain
    assert (tmp_path / "m.DBF").read_bytes()[0] == with_memo
    assert (tmp_path / "d.DBF").read_bytes()[0] == plain
    assert [tuple(r.values()) for r in dbfread.DBF(str(tmp_path / "p.DBF"))] == [
        ("pear", 3, datetime.date(2024, 2, 29), True)]
    # The dbf package opens the plain tables (it refuses other version bytes there).
    table = dbf.Table(str(tmp_path / "p.DBF"))
    table.open(mode=dbf.READ_ONLY)
    try:
        assert [(r.name.strip(), r.qty, r.day, r.ok) for r in table] == [("pear", 3, datetime.date(2024, 2, 29), True)]
    finally:
        table.close()
    # And zibex reads them back, whatever dialect it is told.
    c = zibex.connect("Database=%s" % tmp_path)
    assert c.cursor().execute("select NAME, QTY from p").fetchall() == [("pear", 3)]
    c.close()


@pytest.mark.parametrize("dialect", ["dBaseIV", "dBaseV"])
def test_dbase_tables_with_float_fields_and_a_memo_read_without_a_dialect(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    c.cursor().execute("create table t (F FLOAT(8, 2), M MEMO, B BINARY)")
    c.cursor().execute("insert into t values (1.5, 'first', x'0102')")
    c.close()
    assert (tmp_path / "t.DBF").read_bytes()[0] == 0x8B
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute("insert into t values (-2.25, 'second', x'03')")
    assert cur.execute("select F, M, B from t").fetchall() == [(1.5, "first", b"\x01\x02"), (-2.25, "second", b"\x03")]
    c.close()
    # dbfread reads the numbers (its dBase IV memo blocks are 512 bytes, these 1024).
    assert [r["F"] for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [1.5, -2.25]


def test_a_dbase_iii_table_with_a_float_field_and_a_memo_names_the_field_its_dialect_lacks(tmp_path):
    """The dbf package writes a dBase III table (0x83, a .DBT) with an F field, which dBase III has not:
    read without a dialect, it is read as one that has F fields, and the error on its missing memo file
    names the field, its type and the dialects that have it, and says the .DBT beside it is of another
    dialect than the one it is read as."""
    table = dbf.Table(str(tmp_path / "t.dbf"), "id N(5,0); x F(10,2); m M", dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    table.append((1, 2.5, "memo"))
    table.close()
    assert (tmp_path / "t.dbf").read_bytes()[0] == 0x83
    with pytest.raises(zibex.Error) as raised:
        zibex.connect("Database=%s" % tmp_path).cursor().execute("select * from t").fetchall()
    message = str(raised.value)
    assert "Beside it lies %s, a memo file of another dialect than VisualFoxPro" % (tmp_path / "t.dbt") in message
    assert ('it is read as VisualFoxPro for its field "X" of type F, which a table of type dBaseIII has not; '
            'the dialects with fields of type F: dBaseIV, dBaseV, dBaseVII, VisualFoxPro') in message


# Each dialect's own tables, of every field type it makes (Clipper's and HiPer-Six's C fields
# wider than 255 among them), with and without a memo: a connection that names no dialect reads
# every value where the dialect puts it, and its write of the last field stores the bytes that
# the dialect's own connection stores.
OWN_FIELDS = {
    "dBaseIII": "c CHAR(10), n NUMERIC(8,2), d DATE, l LOGICAL",
    "dBaseIV": "c CHAR(10), n NUMERIC(8,2), f FLOAT(10,3), d DATE, l LOGICAL",
    "dBaseVII": "c CHAR(10), n NUMERIC(8,2), f FLOAT(10,3), o DOUBLE, i INTEGER, t TIMESTAMP, d DATE, l LOGICAL",
    "FoxPro2": "c CHAR(10), n NUMERIC(8,2), d DATE, l LOGICAL",
    "VisualFoxPro": "c CHAR(10), n NUMERIC(8,2), f FLOAT(10,3), b DOUBLE, i INTEGER, y CURRENCY, t DATETIME, "
                    "v VARCHAR(5), d DATE, l LOGICAL",
    "Clipper": "c CHAR(10), w CHAR(300), x CHAR(1000), n NUMERIC(8,2), d DATE, l LOGICAL",
    "HiPerSix": "c CHAR(10), w CHAR(300), n NUMERIC(8,2), d DATE, l LOGICAL",
    "Codebase": "c CHAR(10), n NUMERIC(8,2), d DATE, l LOGICAL",
}
OWN_FIELDS["dBaseV"] = OWN_FIELDS["dBaseIV"]
OWN_VALUES = {"c": "abc", "w": "w" * 299 + "!", "x": "x" * 999 + "!", "n": 12.5, "f": 1.25, "o": 2.5, "b": 3.5,
              "i": 7, "y": 1.5, "t": datetime.datetime(2020, 1, 2, 3, 4, 5), "v": "vv", "m": "memo text",
              "d": datetime.date(2020, 1, 2), "l": True}


@pytest.mark.parametrize("memo", [False, True], ids=["plain", "memo"])
@pytest.mark.parametrize("dialect", DIALECTS)
def test_a_connection_without_a_dialect_reads_and_writes_each_dialects_tables(tmp_path, dialect, memo):
    columns = OWN_FIELDS[dialect] + (", m MEMO" if memo else "") + ", last CHAR(5)"
    names = [column.split()[0] for column in columns.split(", ")]
    row = tuple(OWN_VALUES.get(name, "old") for name in names)
    for folder in ("auto", "own"):
        (tmp_path / folder).mkdir()
        c = connect(tmp_path / folder, dialect)
        cur = c.cursor()
        cur.execute("create table t (%s)" % columns)
        cur.execute("insert into t values (%s)" % ", ".join("?" * len(row)), row)
        assert cur.execute("select * from t").fetchall() == [row]
        c.close()
    auto = zibex.connect("Database=%s" % (tmp_path / "auto"))
    own = connect(tmp_path / "own", dialect)
    for c in (auto, own):
        cur = c.cursor()
        assert cur.execute("select * from t").fetchall() == [row]
        cur.execute("update t set last = 'new'")
        c.commit()
        assert cur.execute("select * from t").fetchall() == [row[:-1] + ("new",)]
        c.close()
    table = (tmp_path / "auto" / "t.DBF").read_bytes()
    start = int.from_bytes(table[8:10], "little")
    assert table[start:] == (tmp_path / "own" / "t.DBF").read_bytes()[start:]
    if not memo and dialect in ("Clipper", "HiPerSix", "dBaseIII", "FoxPro2", "Codebase"):
        assert [tuple(r.values()) for r in dbfread.DBF(str(tmp_path / "auto" / "t.DBF"))] == \
            [row[:-1] + ("new",)]


@pytest.mark.parametrize("dialect", ["dBaseIII", "dBaseIV", "Codebase"])
def test_wide_clipper_fields_are_never_read_through_a_narrow_layout(tmp_path, dialect):
    # A dialect whose C fields are at most 255 wide would read the field after a wide one from
    # inside it: the table is refused naming what would read it, and left as it is.
    c = connect(tmp_path, "Clipper")
    c.cursor().execute("create table t (w CHAR(300), last CHAR(5))")
    c.cursor().execute("insert into t values (?, 'old')", ("w" * 300,))
    c.close()
    before = (tmp_path / "t.DBF").read_bytes()
    c = connect(tmp_path, dialect)
    with pytest.raises(zibex.Error, match=r"Invalid record size \(306\): read as a table of type %s, its fields "
                                          r"fill 50 bytes .* DBFFormat=Clipper reads it so" % dialect):
        c.cursor().execute("update t set last = 'new'")
    c.close()
    assert (tmp_path / "t.DBF").read_bytes() == before


def dbt_values(path):
    """Each value of a .DBT of 512-byte blocks as (starts with Clipper's block header, its bytes)."""
    data = path.read_bytes()
    values = []
    for at in range(512, len(data), 512):
        block = data[at:at + 512]
        if block[:4] == b"\xff\xff\x80\x00":
            values.append((True, block[8:8 + int.from_bytes(block[4:8], "little") - 8]))
        elif block.strip(b"\0") and (at == 512 or b"\x1a\x1a" in data[at - 512:at]):
            values.append((False, block.split(b"\x1a")[0]))
    return values


def test_a_clipper_memo_file_is_read_and_written_in_its_own_format(tmp_path):
    c = connect(tmp_path, "Clipper")
    c.cursor().execute("create table t (N NUMERIC(3), M MEMO)")
    c.cursor().execute("insert into t values (1, 'first')")
    c.close()
    c = connect(tmp_path, "dBaseIII")
    c.cursor().execute("create table d (N NUMERIC(3), M MEMO)")
    c.cursor().execute("insert into d values (1, 'plain')")
    c.close()
    # Without a dialect each is read, and written, as its memo file has it.
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute("insert into t values (2, 'second')")
    cur.execute("insert into d values (2, 'again')")
    assert cur.execute("select N, M from t").fetchall() == [(1, "first"), (2, "second")]
    assert cur.execute("select N, M from d").fetchall() == [(1, "plain"), (2, "again")]
    c.close()
    assert dbt_values(tmp_path / "t.DBT") == [(True, b"first"), (True, b"second")]
    assert dbt_values(tmp_path / "d.DBT") == [(False, b"plain"), (False, b"again")]
    assert [r["M"] for r in dbfread.DBF(str(tmp_path / "d.DBF"))] == ["plain", "again"]
    # Told the other dialect, a write of a memo never mixes the formats in one file.
    for dialect, table, own in (("dBaseIII", "t", "Clipper"), ("Clipper", "d", "dBaseIII")):
        before = [(tmp_path / (table + ext)).read_bytes() for ext in (".DBF", ".DBT")]
        c = connect(tmp_path, dialect)
        cur = c.cursor()
        for statement in ("insert into %s values (3, 'third')" % table, "update %s set M = 'x' where N = 1" % table):
            with pytest.raises(zibex.Error, match="holds values in the %s memo format.*DBFFormat=%s" % (own, own)):
                cur.execute(statement)
        c.close()
        assert [(tmp_path / (table + ext)).read_bytes() for ext in (".DBF", ".DBT")] == before


def test_a_clipper_memo_file_reads_the_dbase_iii_values_other_programs_write(tmp_path):
    """Other Clipper tools, and the dbf package, write a Clipper table's memo values in the dBase III
    form (no block header, ended by 1A 1A; the file's last one not padded to its block): each reads as
    written, beside the values with Clipper's header, and a later write keeps the header."""
    c = connect(tmp_path, "Clipper")
    cur = c.cursor()
    cur.execute("create table t (N NUMERIC(3), M MEMO)")
    cur.executemany("insert into t values (?, ?)", [(1, "first " * 100), (2, "second")])
    c.close()
    theirs = [(3, "their memo"), (4, "y" * 700), (5, "abc")]
    table = dbf.Table(str(tmp_path / "t.DBF"))
    table.open(mode=dbf.READ_WRITE)
    for row in theirs:
        table.append(row)
    table.close()
    assert (tmp_path / "t.DBT").read_bytes().count(b"\x1a\x1a") == len(theirs)
    c = connect(tmp_path, "Clipper")
    cur = c.cursor()
    cur.execute("insert into t values (6, 'ours again')")
    expected = [(1, "first " * 100), (2, "second")] + theirs + [(6, "ours again")]
    assert cur.execute("select N, M from t").fetchall() == expected
    c.close()
    assert dbt_values(tmp_path / "t.DBT")[-1] == (True, b"ours again")


# (dialect, columns, the column left blank, a column that never reads NULL, the column written)
BLANK_READS_NULL = [
    ("dBaseVII", "ts TIMESTAMP, n INTEGER, a AUTOINC, k NUMERIC(4)", "ts", "a", "k"),
    ("dBaseVII", "ts TIMESTAMP, n INTEGER, a AUTOINC, k NUMERIC(4)", "n", "a", "k"),
    ("VisualFoxPro", "t DATETIME NOT NULL, d DATE NOT NULL, n INTEGER NOT NULL", "t", "n", "n"),
    ("VisualFoxPro", "t DATETIME NOT NULL, d DATE NOT NULL, n INTEGER NOT NULL", "d", "n", "n"),
]


@pytest.mark.parametrize("dialect, columns, blank, never_null, written", BLANK_READS_NULL)
def test_a_column_that_reads_null_is_declared_nullable(tmp_path, dialect, columns, blank, never_null, written):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (%s)" % columns)
    cur.execute("insert into t (%s) values (7)" % written)
    # SQLite answers IS NULL from the value, not from a declaration that the column holds none.
    assert cur.execute("select %s, typeof(%s) from t" % (blank, blank)).fetchall() == [(None, "null")]
    assert cur.execute("select count(*) from t where %s is null" % blank).fetchone() == (1,)
    assert cur.execute("select count(*) from t where %s is not null" % blank).fetchone() == (0,)
    null_ok = {d[0].lower(): d[6] for d in cur.execute("select * from t").description}
    assert null_ok[blank] is True and null_ok[never_null] is False
    c.close()


def test_dbase_vii_timestamps_keep_1899_12_30(tmp_path):
    moments = [datetime.datetime(1899, 12, 30), datetime.datetime(1899, 12, 30, 0, 0, 0, 1000),
               datetime.datetime(1899, 12, 29, 23, 59, 59), datetime.datetime(2024, 2, 29, 12, 0)]
    c = connect(tmp_path, "dBaseVII")
    cur = c.cursor()
    cur.execute("create table t (k INTEGER, ts TIMESTAMP)")
    for i, moment in enumerate(moments):
        cur.execute("insert into t values (?, ?)", (i, moment))
    cur.execute("insert into t (k) values (9)")
    c.close()
    c = connect(tmp_path, "dBaseVII")
    cur = c.cursor()
    assert cur.execute("select ts from t order by k").fetchall() == [(m,) for m in moments] + [(None,)]
    assert cur.execute("select k from t where ts = ?", (moments[0],)).fetchall() == [(0,)]
    c.close()
    # Only the blank field is eight zero bytes.
    data = (tmp_path / "t.DBF").read_bytes()
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    stamps = [data[header + r * size + 5:header + r * size + 13] for r in range(len(moments) + 1)]
    assert [s == bytes(8) for s in stamps] == [False] * len(moments) + [True]


# (value, whole number) written into an integer field: a fraction rounds half away from zero, as
# in an N field without decimals (12.5 is 13 there); decimal text only.
WHOLE_NUMBERS = [(2.5, 3), (-2.5, -3), (0.5, 1), (-0.5, -1), (1.5, 2), (2.4999, 2), ("2.5", 3), (" -7.5 ", -8),
                 ("1e1", 10), (2147483647.4, 2147483647), ("-2147483646.5", -2147483647)]


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseVII"])
def test_integer_fields_round_as_numeric_fields(tmp_path, dialect):
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (k NUMERIC(3), i INTEGER, n NUMERIC(11))")
    cur.executemany("insert into t values (?, ?, ?)", [(k, v, v) for k, (v, _) in enumerate(WHOLE_NUMBERS)])
    whole = [w for _, w in WHOLE_NUMBERS]
    assert cur.execute("select i, n from t order by k").fetchall() == [(w, w) for w in whole]
    cur.execute("update t set i = i + 0.5, n = n + 0.5 where k = 0")
    assert cur.execute("select i, n from t where k = 0").fetchall() == [(4, 4)]
    c.close()
    if dialect == "VisualFoxPro":  # dbfread reads no dBase VII table
        assert [r["I"] for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == [4] + whole[1:]


# Eight zeros in a date field: the empty date as other programs write it, which dbfread and the
# dbf package read as None; eight zero bytes are a Visual FoxPro date-time's. Other bytes that are
# no date stay damaged data.
@pytest.mark.parametrize("dialect", ["dBaseIII", "FoxPro2", "VisualFoxPro", "dBaseVII"])
def test_a_date_of_eight_zeros_reads_null(tmp_path, dialect):
    vfp = dialect == "VisualFoxPro"
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), dd DATE%s)" % (", tt DATETIME" if vfp else ""))
    moment = datetime.datetime(2024, 2, 1, 10, 20, 30)
    for i in (1, 2, 3):
        cur.execute("insert into t (id, dd%s) values (?, ?%s)" % ((", tt", ", ?") if vfp else ("", "")),
                    (i, moment) + ((moment,) if vfp else ()))
    c.close()
    path = tmp_path / "t.DBF"
    patch_field(path, 0, 3, b"00000000")
    if vfp:
        patch_field(path, 0, 11, bytes(8))
    rest = (moment,) if vfp else ()
    expected = [(1, None) + ((None,) if vfp else ())] + [(i, moment.date()) + rest for i in (2, 3)]
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    assert cur.execute("select * from t order by id").fetchall() == expected
    assert cur.execute("select id from t where dd is null").fetchall() == [(1,)]
    c.close()
    if dialect != "dBaseVII":  # which neither reads
        assert [tuple(r.values())[:len(expected[0])] for r in dbfread.DBF(str(path))] == expected
        table = dbf.Table(str(path))
        with table.open(mode=dbf.READ_ONLY):
            assert [tuple(r)[:len(expected[0])] for r in table] == expected
    patch_field(path, 1, 3, b"0000    ")
    c = connect(tmp_path, dialect)
    with pytest.raises(zibex.Error, match='Invalid data for the field "(dd|DD)"'):
        c.cursor().execute("select * from t").fetchall()
    c.close()


# (value, what an I field of each dialect holds after it: the int, or None where the write is refused).
INTEGER_FIELD_VALUES = [
    (2 ** 31 - 1, 2 ** 31 - 1, 2 ** 31 - 1), (2 ** 31, None, None), (-2 ** 31, -2 ** 31, None),
    (-2 ** 31 + 1, -2 ** 31 + 1, -2 ** 31 + 1), (2 ** 63 - 1, None, None), (-2 ** 63, None, None),
    (5.0, 5, 5), (-0.0, 0, 0), (2.5, 3, 3), (1e18, None, None), (2147483648.0, None, None), ("12", 12, 12),
]


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseVII"])
def test_an_integer_field_holds_whole_numbers_of_32_bits(tmp_path, dialect):
    """INSERT, executemany and UPDATE store a whole number of 32 bits (a whole double as its
    integer, a fraction rounded) and refuse any other, leaving the record as it was."""
    c = connect(tmp_path, dialect)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(3), v INTEGER)")
    cur.execute("insert into t values (1, 7)")
    for value, vfp, dbase in INTEGER_FIELD_VALUES:
        held = vfp if dialect == "VisualFoxPro" else dbase
        # Each write and the record it writes: a new one (id 2), or record 1 updated.
        for write, written in ((lambda: cur.execute("insert into t values (2, ?)", (value,)), 2),
                               (lambda: cur.executemany("insert into t values (?, ?)", [(2, value), (3, 1)]), 2),
                               (lambda: cur.execute("update t set v = ? where id = 1", (value,)), 1)):
            if held is None:
                with pytest.raises(zibex.DataError, match="cannot hold"):
                    write()
            else:
                write()
            rows = dict(cur.execute("select id, v from t").fetchall())
            if written == 1:
                assert rows == {1: 7 if held is None else held}, (value, rows)
            else:
                assert rows.get(2) == held and rows[1] == 7, (value, rows)
            cur.execute("delete from t where id > 1")
            cur.execute("update t set v = 7")
    c.close()
