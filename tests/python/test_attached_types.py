"""Columns of an attached SQLite database beside Python's sqlite3: every SQLite type name with every
kind of value SQLite stores under it, read through the module and written back.

A value reads as the kind its declared type holds (an int, a float, a str, bytes, a date ...) and as
SQLite keeps it; a value the type cannot hold as it is raises DataError naming the column. A number
in a date or time column is read as SQLite's own date functions read it (a Julian day). A value whose
Python value would bind as something else than the value stored carries that value (`stored`), so
that every value read and bound back finds its row."""
import datetime
import pickle
import re
import sqlite3
import uuid

import pytest

import zibex

# How each declared type reads (the test's own table of SQLite's type names and the names the
# module knows beside them).
KINDS = {
    "int": ["INTEGER", "INT", "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "UNSIGNED BIG INT", "INT2", "INT8"],
    "real": ["REAL", "DOUBLE", "DOUBLE PRECISION", "FLOAT", "FLOAT8"],
    "number": ["NUMERIC", "DECIMAL(10,5)", "DECIMAL(10,3)", "NUMBER", "MONEY"],
    "bool": ["BOOLEAN"],
    "text": ["CHARACTER(20)", "VARCHAR(255)", "VARYING CHARACTER(255)", "NCHAR(55)", "NATIVE CHARACTER(70)",
             "NVARCHAR(100)", "TEXT", "CLOB"],
    "blob": ["BLOB"],
    "bytes": ["VARBINARY(16)"],
    "date": ["DATE"],
    "datetime": ["DATETIME", "TIMESTAMP"],
    "time": ["TIME"],
    "guid": ["GUID"],
    "any": ["", "STRING", "JSON", "TIMESTAMPTZ"],
}
GUID_TEXT = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
GUID_BYTES = uuid.UUID(GUID_TEXT).bytes_le
# Every kind of value, as Python's sqlite3 binds it; the column's affinity decides what is stored.
VALUES = [0, 1, 7, -1, 2 ** 31, 2 ** 53 + 1, -2 ** 63, 2 ** 63 - 1,
          0.1, 2.5, 16777217.0, 1e20, 1e300, 2459000.5, 2459000.75, 1721425.5, 5373484.4999, 5373484.5,
          "abc", "", "abc  ", " 1.5 ", "2024-03-05", "2024-03-05 07:08:09.123456", "2024-03-05 07:08:09",
          "2024-03-05 07:08:09.250", "2024-03-05 07:08:09.000", "2024-03-05 07:08", "2024-03-05T07:08:09",
          "2024-03-05T07:08:09.5", "07:08:09.654321", GUID_TEXT, "x" * 39,
          b"\x00\xff", GUID_BYTES, None]
REFUSED = "refused"


def stamp(text):
    """SQLite's own text of a date-time (strftime's milliseconds) as a datetime."""
    return datetime.datetime.fromisoformat(text)


def expected(kind, value, storage, date, timeofday, moment):
    """What the module reads for a value SQLite stored (its typeof) in a column of the kind, with
    SQLite's date(), time() and strftime('%Y-%m-%d %H:%M:%f') of it: the value, or REFUSED."""
    if value is None:
        return None
    if kind == "any":
        return value
    if kind == "int":
        if storage == "integer":
            return value
        if storage == "real" and value.is_integer() and -2 ** 63 <= value < 2 ** 63:
            return int(value)
        return int(value) if storage == "text" and re.fullmatch(r"-?\d+", value) else REFUSED
    if kind == "real":
        if storage == "real":
            return value
        if storage == "integer":
            return float(value) if int(float(value)) == value else REFUSED
        return REFUSED
    if kind == "number":
        return value if storage in ("integer", "real") else REFUSED
    if kind == "bool":
        return bool(value) if storage in ("integer", "real") and value in (0, 1) else REFUSED
    if kind == "text":
        return value if storage == "text" else REFUSED
    if kind == "blob" or kind == "bytes":
        return value if storage == "blob" else REFUSED
    if kind == "guid":
        if storage == "text":
            return value if len(value) <= 38 else REFUSED
        if storage == "blob" and len(value) == 16:
            return "{%s}" % str(uuid.UUID(bytes_le=value)).upper()
        return REFUSED
    # Dates and times: a number as SQLite's functions read it; a text of a date (and time), or of a
    # time for a time column.
    if storage == "blob" or date is None:
        return REFUSED
    if storage == "text":
        has_date = "-" in value[1:]
        if kind == "time":
            return datetime.time.fromisoformat(value.replace("T", " ").split(" ")[-1]) if ":" in value \
                else datetime.time()
        if not has_date:
            return REFUSED
        moment = value if len(value) > 10 else value + " 00:00:00"
    if date.startswith("-") or date < "0001":
        return REFUSED if kind != "time" else datetime.time.fromisoformat(timeofday + moment[-4:])
    if kind == "date":
        # A value that names a time of day keeps it.
        names_time = ":" in value if storage == "text" else not moment.endswith(" 00:00:00.000")
        return stamp(moment) if names_time else datetime.date.fromisoformat(date)
    if kind == "time":
        return stamp(moment).time()
    return stamp(moment)


def plain(value):
    return bytes(value) if isinstance(value, zibex.binary) else value


STORED_CLASSES = {zibex.stored_date: datetime.date, zibex.stored_datetime: datetime.datetime,
                  zibex.stored_time: datetime.time, zibex.stored_str: str}


def plain_type(value):
    """The class of a value read; that of a value carrying its stored value is the class it derives from."""
    return STORED_CLASSES.get(type(value), type(value))


@pytest.fixture(scope="module")
def attached(tmp_path_factory):
    """A folder whose attached database x has one table per type name, t<i> (id, v <type>), holding
    every value; the reference connection to the same file."""
    folder = tmp_path_factory.mktemp("attached")
    path = str(folder / "x.db")
    ref = sqlite3.connect(path)
    types = [(kind, name) for kind, names in KINDS.items() for name in names]
    for i, (_, name) in enumerate(types):
        ref.execute(f"create table t{i} (id INTEGER PRIMARY KEY, v {name})")
        ref.executemany(f"insert into t{i} values (?, ?)", list(enumerate(VALUES)))
    ref.commit()
    conn = zibex.connect(f"Database={folder}")
    conn.cursor().execute(f"attach database '{path}' as x")
    conn.cursor().execute("pragma x.synchronous = off")
    yield types, ref, conn
    conn.close()
    ref.close()


def read(cur, table, row):
    try:
        got = cur.execute(f"select v from x.{table} where id = ?", (row,)).fetchone()[0]
    except zibex.DataError as e:
        assert str(e).startswith("Column v: "), e
        return REFUSED
    return plain(got)


def test_every_type_name_reads_every_value_kind_as_sqlite_stores_it(attached):
    types, ref, conn = attached
    cur = conn.cursor()
    for i, (kind, name) in enumerate(types):
        rows = ref.execute(f"select v, typeof(v), date(v), time(v), strftime('%Y-%m-%d %H:%M:%f', v) "
                           f"from t{i} order by id").fetchall()
        for row, (value, storage, date, timeofday, moment) in enumerate(rows):
            want = expected(kind, value, storage, date, timeofday, moment)
            got = read(cur, f"t{i}", row)
            assert plain_type(got) is type(want) and got == want, (name, VALUES[row], storage, got, want)
            if type(got) in STORED_CLASSES:
                assert got.stored == value and type(got.stored) is type(value), (name, VALUES[row], got.stored)


# Every value read finds its row bound back, as Python's sqlite3's values do (a key equal to it, an
# UPDATE or DELETE keyed by it), and written back through a parameter of its own kind is stored as
# it was (an int, a float, a text, bytes, a bool as 0 or 1, a date or timestamp as its text in the
# form stored, with its microseconds, a Julian day as the number, a GUID's 16 bytes as the bytes).
def test_values_read_find_their_rows_and_are_written_back_unchanged(attached):
    types, ref, conn = attached
    cur = conn.cursor()
    for i, (kind, name) in enumerate(types):
        for row, before in enumerate(ref.execute(f"select v, typeof(v) from t{i} order by id").fetchall()):
            got = read(cur, f"t{i}", row)
            if got is REFUSED:
                continue
            if got is not None:
                found = cur.execute(f"select id from x.t{i} where v = ? and id = ?", (got, row)).fetchall()
                assert found == [(row,)], (name, VALUES[row], got)
            cur.execute(f"update x.t{i} set v = ? where id = ?", (got, row))
            ref.commit()
            after = ref.execute(f"select v, typeof(v) from t{i} where id = ?", (row,)).fetchone()
            if kind == "bool" and before[0] is not None:
                before = (int(before[0]), "integer")
            assert after == before, (name, VALUES[row], got, after)
            assert read(cur, f"t{i}", row) == got, (name, VALUES[row], got)


def attach_x_db(tmp_path, dialect=None, alias="x"):
    """A folder connection of tmp_path (in `dialect`) and a cursor that attached its x.db as `alias`."""
    conn = zibex.connect(f"Database={tmp_path}" + (f";DBFFormat={dialect}" if dialect else ""))
    cur = conn.cursor()
    cur.execute(f"attach database '{tmp_path / 'x.db'}' as {alias}")
    return conn, cur


def test_a_value_made_from_a_value_read_binds_its_own_text(tmp_path):
    # The stored value goes with the value read only: arithmetic, replace() and a copy through
    # pickle make plain values, which bind as their own text; executemany binds the stored one too.
    # (A statement reading the attached table binds stored values: the row it reads is x.t's one.)
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table t (v DATETIME)")
    ref.execute("insert into t values ('2024-03-05T07:08:09.250')")
    ref.commit()
    conn, cur = attach_x_db(tmp_path)
    got = cur.execute("select v from x.t").fetchone()[0]
    assert (got, got.stored) == (datetime.datetime(2024, 3, 5, 7, 8, 9, 250000), "2024-03-05T07:08:09.250")
    for value, text in [(got, "2024-03-05T07:08:09.250"),
                        (got + datetime.timedelta(seconds=1), "2024-03-05 07:08:10.25"),
                        (got.replace(microsecond=0), "2024-03-05 07:08:09"),
                        (pickle.loads(pickle.dumps(got)), "2024-03-05 07:08:09.25"),
                        (zibex.stored_datetime(2024, 3, 5), "2024-03-05 00:00:00")]:
        assert cur.execute("select ? from x.t", (value,)).fetchone() == (text,), value
    cur.executemany("delete from x.t where v = ?", [(got,)])
    assert cur.rowcount == 1
    conn.close()
    ref.close()


def test_the_stored_value_of_a_value_read_cannot_be_replaced(tmp_path):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table t (v DATETIME, g GUID)")
    ref.execute("insert into t values ('2024-03-05T07:08:09.250', ?)", (GUID_BYTES,))
    ref.commit()
    conn, cur = attach_x_db(tmp_path)
    for value, stored in zip(cur.execute("select v, g from x.t").fetchone(), ["2024-03-05T07:08:09.250", GUID_BYTES]):
        for change in (lambda: setattr(value, "stored", [1, 2]), lambda: delattr(value, "stored")):
            with pytest.raises(AttributeError):
                change()
        assert value.stored == stored
        assert cur.execute("select count(*) from x.t where v = ? or g = ?", (value, value)).fetchall() == [(1,)]
    conn.close()
    ref.close()


def test_a_value_read_binds_as_its_plain_value_where_a_statement_uses_folder_tables_only(tmp_path):
    # A DBF field holds no stored form: a value carrying one (a date-time text of SQLite's %f or with
    # "T", a Julian day, a GUID's 16 bytes) is written and compared there as the value it reads as,
    # and still binds its stored form where the statement uses the attached table.
    import dbfread
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table a (id INTEGER, dt DATETIME, d DATE, g GUID)")
    ref.execute("insert into a values (1, strftime('%Y-%m-%d %H:%M:%f', '2024-03-05 07:08:09.250'), 2459000.5, ?)",
                (GUID_BYTES,))
    ref.execute("insert into a values (2, '2024-03-05T07:08:10', 2459001.5, ?)", (GUID_BYTES,))
    ref.commit()
    ref.close()
    conn, cur = attach_x_db(tmp_path, "VisualFoxPro")
    cur.execute("create table t (id int, dt datetime, d date, g char(38))")
    rows = cur.execute("select id, dt, d, g from x.a order by id").fetchall()
    assert [type(v) for v in rows[0][1:]] == [zibex.stored_datetime, zibex.stored_date, zibex.stored_str]
    cur.executemany("insert into t values (?, ?, ?, ?)", rows[:1])
    cur.execute("insert into t values (?, ?, ?, ?)", rows[1])
    plain_rows = [tuple(plain(v) for v in row) for row in rows]
    assert [(r["ID"], r["DT"], r["D"], r["G"]) for r in dbfread.DBF(str(tmp_path / "t.DBF"))] == plain_rows
    for id_, dt, d, g in rows:
        for sql, value in [("dt = ?", dt), ("dt >= ?", dt), ("d = ?", d), ("g = ?", g)]:
            found = cur.execute(f"select id from t where {sql} order by id", (value,)).fetchall()
            assert (id_,) in found, (sql, value)
        assert cur.execute("select count(*) from t where id = ? and d = ?", (id_, d)).fetchall() == [(1,)]
        assert cur.execute("select id from x.a where dt = ? and d = ? and g = ?", (dt, d, g)).fetchall() == [(id_,)]
    conn.close()


def plain_equal(value):
    """The plain value equal to a value read (of the class the stored-value class derives from)."""
    if isinstance(value, datetime.datetime):
        return datetime.datetime(value.year, value.month, value.day, value.hour, value.minute, value.second,
                                 value.microsecond)
    if isinstance(value, datetime.date):
        return datetime.date(value.year, value.month, value.day)
    if isinstance(value, datetime.time):
        return datetime.time(value.hour, value.minute, value.second, value.microsecond)
    return str(value)


# Statements that read no attached table, or write a table of the folder: a value read with its
# stored form (a Julian day in a DATE column, a date-time with "T", a GUID's 16 bytes, a time
# without its seconds) binds as the plain value it reads as, so that each gives the rows and
# writes the tables the equal plain values give.
STORED_OR_PLAIN = [
    ("create table c as select k, ? as d, ? as dt, ? as g, ? as tm from t", 0),
    ("create table c as select ? as d, ? as dt, ? as g, ? as tm", 0),
    ("create table c as select ? as d, ? as dt, ? as g, ? as tm from x.a", 0),
    ("select k from t where d = ? and dt = ? and g = ? and tm = ?", [(1,)]),
    ("select k from t where d = ? and dt = ? and g = ? and tm = ? and exists (select 1 from json_each('[1]'))",
     [(1,)]),
    ("select k from t, json_each('[1]') where d = ? and dt = ? and g = ? and tm = ?", [(1,)]),
    ("select ?, ?, ?, ?", [("2024-03-05", "2024-03-05 07:08:09", GUID_TEXT, "07:08:00")]),
    ("insert into w select ?, ?, ?, ?, 2 from json_each('[1]')", 1),
    ("insert into w select ?, ?, ?, ?, k from x.a", 1),
    ("insert into w values (?, ?, ?, ?, 2)", 1),
    ("update t set d = ?, dt = ?, g = ?, tm = ? where k in (select k from x.a)", 1),
    ("many: insert into w select ?, ?, ?, ?, k from x.a", 1),
    ("many: delete from t where d = ? and dt = ? and g = ? and tm = ?", 1),
]


def run_with(folder, statement, make_values):
    """What `statement` gives (its rows or rowcount) with the values make_values() makes of x.a's
    row as read (run by executemany after "many: "), and the fields and records (dbfread) of the
    folder's tables afterwards."""
    import dbfread
    folder.mkdir()
    with sqlite3.connect(str(folder / "x.db")) as ref:
        ref.execute("create table a (k INTEGER, d DATE, dt DATETIME, g GUID, tm TIME)")
        ref.execute("insert into a values (1, 2460374.5, '2024-03-05T07:08:09', ?, '07:08')", (GUID_BYTES,))
    ref.close()
    conn, cur = attach_x_db(folder, "VisualFoxPro")
    read = cur.execute("select d, dt, g, tm from x.a").fetchone()
    assert [type(v) for v in read] == [zibex.stored_date, zibex.stored_datetime, zibex.stored_str,
                                       zibex.stored_time], read
    cur.execute("create table t (k int, d date, dt datetime, g char(38), tm char(8))")
    cur.execute("insert into t values (1, ?, ?, ?, ?)", [plain_equal(v) for v in read])
    cur.execute("create table w (d date, dt datetime, g char(38), tm char(8), k int)")
    if statement.startswith("many: "):
        cur.executemany(statement[6:], [make_values(read)])
    else:
        cur.execute(statement, make_values(read))
    outcome = cur.fetchall() if cur.description else cur.rowcount
    conn.close()
    tables = {}
    for f in sorted(folder.glob("*.DBF")):
        table = dbfread.DBF(str(f))
        tables[f.name.lower()] = ([(d.name, d.type, d.length, d.decimal_count) for d in table.fields],
                          [list(r.values()) for r in table])
    return outcome, tables


@pytest.mark.parametrize("statement, outcome", STORED_OR_PLAIN, ids=[s for s, _ in STORED_OR_PLAIN])
def test_a_value_read_binds_as_its_plain_value_outside_statements_of_attached_tables(tmp_path, statement, outcome):
    stored = run_with(tmp_path / "stored", statement, lambda read: read)
    plain_values = run_with(tmp_path / "plain", statement, lambda read: [plain_equal(v) for v in read])
    assert stored == plain_values
    assert stored[0] == outcome
    if statement.startswith("create"):
        # The date and datetime parameters made a date and a date-time field; the others texts of
        # their plain values.
        fields, records = stored[1]["c.dbf"]
        names = [f[0] for f in fields]
        assert fields[names.index("D")] == ("D", "D", 8, 0)
        assert fields[names.index("DT")] == ("DT", "T", 8, 0)
        # (dbfread gives a V field's bytes whole: the text, blanks and its length.)
        values = [records[-1][names.index(n)] for n in ("D", "DT", "G", "TM")]
        assert [v[:ord(v[-1])] if fields[names.index(n)][1] == "V" else v
                for n, v in zip(("D", "DT", "G", "TM"), values)] == [
            datetime.date(2024, 3, 5), datetime.datetime(2024, 3, 5, 7, 8, 9), GUID_TEXT, "07:08:00"]


# Texts in the forms SQLite's functions read and in forms near them that they do not read: what a
# TIME and a DATETIME column read (None: DataError). A time alone in a DATETIME column is refused
# (it names no day).
D, T = datetime.datetime, datetime.time
TIME_TEXTS = [
    ("07:08", T(7, 8), None), ("07:08:09", T(7, 8, 9), None), ("07:08:09.5", T(7, 8, 9, 500000), None),
    ("7:08:09", None, None), ("07:60", None, None), ("07:08:60", None, None),
    ("2024-03-05 07:08", T(7, 8), D(2024, 3, 5, 7, 8)), ("2024-03-05T07:08", T(7, 8), D(2024, 3, 5, 7, 8)),
    ("2024-03-05 ", T(0), D(2024, 3, 5)), (" 2024-03-05", None, None), ("2024-3-5", None, None),
    ("2024-03-05 7:08:09", None, None), ("2024-03-05 07:08:09.", None, None),
    ("2024-03-05 07:08:09.1234567", T(7, 8, 9, 123456), D(2024, 3, 5, 7, 8, 9, 123456)),
]


def test_a_time_text_reads_where_sqlites_functions_read_it(tmp_path):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table a (id INTEGER, t TIME, dt DATETIME)")
    ref.executemany("insert into a values (?, ?, ?)", [(i, v, v) for i, (v, _, _) in enumerate(TIME_TEXTS)])
    ref.commit()
    conn, cur = attach_x_db(tmp_path)
    for i, (text, time, moment) in enumerate(TIME_TEXTS):
        theirs = ref.execute("select strftime('%H:%M:%f', t), strftime('%Y-%m-%d %H:%M:%f', dt) from a where id = ?",
                             (i,)).fetchone()
        # SQLite reads the same (to the millisecond of its %f).
        assert (theirs[0] is None) == (time is None), text
        if time is not None:
            assert theirs[0] == time.isoformat(timespec="milliseconds"), text
        if moment is not None:
            assert theirs[1] == moment.isoformat(sep=" ", timespec="milliseconds"), text
        got = []
        for column in ("t", "dt"):
            try:
                got.append(plain(cur.execute(f"select {column} from x.a where id = ?", (i,)).fetchone()[0]))
            except zibex.DataError as e:
                assert str(e).startswith(f"Column {column}: "), e
                got.append(None)
        assert got == [time, moment], text
    conn.close()
    ref.close()


def test_julian_days_at_the_ends_of_the_years_python_holds(attached):
    # Julian days are read as SQLite reads them, to the millisecond, within the years 1 to 9999 (in a
    # DATE column, one that is not midnight keeps its time).
    types, ref, conn = attached
    cur = conn.cursor()
    ref.execute("create table j (id INTEGER, d DATE, t TIMESTAMP, h TIME)")
    read_whole = [(1721425.5, datetime.date(1, 1, 1), datetime.datetime(1, 1, 1)),
                  (5373484.4999, datetime.datetime(9999, 12, 31, 23, 59, 51, 360000),
                   datetime.datetime(9999, 12, 31, 23, 59, 51, 360000)),
                  (2459000, datetime.datetime(2020, 5, 30, 12), datetime.datetime(2020, 5, 30, 12))]
    refused = [1721425.4999, 5373484.5, -1, 1e300]
    ref.executemany("insert into j values (?, ?, ?, ?)", [(i, v, v, v) for i, (v, _, _) in enumerate(read_whole)] +
                    [(10 + i, v, v, 0.5) for i, v in enumerate(refused)])
    ref.commit()
    for i, (value, d, t) in enumerate(read_whole):
        assert cur.execute("select d, t, h from x.j where id = ?", (i,)).fetchone() == (d, t, t.time()), value
    for i, value in enumerate(refused):
        for column in ("d", "t"):
            with pytest.raises(zibex.DataError, match=f"^Column {column}: "):
                cur.execute(f"select {column} from x.j where id = ?", (10 + i,)).fetchall()
        assert cur.execute("select h from x.j where id = ?", (10 + i,)).fetchone() == (datetime.time(0),)


def test_an_attached_table_of_a_folder_table_name_reads_as_its_own(tmp_path):
    # A table of the attached database named as a DBF table of the folder takes none of the DBF
    # table's field types.
    conn = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = conn.cursor()
    cur.execute("create table t (v char(2))")
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table t (v REAL)")
    ref.execute("insert into t values (0.1)")
    ref.commit()
    cur.execute(f"attach database '{tmp_path / 'x.db'}' as x")
    assert cur.execute("select v from x.t").fetchall() == [(0.1,)]
    assert tuple(cur.description[0])[1:3] == (602, None)  # SQLite's REAL, not the DBF field's Char (501) of 2
    conn.close()


# CREATE TABLE ... AS SELECT from columns of an attached database: each new field is chosen from the
# values the column holds, as for an expression, and keeps them. (declared type, values, the field
# of each dialect: Visual FoxPro, dBase IV)
FITTED = [
    ("REAL", [0.1, 2.5, 16777217.0], ("B", "N(20,1)")),
    ("NUMERIC", [1, 2.5, -3.25], ("B", "N(20,2)")),
    ("DECIMAL(10,3)", [3.141592653589793, 1], ("B", "N(20,15)")),
    ("INTEGER", [1, 2 ** 31, -7], ("N(20,0)", "N(20,0)")),
    ("BIGINT", [1, -7], ("I", "N(20,0)")),
    ("TEXT", ["abc", "a longer text"], ("M", "M")),
    ("VARCHAR(20)", ["abc", "a longer text"], ("V", "C(13,0)")),
]


def field_of(path, name):
    """The type letter, width and decimals of a field, from the table file's descriptors (dBase
    VII's of 48 bytes after a header of 68, the others' of 32 after one of 32)."""
    data = open(path, "rb").read()
    seven = data[0] & 0x07 == 4
    start, size, letter_at = (68, 48, 32) if seven else (32, 32, 11)
    for at in range(start, len(data), size):
        if data[at] == 0x0D:
            break
        if data[at:at + letter_at].rstrip(b"\x00").decode().upper() == name:
            return chr(data[at + letter_at]), data[at + letter_at + 1 if seven else at + 16], \
                data[at + letter_at + 2 if seven else at + 17]
    raise KeyError(name)


@pytest.mark.parametrize("declared, values, fields", FITTED, ids=[c[0] for c in FITTED])
@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseIV"])
def test_create_table_as_select_keeps_the_values_of_attached_columns(tmp_path, dialect, declared, values, fields):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute(f"create table st (k INTEGER, v {declared})")
    ref.executemany("insert into st values (?, ?)", list(enumerate(values)))
    ref.commit()
    want = ref.execute("select k, v from st order by k").fetchall()
    conn, cur = attach_x_db(tmp_path, dialect, alias="side")
    cur.execute("create table c as select k, v as x from side.st")
    got = cur.execute("select k, x from c order by k").fetchall()
    assert got == want, got
    conn.close()
    letter, width, decimals = field_of(str(tmp_path / "c.DBF"), "X")
    field = fields[0 if dialect == "VisualFoxPro" else 1]
    assert (letter if letter in "BIVM" else f"{letter}({width},{decimals})") == field


# CREATE TABLE ... AS SELECT of date-times (a DBF date-time field, attached DATETIME and TIMESTAMP
# columns): the dialect's own date-time field, holding what INSERT ... SELECT stores there (the
# milliseconds, before 1899 too); a dialect without one refuses them, and every dialect refuses a
# column of times of day, with DataError and no table. (dialect, its date-time field or None)
DATE_TIME_FIELDS = [("VisualFoxPro", "T"), ("dBaseVII", "@"), ("dBaseIV", None), ("dBaseIII", None),
                    ("FoxPro2", None)]


@pytest.mark.parametrize("dialect, letter", DATE_TIME_FIELDS, ids=[d for d, _ in DATE_TIME_FIELDS])
def test_create_table_as_select_keeps_date_times_in_the_dialects_field(tmp_path, dialect, letter):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table s (k INTEGER, dt DATETIME, ts TIMESTAMP, tm TIME)")
    ref.executemany("insert into s values (?, ?, ?, ?)",
                    [(1, "2020-01-02 03:04:05.123", "1850-06-07 08:09:10.250", "03:04:05.123"),
                     (2, "2021-02-03 04:05:06", "2021-02-03 04:05:06.007", None)])
    ref.commit()
    ref.close()
    want = [datetime.datetime(2020, 1, 2, 3, 4, 5, 123000), datetime.datetime(2021, 2, 3, 4, 5, 6),
            datetime.datetime(1850, 6, 7, 8, 9, 10, 250000), datetime.datetime(2021, 2, 3, 4, 5, 6, 7000)]
    conn, cur = attach_x_db(tmp_path, dialect, alias="side")
    sources = ["select k, dt as v from side.st", "select k, ts as v from side.st"]
    if letter:
        cur.execute(f"create table own (k int, v {'datetime' if letter == 'T' else 'timestamp'})")
        cur.execute("insert into own select k, ts from side.s")
        sources.append("select k, v from own")
    for n, source in enumerate(sources):
        source = source.replace("side.st", "side.s")
        if not letter:
            with pytest.raises(zibex.DataError, match=f"holds date-times, which no field of a table of type {dialect}"):
                cur.execute(f"create table c{n} as {source}")
            assert not any(p.name.lower() == f"c{n}.dbf" for p in tmp_path.iterdir())
            continue
        cur.execute(f"create table c{n} as {source}")
        assert field_of(str(tmp_path / f"c{n}.DBF"), "V")[0] == letter
        got = [v for _, v in cur.execute(f"select k, v from c{n} order by k").fetchall()]
        assert got == want[2 * min(n, 1):2 * min(n, 1) + 2], source
    with pytest.raises(zibex.DataError, match="holds times of day"):
        cur.execute("create table t_of_day as select tm from side.s")
    conn.close()


@pytest.mark.parametrize("dialect, letter", DATE_TIME_FIELDS, ids=[d for d, _ in DATE_TIME_FIELDS])
def test_create_table_as_select_keeps_the_times_of_a_date_column(tmp_path, dialect, letter):
    # A DATE column whose values name times of day (a text, a Julian day) takes the dialect's
    # date-time field, or is refused where the dialect has none; one of dates alone a date field.
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table s (k INTEGER, d DATE)")
    ref.executemany("insert into s values (?, ?)", [(1, "2024-03-05 07:08:09.250"), (2, 2459000.75), (3, "2024-03-06")])
    ref.commit()
    ref.close()
    conn, cur = attach_x_db(tmp_path, dialect, alias="side")
    cur.execute("create table dates as select k, d from side.s where k = 3")
    assert field_of(str(tmp_path / "dates.DBF"), "D")[0] == "D"
    assert cur.execute("select d from dates").fetchall() == [(datetime.date(2024, 3, 6),)]
    if not letter:
        with pytest.raises(zibex.DataError, match=f"holds dates with times of day, which no field of a table of "
                                                  f"type {dialect}"):
            cur.execute("create table c as select k, d from side.s")
        assert not any(p.name.lower() == "c.dbf" for p in tmp_path.iterdir())
        return
    cur.execute("create table c as select k, d from side.s")
    assert field_of(str(tmp_path / "c.DBF"), "D")[0] == letter
    assert [v for _, v in cur.execute("select k, d from c order by k").fetchall()] == [
        datetime.datetime(2024, 3, 5, 7, 8, 9, 250000), datetime.datetime(2020, 5, 31, 6),
        datetime.datetime(2024, 3, 6)]
    conn.close()


# A number given for a date or date-time field is the Julian day it is to SQLite's date functions,
# on every road a value takes into a field (what CREATE TABLE ... AS stores of an attached DATE
# column, INSERT ... SELECT stores there too); a number outside the years 1 to 9999 is refused.
JULIAN_DAYS = [2460374.5, 2459000.75, 1721425.5, 5373484.4999, 2460374]
NO_DAYS = [20240305, 1.7e9, 1721425.4999, 5373484.5, -1]
JULIAN_ROADS = {
    "insert select": lambda cur, rows: cur.execute("insert into h select k, d, d from side.s"),
    "insert values": lambda cur, rows: [cur.execute("insert into h values (?, ?, ?)", (k, v, v)) for k, v in rows],
    "executemany": lambda cur, rows: cur.executemany("insert into h values (?, ?, ?)", [(k, v, v) for k, v in rows]),
    "update": lambda cur, rows: [cur.execute("insert into h (k) values (?)", (k,)) and
                                 cur.execute("update h set d = ?, t = ? where k = ?", (v, v, k)) for k, v in rows],
    "update expression": lambda cur, rows: [cur.execute("insert into h (k) values (?)", (k,)) and
                                            cur.execute("update h set d = ? + 0, t = ? * 1 where k = ?", (v, v, k))
                                            for k, v in rows],
}


@pytest.mark.parametrize("road", JULIAN_ROADS)
@pytest.mark.parametrize("dialect, moment", [("VisualFoxPro", "datetime"), ("dBaseVII", "timestamp")])
def test_a_number_written_to_a_date_field_is_a_julian_day(tmp_path, dialect, moment, road):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table s (k INTEGER, d DATE)")
    ref.executemany("insert into s values (?, ?)", list(enumerate(JULIAN_DAYS)))
    ref.commit()
    want = [(k, datetime.date.fromisoformat(d), datetime.datetime.fromisoformat(t)) for k, d, t in
            ref.execute("select k, date(d), strftime('%Y-%m-%d %H:%M:%f', d) from s order by k")]
    conn, cur = attach_x_db(tmp_path, dialect, alias="side")
    cur.execute(f"create table h (k int, d date, t {moment})")
    JULIAN_ROADS[road](cur, list(enumerate(JULIAN_DAYS)))
    assert cur.execute("select k, d, t from h order by k").fetchall() == want
    cur.execute("delete from h")
    ref.execute("delete from s")
    ref.executemany("insert into s values (?, ?)", list(enumerate(NO_DAYS)))
    ref.commit()
    for k, v in enumerate(NO_DAYS):
        with pytest.raises(zibex.DataError, match='Field "[dD]" of record [0-9]+ \\(type D\\) cannot hold the value'):
            JULIAN_ROADS[road](cur, [(k, v)])
    assert cur.execute("select count(*) from h where d is not null").fetchall() == [(0,)]
    conn.close()
    ref.close()


def test_insert_select_stores_an_attached_date_as_create_table_as_does(tmp_path):
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table s (d DATE)")
    ref.executemany("insert into s values (?)", [(2460374.5,), ("2024-03-06",), (None,)])
    ref.commit()
    ref.close()
    conn, cur = attach_x_db(tmp_path, "dBaseIV", alias="side")
    cur.execute("create table h as select d from side.s")
    cur.execute("insert into h (d) select d from side.s")
    rows = cur.execute("select d from h").fetchall()
    assert rows == [(datetime.date(2024, 3, 5),), (datetime.date(2024, 3, 6),), (None,)] * 2
    conn.close()


def test_a_str_type_cast_of_a_date_or_time_reads_back_as_the_plain_value(tmp_path):
    # The text keeps what the plain read gives: a date-time field's milliseconds, an attached DATE's
    # time of day, a timestamp's fraction.
    ref = sqlite3.connect(str(tmp_path / "x.db"))
    ref.execute("create table a (id INTEGER, d DATE, dt DATETIME)")
    ref.executemany("insert into a values (?, ?, ?)", [(1, "2024-03-05 07:08:09.250", "2024-03-05 07:08:09.250"),
                                                        (2, "2024-03-06", "2024-03-06")])
    ref.commit()
    ref.close()
    conn, cur = attach_x_db(tmp_path, "VisualFoxPro")
    cur.execute("create table v (id int, t datetime, d date)")
    cur.executemany("insert into v values (?, ?, ?)", [(1, datetime.datetime(2024, 3, 5, 7, 8, 9, 250000),
                                                        datetime.date(2024, 3, 5)),
                                                       (2, datetime.datetime(2024, 3, 6), None)])
    for sql in ["select t, d from v order by id", "select d, dt from x.a order by id"]:
        plain_rows = [[plain(v) for v in row] for row in cur.execute(sql).fetchall()]
        casting = conn.cursor()
        for code in {column[1] for column in cur.description}:
            casting.addtypecast(code, str)
        texts = casting.execute(sql).fetchall()
        assert all(type(v) is str for row in texts for v in row if v is not None), texts
        read_back = [[None if t is None else type(p).fromisoformat(t) for p, t in zip(prow, trow)]
                     for prow, trow in zip(plain_rows, texts)]
        assert read_back == plain_rows, (sql, texts)
    conn.close()
