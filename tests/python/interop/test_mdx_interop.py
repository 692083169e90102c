"""dBase IV and Clipper tables and MDX tags written by the table engine, read back by independent
readers: `index_dump` (Debian's libdbd-xbase-perl) for the tags, `dbfread` and `dbf` for the tables."""
import datetime
import decimal
import random
import shutil
import struct
import subprocess

import dbf
import dbfread
import pytest

INDEX_DUMP = shutil.which("index_dump")


def create(engine, path, fmt, version, *columns):
    engine._run("create", path.parent, path.name, fmt, version, *columns)


def create_index(engine, path, fmt, *fields):
    engine._run("index", path.parent, path.name, fmt, *fields)


def walk(engine, path, fmt, tag):
    import json
    return json.loads(engine._run("walk", path.parent, path.name, fmt, tag))


def index_dump(path, tag, key_length):
    """The (key bytes, record number) entries `index_dump` lists: each line is the raw key, a
    blank and the record number."""
    out = subprocess.run([INDEX_DUMP, str(path), tag], capture_output=True, check=True).stdout
    entries, pos = [], 0
    while pos < len(out):
        key = out[pos:pos + key_length]
        pos += key_length
        assert out[pos:pos + 1] == b" ", out[pos - key_length:pos + 20]
        end = out.index(b"\n", pos)
        entries.append((key, int(out[pos + 1:end])))
        pos = end + 1
    return entries


