"""The table engine against two independent DBF packages: tables they write read through the
engine, and tables the engine changes read back through them."""
import datetime
import decimal
import pathlib
import re
import struct

import dbf
import dbfread
import pytest
import zibex

FIELDS = "name C(10); qty N(5,0); price N(8,2); day D; ok L; note M"
ROWS = [
    ("apple", 5, 1.25, datetime.date(2024, 1, 31), True, "first memo"),
    ("", None, None, None, False, ""),
    ("pear", -1234, -99.5, datetime.date(1999, 12, 31), True, "line 1\r\nline 2\r\n" * 40),
    ("x" * 10, 99999, 12345.67, datetime.date(2000, 2, 29), False, "é" * 3),
]


def write_with_dbf(path, dbf_type, deleted=None):
    """The sample rows written by `dbf`, with one record deleted when asked."""
    table = dbf.Table(str(path), FIELDS, dbf_type=dbf_type, codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for row in ROWS:
        table.append(row)
    if deleted is not None:
        dbf.delete(table[deleted])
    table.close()


def norm(value):
    """A value as both sides can compare it: blank texts and memos are None, dates YYYYMMDD."""
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.strftime("%Y%m%d")
    if isinstance(value, str):
        value = value.rstrip(" ")
        return value or None
    if isinstance(value, decimal.Decimal):
        return float(value)
    return value


def expected(value):
    """A value handed to the engine as it reads back: date texts lose their '-'."""
    if isinstance(value, str) and re.fullmatch(r"\d{4}-\d{2}-\d{2}", value):
        value = value.replace("-", "")
    return norm(value)


def engine_rows(dump):
    return [[norm(v) for v in row["values"]] for row in dump["rows"]]


def dbfread_rows(path, encoding=None):
    table = dbfread.DBF(str(path), load=True, encoding=encoding)
    return ([[norm(v) for v in r.values()] for r in table.records],
            [[norm(v) for v in r.values()] for r in table.deleted])


def dbf_rows(path):
    table = dbf.Table(str(path))
    table.open(mode=dbf.READ_ONLY)
    try:
        return [([norm(v) for v in record], dbf.is_deleted(record)) for record in table]
    finally:
        table.close()


def header(path):
    data = pathlib.Path(path).read_bytes()
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    return data, count, header_length, record_length


def check_file_end(path):
    data, count, header_length, record_length = header(path)
    end = header_length + count * record_length
    assert len(data) == end + 1 and data[end] == 0x1A, "one end marker right behind the last record"


@pytest.mark.parametrize("dbf_type, fmt", [("db3", "dfdBaseIII"), ("fp", "dfFoxPro2")])
def test_tables_written_by_dbf_read_through_the_engine(tmp_path, engine, dbf_type, fmt):
    path = tmp_path / "goods.dbf"
    write_with_dbf(path, dbf_type, deleted=1)
    dump = engine.dump(path, fmt)
    assert [f[0] for f in dump["fields"]] == ["NAME", "QTY", "PRICE", "DAY", "OK", "NOTE"]
    assert dump["count"] == len(ROWS)
    assert engine_rows(dump) == [[norm(v) for v in row] for row in ROWS]
    assert [row["deleted"] for row in dump["rows"]] == [False, True, False, False]


def apply_and_expect(engine, path, fmt, operations):
    """Applies the operations through the engine and answers the rows and deleted flags the
    engine's dump had before, changed as the operations say."""
    before = engine.dump(path, fmt)
    rows = engine_rows(before)
    deleted = [row["deleted"] for row in before["rows"]]
    engine.apply(path, fmt, operations)
    for op in operations:
        if op["op"] == "append":
            rows.append([expected(v) for v in op["values"]])
            deleted.append(False)
        elif op["op"] == "update":
            rows[op["recno"] - 1] = [expected(v) for v in op["values"]]
        else:
            deleted[op["recno"] - 1] = True
    assert engine_rows(engine.dump(path, fmt)) == rows
    return rows, deleted


def check_read_back(path, rows, deleted, encoding=None):
    live, gone = dbfread_rows(path, encoding)
    assert live == [r for r, d in zip(rows, deleted) if not d]
    assert gone == [r for r, d in zip(rows, deleted) if d]
    assert dbf_rows(path) == list(zip(rows, deleted))
    assert header(path)[1] == len(rows)
    check_file_end(path)


def test_corpus_changed_by_the_engine_reads_back(engine, corpus):
    folder = corpus("dbase3_dbt")
    path = folder / "journal.dbf"
    rows, deleted = apply_and_expect(engine, path, "dfdBaseIII", [
        {"op": "append", "values": [777, "2024-02-29", "appended\r\nmemo", True]},
        {"op": "update", "recno": 2, "values": [6, "20210303", "changed memo", True]},
        {"op": "update", "recno": 3, "values": [9, None, None, None]},
        {"op": "delete", "recno": 4},
    ])
    assert rows[-1] == [777, "20240229", "appended\r\nmemo", True]
    check_read_back(path, rows, deleted)

    folder = corpus("cdx_fpt")
    path = folder / "inventory.dbf"
    rows, deleted = apply_and_expect(engine, path, "dfFoxPro2", [
        {"op": "append", "values": ["SKU-NEW", 12, 3.5, "2023-07-01", False, "a new note"]},
        {"op": "update", "recno": 1, "values": ["SKU-0037B", -410, 79.2, "19990113", True, "changed"]},
        {"op": "delete", "recno": 5},
    ])
    check_read_back(path, rows, deleted)


def test_dbf_tables_changed_by_the_engine_read_back(tmp_path, engine):
    for dbf_type, fmt in [("db3", "dfdBaseIII"), ("fp", "dfFoxPro2")]:
        path = tmp_path / ("t_%s.dbf" % dbf_type)
        write_with_dbf(path, dbf_type)
        rows, deleted = apply_and_expect(engine, path, fmt, [
            {"op": "update", "recno": 2, "values": ["filled", 1, 0.5, "2024-12-24", True, "now a memo"]},
            {"op": "append", "values": ["new", 4321, None, None, False, None]},
            {"op": "delete", "recno": 1},
        ])
        check_read_back(path, rows, deleted, encoding="cp1252")


@pytest.mark.parametrize("indexed", [False, True], ids=["no index", "MDX"])
@pytest.mark.parametrize("fmt", ["dBaseIV", "dBaseV"])
def test_a_dbase_table_with_an_f_field_reads_as_dbase_by_default(tmp_path, fmt, indexed):
    """A table the module made in dBase IV or V with an F field (version byte 0x03, as without one)
    reads and writes in its dialect through a connection without DBFFormat: blanks are NULL, and a
    NULL written stays blank, as dbfread reads it."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, fmt))
    cur = c.cursor()
    cur.execute("create table t (ID numeric(4,0), S char(6), N numeric(6,2), F float(10,2))")
    cur.executemany("insert into t values (?, ?, ?, ?)", [(1, "a", 1.5, 2.5), (2, None, None, None), (4, "d", 4, 4)])
    if indexed:
        cur.execute("create index ID on t (ID)")
    c.close()
    table = tmp_path / "t.DBF"
    assert table.read_bytes()[0] == 0x03
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    cur.execute("insert into t values (3, NULL, NULL, NULL)")
    cur.execute("update t set N = NULL, F = NULL, S = NULL where ID = 4")
    want = [(1, "a", 1.5, 2.5), (2, None, None, None), (3, None, None, None), (4, None, None, None)]
    assert cur.execute("select ID, S, N, F from t order by ID").fetchall() == want
    assert cur.execute("select ID from t where N is null and F is null order by ID").fetchall() == [(2,), (3,), (4,)]
    if indexed:
        assert cur.execute("select ID from t where ID = 3").fetchall() == [(3,)]
    c.close()
    read = sorted((r["ID"], r["S"] or None, r["N"], r["F"]) for r in dbfread.DBF(str(table)))
    assert read == want
