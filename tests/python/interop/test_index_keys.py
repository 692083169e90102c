"""Index keys of the values as the fields store them (rounded, cut to the width): tag lookups answer
as a scan of the stored values does, every tag walks in the order of the stored values, and an
independent reader (`index_dump`) decodes the keys to the stored values. The stored values come
from the table file itself, read without the engine."""
import datetime
import decimal
import re
import shutil
import subprocess

import pytest

import zibex

from test_mdx_interop import index_dump as mdx_entries, numeric_key, walk

INDEX_DUMP = shutil.which("index_dump")
OPERATORS = ["=", "<", "<=", ">", ">="]


def stored_fields(path):
    """{record number: {field name: field text}} of every record, read from the file's bytes."""
    data = path.read_bytes()
    count = int.from_bytes(data[4:8], "little")
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    fields, offset, pos = [], 1, 32
    while data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0")[0].decode("ascii").upper()
        length = data[pos + 16]
        fields.append((name, chr(data[pos + 11]), offset, length))
        offset += length
        pos += 32
    rows = {}
    for r in range(count):
        start = header + r * size
        rows[r + 1] = {name: data[start + at:start + at + length] for name, _, at, length in fields}
    return rows


def value_of(kind, raw):
    """The value of a field's bytes as SQLite gets it."""
    if kind in ("N", "F"):
        text = raw.decode("ascii").strip()
        return None if not text else float(text)
    if kind == "B":
        return float(memoryview(raw).cast("d")[0])
    if kind == "Y":
        return float(decimal.Decimal(int.from_bytes(raw, "little", signed=True)) / 10000)
    if kind == "C":
        return raw.decode("ascii").rstrip(" ") or None
    if kind == "D":
        text = raw.decode("ascii").strip()
        return None if not text else datetime.date(int(text[:4]), int(text[4:6]), int(text[6:]))
    raise AssertionError(kind)


def holds(stored, op, value):
    if stored is None:
        return False
    return {"=": stored == value, "<": stored < value, "<=": stored <= value, ">": stored > value,
            ">=": stored >= value}[op]


def check_lookups(folder, dialect, table, column, kind, rows):
    """Every stored value under every operator, through the tag and through a local index, gives the
    records the stored values give."""
    live = {r: value_of(kind, f[column]) for r, f in rows.items()}
    for options in ("", ";IndexOnReading=Local"):
        c = zibex.connect("Database=%s;DBFFormat=%s%s" % (folder, dialect, options))
        cur = c.cursor()
        for value in sorted({v for v in live.values() if v is not None}, key=lambda v: (v, str(v))):
            for op in OPERATORS:
                got = [r[0] for r in cur.execute("select rowid from %s where %s %s ? order by rowid"
                                                 % (table, column, op), (value,))]
                want = [r for r, v in sorted(live.items()) if holds(v, op, value)]
                assert got == want, (options, column, op, value)
        c.close()


def check_walk(records, tag, kind, rows):
    """The tag's records, first key to last, in the order of their stored values (a descending tag
    is walked from its last key)."""
    values = [value_of(kind, rows[r][tag]) for r in records]
    assert sorted(records) == sorted(rows)
    keyed = [(v is not None, v) for v in values]
    assert keyed == sorted(keyed), values


def check_cdx_keys(cdx, tag, kind, rows):
    """index_dump's reading of every numeric key is the stored value of its record."""
    out = subprocess.run([INDEX_DUMP, "--type=num", str(cdx), tag], capture_output=True, check=True, text=True).stdout
    entries = [(float(m.group(1)), int(m.group(2))) for m in re.finditer(r"^(\S+) (\d+)$", out, re.M)]
    assert sorted(r for _, r in entries) == sorted(rows)
    for key, record in entries:
        assert key == value_of(kind, rows[record][tag]), (record, key)


