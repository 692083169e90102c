"""SQL through the DBF connection against two independent DBF packages: a table `dbf` writes,
changed by INSERT, UPDATE and DELETE through the connection, reads back the same through
`dbf` and `dbfread`, with the deletion flags, the record count and the end-of-file marker."""
import datetime

import dbf
import dbfread

FIELDS = "name C(10); qty N(5,0); price N(8,2); day D; ok L"
ROWS = [
    ("apple", 5, 1.25, datetime.date(2024, 1, 31), True),
    ("pear", -12, -9.5, datetime.date(1999, 12, 31), False),
    ("plum", 7, 0.75, datetime.date(2000, 2, 29), True),
]

STATEMENTS = [
    "INSERT INTO fruit (NAME, QTY, PRICE, DAY, OK) VALUES ('kiwi', 3, 2.5, '2024-05-06', 1)",
    "UPDATE fruit SET QTY = QTY + 100, NAME = 'Pear' WHERE NAME = 'pear'",
    "DELETE FROM fruit WHERE NAME = 'plum'",
]

EXPECTED = [
    ["apple", 5, 1.25, datetime.date(2024, 1, 31), True],
    ["Pear", 88, -9.5, datetime.date(1999, 12, 31), False],
    ["kiwi", 3, 2.5, datetime.date(2024, 5, 6), True],
]


def write_table(folder):
    table = dbf.Table(str(folder / "fruit.dbf"), FIELDS, dbf_type="db3", codepage="cp1252")
    table.open(mode=dbf.READ_WRITE)
    for row in ROWS:
        table.append(row)
    table.close()


def plain(values):
    return [v.rstrip() if isinstance(v, str) else (float(v) if not isinstance(v, (bool, int, datetime.date)) else v)
            for v in values]


def test_changes_through_the_connection_read_back_by_both_packages(engine, tmp_path):
    write_table(tmp_path)
    engine.sql(tmp_path, "", *STATEMENTS)

    table = dbfread.DBF(str(tmp_path / "fruit.dbf"), load=True)
    assert [plain(r.values()) for r in table.records] == EXPECTED
    assert [plain(r.values())[0] for r in table.deleted] == ["plum"]

    other = dbf.Table(str(tmp_path / "fruit.dbf"))
    other.open(mode=dbf.READ_ONLY)
    try:
        assert len(other) == 4
        assert [dbf.is_deleted(r) for r in other] == [False, False, True, False]
        assert [plain(list(r))[0] for r in other] == ["apple", "Pear", "plum", "kiwi"]
    finally:
        other.close()

    data = (tmp_path / "fruit.dbf").read_bytes()
    assert int.from_bytes(data[4:8], "little") == 4
    header, record = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    assert [data[header + i * record] for i in range(4)] == [0x20, 0x20, ord("*"), 0x20]
    assert len(data) == header + 4 * record + 1 and data[-1] == 0x1A

    # The connection reads its own changes: deleted rows never come back.
    rows = engine.sql(tmp_path, "", "SELECT NAME, QTY FROM fruit ORDER BY rowid")[0]
    assert rows == [["apple", "5"], ["Pear", "88"], ["kiwi", "3"]]