def numeric_key(value):
    """The 12-byte MDX key of a decimal: exponent + 0x34, sign, digit count, packed digits."""
    if value is None or value == 0:
        return bytes([0x34, 0x01]) + bytes(10)
    sign, digits, exponent = value.normalize().as_tuple()
    digits = digits[:20]
    key = bytearray(12)
    key[0] = 0x34 + len(value.normalize().as_tuple().digits) + exponent
    key[1] = (0x80 if sign else 0) | (len(digits) << 2) | 1
    for i, digit in enumerate(digits):
        key[2 + i // 2] |= digit << (0 if i % 2 else 4)
    return bytes(key)


def date_key(day):
    """The Julian day number as a little-endian double; no date gives zero bytes."""
    return bytes(8) if day is None else struct.pack("<d", day.toordinal() + 1721425.0)


def char_key(text, length):
    return (text or "").encode("ascii").ljust(length, b" ")


NAMES = ["n%02d" % i for i in range(40)] + [None]


def random_row(rnd):
    price = None if rnd.random() < 0.03 else decimal.Decimal(rnd.randint(-100000, 100000)) / 100
    day = None if rnd.random() < 0.03 else datetime.date(2000, 1, 1) + datetime.timedelta(days=rnd.randint(0, 400))
    return [rnd.choice(NAMES), price, day]


def as_json(row):
    name, price, day = row
    return [name, None if price is None else str(price), None if day is None else day.isoformat()]


@pytest.mark.skipif(INDEX_DUMP is None, reason="index_dump (libdbd-xbase-perl) is not installed")
def test_random_changes_agree_with_index_dump(tmp_path, engine):
    path = tmp_path / "t.dbf"
    create(engine, path, "dfdBaseIV", "0x0B", "NAME:CHAR:20", "PRICE:NUMERIC:10:2", "DAY:DATE")
    (tmp_path / "t.mdx").touch()  # the index goes into the file of this spelling, which index_dump needs
    create_index(engine, path, "dfdBaseIV", "NAME", "PRICE", "DAY")

    rnd = random.Random(31)
    rows, stamps, live, operations = [], [], [], []
    for op in range(10000):
        kind = rnd.random()
        alive = [i for i, a in enumerate(live) if a]
        if kind < 0.5 or not alive:
            row = random_row(rnd)
            rows.append(row)
            stamps.append(op)
            live.append(True)
            operations.append({"op": "append", "values": as_json(row)})
        elif kind < 0.8:
            at = rnd.choice(alive)
            rows[at] = random_row(rnd)
            stamps[at] = op  # an update puts every key in again
            operations.append({"op": "update", "recno": at + 1, "values": as_json(rows[at])})
        else:
            at = rnd.choice(alive)
            live[at] = False
            operations.append({"op": "delete", "recno": at + 1})
    engine.apply(path, "dfdBaseIV", operations)

    # The table as an independent reader sees it.
    table = dbfread.DBF(str(path), load=True)
    assert [[r["NAME"] or None, r["PRICE"], r["DAY"]] for r in table.records] == \
        [[row[0], None if row[1] is None else float(row[1]), row[2]] for row, a in zip(rows, live) if a]

    # Every record by key, deleted ones too (they keep their keys), equal keys in the order their
    # keys went in.
    alive = list(range(len(rows)))
    tags = {
        "NAME": (20, lambda row: char_key(row[0], 20), lambda row: char_key(row[0], 20)),
        "PRICE": (12, lambda row: row[1] or 0, lambda row: numeric_key(row[1])),
        "DAY": (8, lambda row: row[2] or datetime.date.min, lambda row: date_key(row[2])),
    }
    for tag, (length, order, key) in tags.items():
        expected = [(key(rows[i]), i + 1) for i in sorted(alive, key=lambda i: (order(rows[i]), stamps[i]))]
        assert index_dump(tmp_path / "t.mdx", tag, length) == expected, tag
        assert walk(engine, path, "dfdBaseIV", tag) == [r for _, r in expected], tag


def test_numeric_keys_beside_index_dump(tmp_path, engine):
    """Keys with and without decimals, negative and zero, as bytes and in order."""
    values = ["123.45", "0", "-1", "0.001", "99999999999", "-0.5", "100", "1", "-123.45", "0.01"]
    path = tmp_path / "n.dbf"
    create(engine, path, "dfdBaseIV", "0x0B", "N:NUMERIC:16:3")
    (tmp_path / "n.mdx").touch()
    create_index(engine, path, "dfdBaseIV", "N")
    engine.apply(path, "dfdBaseIV", [{"op": "append", "values": [v]} for v in values])
    order = sorted(range(len(values)), key=lambda i: decimal.Decimal(values[i]))
    expected = [(numeric_key(decimal.Decimal(values[i])), i + 1) for i in order]
    assert walk(engine, path, "dfdBaseIV", "N") == [r for _, r in expected]
    if INDEX_DUMP:
        assert index_dump(tmp_path / "n.mdx", "N", 12) == expected


def test_dbase_iv_tables_read_by_dbfread(tmp_path, engine):
    path = tmp_path / "m.dbf"
    create(engine, path, "dfdBaseIV", "0x0B", "NAME:CHAR:10", "QTY:NUMERIC:5", "PRICE:NUMERIC:8:2", "DAY:DATE",
           "OK:LOGICAL", "NOTE:MEMO")
    rows = [["apple", 5, 1.25, "2024-01-31", True, "first memo"],
            ["pear", -12, -99.5, "1999-12-31", False, "x" * 3000],
            ["", None, None, None, None, None]]
    engine.apply(path, "dfdBaseIV", [{"op": "append", "values": r} for r in rows])
    assert path.read_bytes()[0] == 0x8B
    table = dbfread.DBF(str(path), load=True)
    assert table.dbversion == "dBASE IV with memo"
    got = [[r["NAME"] or None, r["QTY"], r["PRICE"], r["DAY"], r["OK"]] for r in table.records]
    assert got == [["apple", 5, 1.25, datetime.date(2024, 1, 31), True],
                   ["pear", -12, -99.5, datetime.date(1999, 12, 31), False],
                   [None, None, None, None, None]]
    # dbfread reads the memo blocks of dBase IV memo files as 512-byte blocks; the memo file
    # has 1024-byte blocks, which the engine reads back.
    assert [r["values"][5] for r in engine.dump(path, "dfdBaseIV")["rows"]] == ["first memo", "x" * 3000, None]


def test_clipper_tables_read_by_both_packages(tmp_path, engine):
    path = tmp_path / "c.dbf"
    create(engine, path, "dfClipper", "0x03", "TEXT:CHAR:300", "QTY:NUMERIC:5", "DAY:DATE", "OK:LOGICAL")
    rows = [["a" * 299 + "z", 7, "2024-02-29", True], ["short", -3, None, False]]
    engine.apply(path, "dfClipper", [{"op": "append", "values": r} for r in rows])
    expected = [["a" * 299 + "z", 7, datetime.date(2024, 2, 29), True], ["short", -3, None, False]]
    assert [list(r.values()) for r in dbfread.DBF(str(path), load=True).records] == expected
    table = dbf.Table(str(path), dbf_type="clp")
    table.open(mode=dbf.READ_ONLY)
    try:
        assert [[r[0].rstrip(), r[1], r[2], r[3]] for r in table] == expected
    finally:
        table.close()