# (dialect, tool format, column type, the field's letter, values inserted, values set by UPDATE).
# Visual FoxPro columns are NOT NULL: the keys of nullable ones start with a byte index_dump does
# not know.
CASES = [
    ("FoxPro2", "dfFoxPro2", "NUMERIC(7,2)", "N", [2.675, -0.004, 19.99 * 1.2, 1.005, 3], [7.125]),
    ("VisualFoxPro", "dfVisualFoxPro", "NUMERIC(7,2) NOT NULL", "N", [2.675, -0.004, 19.99 * 1.2, 1.005, 3], [7.125]),
    ("VisualFoxPro", "dfVisualFoxPro", "FLOAT(8,1) NOT NULL", "F", [2.25, -2.25, 0.05, 7], [2.35]),
    # -0.0 is 0.0: between the negative numbers and the positive ones.
    ("FoxPro2", "dfFoxPro2", "NUMERIC(6,1)", "N", [-0.0, round(-0.3), -1.0, 0.0, 0.5, -0.04], [-0.0]),
    ("VisualFoxPro", "dfVisualFoxPro", "DOUBLE NOT NULL", "B", [-0.0, 0.0, -1.5, 2.5, -0.0], [-0.0]),
    # Currency: ten-thousandths, also beyond the twelve integer digits a double holds to them.
    ("VisualFoxPro", "dfVisualFoxPro", "CURRENCY NOT NULL", "Y",
     [381283882213.8165, -922337203685.4775, 9331286246343.906, 1234567890.1235, 12.34565, 0], [0.00005]),
    ("VisualFoxPro", "dfVisualFoxPro", "CHAR(4) NOT NULL", "C", ["abcdefg", "ab", "abcd", "abce"], ["abcdxyz"]),
    ("VisualFoxPro", "dfVisualFoxPro", "DATE NOT NULL", "D",
     [datetime.datetime(2000, 1, 1, 12, 30), datetime.date(1999, 12, 31), datetime.datetime(2000, 1, 2)],
     [datetime.datetime(1999, 12, 31, 23, 59)]),
    ("dBaseIV", "dfdBaseIV", "NUMERIC(7,2)", "N", [2.675, -0.004, 19.99 * 1.2, 1.005, 3], [7.125]),
]


@pytest.mark.parametrize("dialect, fmt, column, kind, inserted, updated", CASES)
def test_keys_are_those_of_the_stored_values(engine, tmp_path, dialect, fmt, column, kind, inserted, updated):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (K NUMERIC(3), A %s)" % column)
    cur.execute("create index A on t (A)")
    for k, value in enumerate(inserted):
        cur.execute("insert into t (K, A) values (?, ?)", (k, value))
    for k, value in enumerate(updated):
        cur.execute("update t set A = ? where K = ?", (value, k))
    c.close()
    path = tmp_path / "t.DBF"
    rows = stored_fields(path)
    check_lookups(tmp_path, dialect, "t", "A", kind, rows)
    check_walk(walk(engine, path, fmt, "A"), "A", kind, rows)
    if INDEX_DUMP is None:
        return
    if dialect.startswith("dBase"):
        entries = mdx_entries(tmp_path / "t.MDX", "A", 12)
        assert sorted(r for _, r in entries) == sorted(rows)
        for key, record in entries:
            assert key == numeric_key(decimal.Decimal(rows[record]["A"].decode("ascii").strip())), record
    elif kind in "NFB":
        check_cdx_keys(tmp_path / "t.CDX", "A", kind, rows)


def test_sample_prices_raised_stay_found_through_the_descending_tag(engine, corpus):
    """The sample table's PRICE tag (descending) after every price is raised by a tenth."""
    folder = corpus("cdx_fpt")
    path = folder / "inventory.dbf"
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % folder)
    c.cursor().execute("update inventory set PRICE = PRICE * 1.1")
    c.close()
    rows = stored_fields(path)
    assert engine.tags(path, "dfFoxPro2")["PRICE"]["descending"]
    check_walk(walk(engine, path, "dfFoxPro2", "PRICE"), "PRICE", "N", rows)
    # Deleted records keep their keys; the statements see the live ones only.
    data = path.read_bytes()
    header, size = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    deleted = {r for r in rows if data[header + (r - 1) * size] == 0x2A}
    live = {r: f for r, f in rows.items() if r not in deleted}
    check_lookups(folder, "FoxPro2", "inventory", "PRICE", "N", live)
    if INDEX_DUMP is not None:
        check_cdx_keys(next(folder.glob("inventory.[cC][dD][xX]")), "PRICE", "N", rows)


