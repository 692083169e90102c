"""UPDATE touches only the columns it sets: the others, memo included, keep their bytes in the
table and the memo file, and every tag still finds what a scan finds. Each statement also runs on
Python's sqlite3, whose rows the table must then hold."""
import datetime
import re
import shutil
import sqlite3
import subprocess

import pytest

import zibex

INDEX_DUMP = shutil.which("index_dump")
FORMATS = ["VisualFoxPro", "FoxPro2", "dBaseIV", "dBaseVII"]
COLUMNS = ["ID", "NAME", "QTY", "DAY", "FLAG", "NOTE"]
ROWS = [(i, "name %03d" % (i * 37 % 101), i % 9, datetime.date(2001, 1, 1) + datetime.timedelta(days=i * 11),
         i % 3 == 0, ("note of row %d " % i) * (1 + i % 4) if i % 4 else None) for i in range(1, 61)]


def connect(folder, fmt, mode="Shared"):
    return zibex.connect("Database=%s;DBFFormat=%s;ConnectMode=%s" % (folder, fmt, mode))


def make_table(folder, fmt):
    c = connect(folder, fmt)
    cur = c.cursor()
    cur.execute("create table t (ID numeric(6,0), NAME char(20), QTY numeric(6,0), DAY date, FLAG logical, "
                "NOTE memo)")
    cur.executemany("insert into t values (?, ?, ?, ?, ?, ?)", ROWS)
    cur.execute("create index ID on t (ID)")
    cur.execute("create index NAME on t (NAME)")
    c.close()
    ref = sqlite3.connect(":memory:")
    ref.execute("create table t (ID, NAME, QTY, DAY, FLAG, NOTE)")
    ref.executemany("insert into t values (?, ?, ?, ?, ?, ?)", [r[:3] + (r[3].isoformat(), int(r[4]), r[5]) for r in ROWS])
    return ref


def file_of(folder, *extensions):
    return next(p for p in folder.iterdir() if p.suffix.lower() in extensions)


def layout(data):
    """(header length, record length, {field name: (offset, length)}) of a table file."""
    level7 = data[0] & 0x07 == 4
    start, size, type_at, length_at = (68, 48, 32, 33) if level7 else (32, 32, 11, 16)
    fields, offset, pos = {}, 1, start
    while data[pos] != 0x0D:
        name = data[pos:pos + (32 if level7 else 11)].split(b"\0")[0].decode().upper()
        length = data[pos + length_at]
        fields[name] = (offset, length)
        offset += length
        pos += size
    return int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little"), fields


def records(data, blank=()):
    """The records of a table file, with the bytes of the fields in `blank` cleared."""
    header, length, fields = layout(data)
    out = []
    for at in range(header, len(data) - length + 1, length):
        record = bytearray(data[at:at + length])
        for name in blank:
            offset, width = fields[name]
            record[offset:offset + width] = bytes(width)
        out.append(bytes(record))
    return out


def rows_of(cur):
    got = cur.execute("select ID, NAME, QTY, DAY, FLAG, NOTE from t order by rowid").fetchall()
    return [(r[0], (r[1] or "").rstrip(), r[2], str(r[3]), int(bool(r[4])), r[5] or None) for r in got]


def reference_rows(ref):
    return [(r[0], r[1], r[2], r[3], r[4], r[5]) for r in ref.execute("select * from t order by rowid")]


# (statement, parameter rows, the columns it sets)
PARTIAL = [
    ("update t set QTY = ? where ID = ?", [(k % 5 + 100, k) for k in (3, 17, 40, 41, 60)], ["QTY"]),
    ("update t set QTY = QTY + 1000, FLAG = 1 where ID % 7 = 2", [()], ["QTY", "FLAG"]),
    ("update t set NAME = ? where ID = ?", [("renamed %d" % k, k) for k in (2, 4, 33)], ["NAME"]),
    ("update t set DAY = '1999-12-31'", [()], ["DAY"]),
]


