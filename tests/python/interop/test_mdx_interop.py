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
    rows, live, operations = [], [], []
    for _ in range(10000):
        kind = rnd.random()
        alive = [i for i, a in enumerate(live) if a]
        if kind < 0.5 or not alive:
            row = random_row(rnd)
            rows.append(row)
            live.append(True)
            operations.append({"op": "append", "values": as_json(row)})
        elif kind < 0.8:
            at = rnd.choice(alive)
            rows[at] = random_row(rnd)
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

    # Every record by key, deleted ones too (they keep their keys), equal keys by record number.
    alive = list(range(len(rows)))
    tags = {
        "NAME": (20, lambda row: char_key(row[0], 20), lambda row: char_key(row[0], 20)),
        "PRICE": (12, lambda row: row[1] or 0, lambda row: numeric_key(row[1])),
        "DAY": (8, lambda row: row[2] or datetime.date.min, lambda row: date_key(row[2])),
    }
    for tag, (length, order, key) in tags.items():
        expected = [(key(rows[i]), i + 1) for i in sorted(alive, key=lambda i: (order(rows[i]), i))]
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


@pytest.mark.parametrize("dialect", ["dBaseIV", "dBaseV"])
def test_float_fields_take_numeric_tags(tmp_path, dialect):
    """An F field of dBase IV is a number written as text, as an N field is: CREATE INDEX makes its tag
    of numeric keys, which index_dump reads in order, and searches through the tag keep what a scan
    keeps."""
    import zibex
    values = [2.5, -1.25, 10, None, 0, -0.01, 99999.99, 7.1]
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (f FLOAT(8,2), k NUMERIC(3))")
    cur.executemany("insert into t values (?, ?)", [(v, i) for i, v in enumerate(values, 1)])
    scans = [cur.execute("select k from t where f %s ? order by k" % op, (2.5,)).fetchall() for op in ("<", "=", ">=")]
    cur.execute("create index f on t (f)")
    assert cur.execute("select k from t where f = 7.1").fetchall() == [(8,)]
    assert [cur.execute("select k from t where f %s ? order by k" % op, (2.5,)).fetchall()
            for op in ("<", "=", ">=")] == scans
    c.close()
    if INDEX_DUMP:
        index = next(p for p in tmp_path.iterdir() if p.suffix.upper() == ".MDX")
        order = sorted(range(len(values)), key=lambda i: (decimal.Decimal(str(values[i] or 0)), i))
        expected = [(numeric_key(None if values[i] is None else decimal.Decimal(str(values[i]))), i + 1)
                    for i in order]
        assert index_dump(index, "F", 12) == expected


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


def mdx_entries(path, tag):
    """The (key bytes, record number) entries of a tag in the order of its pages, read from the file's
    bytes: the tag table (entries of 32 bytes in version 2, 43 in version 3), the tag's header
    (root block, key length, item length) and the B-tree pages below the root."""
    data = path.read_bytes()
    entry_length, count = data[26], int.from_bytes(data[28:30], "little")
    name_width = 11 if entry_length == 32 else 33
    for k in range(count):
        entry = data[512 + (k + 1) * entry_length:][:entry_length]
        if entry[4:4 + name_width].rstrip(b"\0").decode("ascii") == tag.upper():
            header = int.from_bytes(entry[0:4], "little") * 512
            break
    else:
        raise AssertionError("no tag %s" % tag)
    root = int.from_bytes(data[header:header + 4], "little")
    key_length = int.from_bytes(data[header + 12:header + 14], "little")
    item = int.from_bytes(data[header + 18:header + 20], "little")

    def page(block):
        start = block * 512
        n = int.from_bytes(data[start:start + 4], "little", signed=True)
        items = [data[start + 8 + i * item:][:item] for i in range(n)]
        trailing = int.from_bytes(data[start + 8 + n * item:][:4], "little")
        if trailing == 0:  # a leaf: record numbers and keys
            return [(it[4:4 + key_length], int.from_bytes(it[:4], "little")) for it in items]
        return [e for it in items for e in page(int.from_bytes(it[:4], "little"))] + page(trailing)

    return page(root)


def long_key(value):
    """A dBase VII long integer as its field and its key hold it: big-endian with the sign bit
    flipped (0 is 0x80000000); four zero bytes are the blank field."""
    return bytes(4) if value is None else ((value + 2 ** 31) % 2 ** 32).to_bytes(4, "big")


LONGS = [2, -1, 0, None, -2, 1, 0, 2147483647, -2147483647, -1]


@pytest.mark.parametrize("build", ["incremental", "bulk", "reindex"])
def test_dbase7_long_integer_tags_in_numeric_order(tmp_path, engine, build):
    """A tag on an I field orders the numbers as numbers (0 between -1 and 1), blanks first; NULL
    is the blank and reads back NULL; lookups through the tag and a local index answer as the
    numbers do."""
    import zibex
    c = zibex.connect("Database=%s;DBFFormat=dBaseVII" % tmp_path)
    cur = c.cursor()
    cur.execute("create table t (i INTEGER)")
    if build == "incremental":
        cur.execute("create index i on t (i)")
    cur.executemany("insert into t values (?)", [(v,) for v in LONGS])
    if build != "incremental":
        cur.execute("create index i on t (i)")
    if build == "reindex":
        cur.execute("reindex t")
    c.close()
    table = next(p for p in tmp_path.iterdir() if p.suffix.upper() == ".DBF")
    data = table.read_bytes()
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    assert [data[header + r * size + 1:][:4] for r in range(len(LONGS))] == [long_key(v) for v in LONGS]

    # The keys are the fields' bytes, in numeric order; equal keys in record order.
    order = sorted(range(len(LONGS)), key=lambda r: (LONGS[r] is not None, LONGS[r] or 0, r))
    index = next(p for p in tmp_path.iterdir() if p.suffix.upper() == ".MDX")
    assert mdx_entries(index, "I") == [(long_key(LONGS[r]), r + 1) for r in order]
    assert walk(engine, table, "dfdBaseVII", "I") == [r + 1 for r in order]

    ops = {"=": lambda a, b: a == b, "<": lambda a, b: a < b, "<=": lambda a, b: a <= b,
           ">": lambda a, b: a > b, ">=": lambda a, b: a >= b, "<>": lambda a, b: a != b}
    for options in ("", ";IndexOnReading=Local"):
        c = zibex.connect("Database=%s;DBFFormat=dBaseVII%s" % (tmp_path, options))
        cur = c.cursor()
        assert [r[0] for r in cur.execute("select i from t order by rowid")] == LONGS
        assert [r[0] for r in cur.execute("select rowid from t where i is null")] == [4]
        for probe in (-3, -2, -1, -0.5, 0, 1, 2, 2147483647):
            for op, holds in ops.items():
                want = [r + 1 for r, v in enumerate(LONGS) if v is not None and holds(v, probe)]
                sql = "select rowid from t where i %s ? order by rowid" % op
                assert [r[0] for r in cur.execute(sql, (probe,))] == want, (options, op, probe)
                count = cur.execute("select count(*) from t where i %s ?" % op, (probe,)).fetchall()
                assert count == [(len(want),)], (options, op, probe)
        c.close()