# Whole numbers beyond 64 bits, as other programs write them into N fields of 19 and 20 digits
# (and near the 64-bit bounds on both sides); distinct as doubles, which SQLite compares them as
# and CDX keys hold.
WIDE = [12345678901234567890, 9223372036854775808, -9223372036854775809, 9223372036854774784, 0, -5,
        99999999999999999999, -9999999999999999999, 18446744073709551616]


def dbfread_rows(path):
    import dbfread
    return [(r["K"], r["A"], r["B"]) for r in dbfread.DBF(str(path), load=True)]


@pytest.mark.parametrize("dialect, fmt", [("FoxPro2", "dfFoxPro2"), ("dBaseIV", "dfdBaseIV"), ("dBaseIII", None)])
def test_whole_numbers_beyond_64_bits(engine, tmp_path, dialect, fmt):
    """Read and written exactly (Python ints, dbfread reads the same), keyed by their values: the tag
    walks in their order and finds them, through UPDATE, REINDEX, PACK and ALTER."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (K NUMERIC(3), A NUMERIC(20), B NUMERIC(19))")
    if fmt:
        cur.execute("create index A on t (A)")
    rows = [(k, a, min(max(-a, -999999999999999999), 9999999999999999999)) for k, a in enumerate(WIDE)]
    cur.executemany("insert into t values (?, ?, ?)", rows)
    path = next(p for p in tmp_path.iterdir() if p.suffix.upper() == ".DBF")

    def check(expected):
        assert sorted(cur.execute("select K, A, B from t").fetchall()) == sorted(expected)
        assert sorted(dbfread_rows(path)) == sorted(expected)
        for k, a, _ in expected:
            assert cur.execute("select K from t where A = ?", (a,)).fetchall() == [(k,)], a
        assert sorted(r[0] for r in cur.execute("select K from t where A > ?", (2 ** 63,))) == \
            sorted(k for k, a, _ in expected if a > 2 ** 63)
        if fmt:
            record_of = {k: r for r, (k, _, _) in enumerate(dbfread_rows(path), 1)}
            assert walk(engine, path, fmt, "A") == [record_of[k] for _, k in sorted((a, k) for k, a, _ in expected)]

    check(rows)
    cur.execute("update t set K = K + 10")
    rows = [(k + 10, a, b) for k, a, b in rows]
    cur.execute("update t set A = ?, B = ? where K = 10", (-9223372036854778000, 9999999999999999999))
    rows[0] = (10, -9223372036854778000, 9999999999999999999)
    check(rows)
    cur.execute("delete from t where K = 11")
    cur.execute("pack t")
    rows = [r for r in rows if r[0] != 11]
    check(rows)
    if fmt:
        cur.execute("reindex t")
        check(rows)
    cur.execute("alter table t add C CHAR(3)")
    check(rows)
    c.close()
    if fmt is None or INDEX_DUMP is None:
        return
    # index_dump reads each record's key as its value: MDX keys hold all the digits, CDX keys
    # the double.
    record_of = {k: r for r, (k, _, _) in enumerate(dbfread_rows(path), 1)}
    ordered = [(a, record_of[k]) for a, k in sorted((a, k) for k, a, _ in rows)]
    index = next(p for p in tmp_path.iterdir() if p.suffix.upper() in (".MDX", ".CDX"))
    if dialect == "dBaseIV":
        assert mdx_entries(index, "A", 12) == [(numeric_key(decimal.Decimal(a)), r) for a, r in ordered]
    else:
        out = subprocess.run([INDEX_DUMP, "--type=num", str(index), "A"], capture_output=True, check=True,
                             text=True).stdout
        entries = [(float(m.group(1)), int(m.group(2))) for m in re.finditer(r"^(\S+) (\d+)$", out, re.M)]
        assert [r for _, r in entries] == [r for _, r in ordered]
        # It prints 15 significant digits.
        assert all(key == float("%.15g" % a) for (key, _), (a, _) in zip(entries, ordered)), entries