@pytest.mark.parametrize("fmt", FORMATS)
def test_columns_not_set_keep_their_bytes(tmp_path, fmt):
    ref = make_table(tmp_path, fmt)
    table, memo = file_of(tmp_path, ".dbf"), file_of(tmp_path, ".fpt", ".dbt")
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    for sql, params, columns in PARTIAL:
        before, memo_before = table.read_bytes(), memo.read_bytes()
        cur.executemany(sql, params)
        ref.executemany(sql, params)
        after = table.read_bytes()
        assert records(after, columns) == records(before, columns), sql
        assert records(after) != records(before), sql
        assert memo.read_bytes() == memo_before, sql
        assert rows_of(cur) == reference_rows(ref), sql
    c.close()


@pytest.mark.parametrize("fmt", FORMATS)
def test_columns_set_to_their_own_values_keep_their_bytes(tmp_path, fmt):
    ref = make_table(tmp_path, fmt)
    table, memo = file_of(tmp_path, ".dbf"), file_of(tmp_path, ".fpt", ".dbt")
    before, memo_before = records(table.read_bytes()), memo.read_bytes()
    c = connect(tmp_path, fmt)
    cur = c.cursor()
    cur.execute("update t set NOTE = NOTE, NAME = NAME, DAY = DAY, FLAG = FLAG where ID % 2 = 0")
    cur.execute("update t set NOTE = NOTE where ID = 5")
    assert records(table.read_bytes()) == before
    assert memo.read_bytes() == memo_before
    assert rows_of(cur) == reference_rows(ref)
    c.close()


def tag_dump_order(index, tag):
    out = subprocess.run([INDEX_DUMP, "--type=char", str(index), tag], capture_output=True, check=True).stdout
    return [int(m.group(1)) for m in re.finditer(rb" (\d+)\n", out)]


@pytest.mark.parametrize("mode", ["Shared", "Exclusive"])
@pytest.mark.parametrize("fmt", FORMATS)
def test_key_updates_keep_tags_equal_to_a_scan(tmp_path, fmt, mode):
    ref = make_table(tmp_path, fmt)
    c = connect(tmp_path, fmt, mode)
    cur = c.cursor()
    for sql, params in (("update t set ID = ID + 1000 where ID % 3 = 0", [()]),
                        ("update t set NAME = ? where ID = ?", [("moved %d" % k, k) for k in (1, 5, 1011, 59)]),
                        ("update t set ID = ?, QTY = 0 where NAME = ?", [(k + 500, "name %03d" % (k * 37 % 101))
                                                                          for k in (7, 8, 20)])):
        cur.executemany(sql, params)
        ref.executemany(sql, params)
    expected = reference_rows(ref)
    assert rows_of(cur) == expected
    scan = {r[0]: [r] for r in expected}
    for key in sorted(scan) + [3, 7, 9999]:
        assert [r[:2] for r in scan.get(key, [])] == [(r[0], r[1].rstrip()) for r in cur.execute(
            "select ID, NAME from t where ID = ?", (key,))], key
    for name in {r[1] for r in expected} | {"name 003"}:
        want = sorted(r[0] for r in expected if r[1] == name)
        assert sorted(r[0] for r in cur.execute("select ID from t where NAME = ?", (name,))) == want, name
    low, high = 10, 1020
    assert [r[0] for r in cur.execute("select ID from t where ID between ? and ? order by ID", (low, high))] == \
        sorted(r[0] for r in expected if low <= r[0] <= high)
    c.close()
    index = file_of(tmp_path, ".cdx", ".mdx")
    if INDEX_DUMP and index.suffix.lower() == ".cdx":
        # Another reader walks the NAME tag in key order, equal keys by record number.
        order = sorted(range(1, len(expected) + 1), key=lambda n: (expected[n - 1][1].ljust(20), n))
        assert tag_dump_order(index, "NAME") == order
