"""Keys of tags over expressions, computed as the xBase programs compute them, from the reading of a
record their FOR conditions have: a blank number is 0, a blank logical .F., a blank date the empty
date (Julian day 0), unless a Visual FoxPro field may hold NULL. Checked against the module itself
(each condition once as a tag's FOR condition, once inside a key IIF(condition, "Y", "N")), and
against keys computed here from the records as dbfread reads them, listed by `index_dump`
(libdbd-xbase-perl)."""
import datetime
import decimal
import re
import struct
import subprocess

import dbfread
import pytest
import zibex

from foreign_index import mark_production_index, write_cdx
from test_cdx_interop import INDEX_DUMP, needs_index_dump
from test_for_conditions import replace_tag_texts
from test_keys_of_no_field import records_of, replace_mdx_expression
from test_mdx_interop import index_dump as mdx_entries, numeric_key


def day(date):
    """The Julian day number of a date; 0 for the empty date."""
    return date.toordinal() + 1721425 if date else 0


def half_up(value, places):
    """A number rounded half away from zero at `places` decimals, from its shortest digits."""
    return decimal.Decimal(str(value)).quantize(decimal.Decimal(1).scaleb(-places), decimal.ROUND_HALF_UP)


def xbase_str(value, width=10, places=0):
    text = str(half_up(value, places))
    return text.rjust(width) if len(text) <= width else "*" * width


def xbase_dtoc(date):
    return date.strftime("%m/%d/%y") if date else "  /  /  "


def cdx_entries(cdx, tag, number=False):
    """The (key, record number) entries `index_dump` lists for a tag: texts without trailing blanks,
    numbers (and the Julian days of dates) as floats."""
    out = subprocess.run([INDEX_DUMP, "--type=" + ("num" if number else "char"), str(cdx), tag],
                         capture_output=True, check=True).stdout
    entries = []
    for line in out.decode("latin-1").splitlines():
        key, record = line.rsplit(" ", 1)
        entries.append((float(key) if number else key.rstrip(), int(record)))
    return entries


def read_records(path):
    """The records as dbfread reads them (a blank field, or a NULL one, is None), numbered from 1;
    the table holds no deleted record."""
    return list(enumerate(dbfread.DBF(str(path), lowernames=True), 1))


# Records of t (flag L, name C(6), qty N(5), price N(8,2), added D); None writes a blank field, or
# NULL in a Visual FoxPro table whose fields may hold it.
ROWS = [(True, "a", 3, 1.25, "2000-01-02"), (None, "b", None, None, None), (False, "c", -4, 2.65, "1999-12-31"),
        (True, "d", 0, 2.7, "2000-05-31"), (None, "e", 10, None, "2000-06-01"), (False, "f", None, 0.5, None),
        (True, "g", -10, None, "1987-03-04"), (None, "h", 7, 3.01, "2003-01-01")]
WRITES = ["insert into t values (NULL, 'i', NULL, 2.05, NULL), (1, 'j', 14, NULL, '2049-12-31')",
          "update t set qty = NULL, flag = NULL where name in ('a', 'c')",
          "update t set added = NULL, price = 9.95 where name = 'd'"]

# (condition, whether it holds for a record f(flag, qty, price, added) as an xBase program reads it,
# each blank read as the programs read it: .F., 0, 0, the empty date None)
CONDITIONS = [
    ("FLAG", lambda f, q, p, a: f),
    ("!FLAG", lambda f, q, p, a: not f),
    ("FLAG = .F.", lambda f, q, p, a: not f),
    ("QTY = 0", lambda f, q, p, a: q == 0),
    ("QTY < 2", lambda f, q, p, a: q < 2),
    ("EMPTY(QTY) .AND. !FLAG", lambda f, q, p, a: q == 0 and not f),
    ("PRICE > 2 .OR. FLAG", lambda f, q, p, a: p > 2 or f),
    ("ADDED < CTOD('06/01/2000')", lambda f, q, p, a: day(a) < day(datetime.date(2000, 6, 1))),
    ("EMPTY(ADDED)", lambda f, q, p, a: a is None),
    ("ADDED + 30 > CTOD('01/15/2000')", lambda f, q, p, a: day(a) + 30 > day(datetime.date(2000, 1, 15))),
    ("DTOC(ADDED) = '01/02/00'", lambda f, q, p, a: xbase_dtoc(a) == "01/02/00"),
    ("DTOC(ADDED) = '  /  /  '", lambda f, q, p, a: a is None),
    ("CTOD(DTOC(ADDED)) < CTOD('01/01/1950')", lambda f, q, p, a: a is None or a.year % 100 < 50),
    ("STR(QTY, 3) = '  0'", lambda f, q, p, a: q == 0),
    ("STR(PRICE, 5, 1) = '  2.7'", lambda f, q, p, a: xbase_str(p, 5, 1) == "  2.7"),
    ("ROUND(PRICE, 1) = 2.7", lambda f, q, p, a: half_up(p, 1) == decimal.Decimal("2.7")),
    ("MOD(QTY, 7) = 3", lambda f, q, p, a: q % 7 == 3),
    ("IIF(FLAG, QTY, -QTY) > 0", lambda f, q, p, a: (q if f else -q) > 0),
]

# (dialect, engine format, column clause making the fields unable to hold NULL)
TABLES = [("FoxPro2", "dfFoxPro2", ""), ("VisualFoxPro", "dfVisualFoxPro", " NOT NULL"),
          ("VisualFoxPro", "dfVisualFoxPro", "")]


def conditions_table(folder, dialect, clause):
    """t with ROWS, and a CDX of two tags per condition: Fk over NAME FOR the condition, Kk over
    IIF(condition, 'Y', 'N') + NAME; both empty until a REINDEX fills them."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (flag LOGICAL{0}, name CHAR(6) NOT NULL, qty NUMERIC(5){0}, price NUMERIC(8, 2){0}, "
                "added DATE{0})".format(clause))
    cur.executemany("insert into t values (?, ?, ?, ?, ?)", ROWS)
    c.close()
    table = next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf")
    tags = []
    for k, (condition, _) in enumerate(CONDITIONS):
        tags.append(dict(name="F%02d" % k, expression="NAME", key_length=6, for_=condition))
        tags.append(dict(name="K%02d" % k, expression="IIF(%s, 'Y', 'N') + NAME" % condition, key_length=7))
    write_cdx(table.with_suffix(".cdx"), tags)
    mark_production_index(table)
    return table


def check_conditions(engine, table, fmt, nullable):
    walks = {name.upper(): tag["records"] for name, tag in engine.tags(table, fmt).items()}
    records = read_records(table)
    for k, (condition, holds) in enumerate(CONDITIONS):
        keys = cdx_entries(table.with_suffix(".cdx"), "K%02d" % k)
        assert len(keys) == len(records), condition
        marked = sorted(n for key, n in keys if key.startswith("Y"))
        # The module against itself: the FOR condition holds for the records IIF keys "Y".
        assert sorted(walks["F%02d" % k]) == marked, condition
        if nullable:
            continue  # NULL in three-valued logic: the module against itself only
        # Against the records as read here.
        chosen = [n for n, r in records if holds(bool(r["flag"]), r["qty"] or 0, r["price"] or 0, r["added"])]
        assert marked == chosen and 0 < len(chosen) < len(records), condition
        names = {n: r["name"] for n, r in records}
        assert keys == sorted((("Y" if n in chosen else "N") + names[n], n) for n, _ in records), condition


@needs_index_dump
@pytest.mark.parametrize("dialect,fmt,clause", TABLES, ids=["FoxPro2", "VisualFoxPro", "VisualFoxPro-nullable"])
def test_a_condition_holds_where_its_iif_key_says_so(engine, tmp_path, dialect, fmt, clause):
    table = conditions_table(tmp_path, dialect, clause)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("reindex t")
    check_conditions(engine, table, fmt, clause == "")
    for statement in WRITES:
        cur.execute(statement)
    c.close()
    check_conditions(engine, table, fmt, clause == "")


def run(folder, dialect, *statements):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    for statement in statements:
        cur.execute(statement)
    c.close()


# Writes that leave blank fields in the runtime's inventory: a record without QTY, one with SKU alone,
# and records whose QTY, ADDED and ACTIVE are set to NULL.
BLANK_WRITES = ["insert into inventory (sku, price, active) values ('BLANKQTY', 1, 1)",
                "insert into inventory (sku) values ('ALLBLANK')",
                "update inventory set qty = NULL, added = NULL, active = NULL where rowid in (2, 3)"]


def inventory_after(corpus, statements, tag=None, key=None):
    """The runtime's inventory (FoxPro 2) with a tag's key expression replaced, after the statements;
    its records as the `dbf` package reads them (with record number and deletion flag)."""
    path = corpus("cdx_fpt") / "inventory.dbf"
    if tag:
        replace_tag_texts(path.with_suffix(".cdx"), tag, key)
    run(path.parent, "FoxPro2", *statements)
    return path, records_of(path)


@needs_index_dump
def test_blank_fields_key_as_the_programs_read_them(corpus):
    """The runtime's own tags over a blank number, logical and date: STR(QTY, 7) + SKU keys 0, QTY
    keys 0 (not below every negative number), ADDED the empty date, and a blank ACTIVE is .F. to the
    FOR condition of ACTSKU."""
    path, records = inventory_after(corpus, BLANK_WRITES)
    cdx = path.with_suffix(".cdx")
    assert sum(r.qty is None for r, _, _ in records) == 4
    assert cdx_entries(cdx, "QTYSKU") == sorted((("%7d" % (r.qty or 0) + r.sku).rstrip(), n) for r, n, _ in records)
    assert ("      0BLANKQTY", 301) in cdx_entries(cdx, "QTYSKU")
    assert cdx_entries(cdx, "QTY", number=True) == sorted((float(r.qty or 0), n) for r, n, _ in records)
    assert cdx_entries(cdx, "ADDED", number=True) == sorted((float(day(r.added)), n) for r, n, _ in records)
    assert [n for _, n in cdx_entries(cdx, "ACTSKU")] == \
        [n for _, n in sorted((r.sku.encode("ascii"), n) for r, n, _ in records if r.active)]


# Key expressions of text over the runtime's inventory (the tag QTYSKU, 19 bytes), each with the key
# of a record f(sku, qty, price, added, active) as the programs compute it, blanks read as they read
# them.
TEXT_KEYS = [
    ("STR(QTY, 9, 2)", lambda s, q, p, a, l: xbase_str(q, 9, 2)),
    ("STR(PRICE, 6, 1)", lambda s, q, p, a, l: xbase_str(p, 6, 1)),
    ("STR(ROUND(PRICE, 0), 7)", lambda s, q, p, a, l: xbase_str(half_up(p, 0), 7)),
    ("STR(MOD(QTY, 7), 3)", lambda s, q, p, a, l: "%3d" % (q % 7)),
    ("DTOC(ADDED) + SKU", lambda s, q, p, a, l: xbase_dtoc(a) + s),
    ("DTOS(CTOD(DTOC(ADDED)))",
     lambda s, q, p, a, l: a.replace(year=1900 + a.year % 100).strftime("%Y%m%d") if a else ""),
    ("IIF(ACTIVE, 'Y', 'N') + SKU", lambda s, q, p, a, l: ("Y" if l else "N") + s),
    ("IIF(ACTIVE = .T., 'Y', 'N') + SKU", lambda s, q, p, a, l: ("Y" if l else "N") + s),
    ("IIF(NOT ACTIVE, 'N', 'Y') + SKU", lambda s, q, p, a, l: ("Y" if l else "N") + s),
    ("IIF(ADDED < CTOD('06/01/2000'), 'Y', 'N') + SKU",
     lambda s, q, p, a, l: ("Y" if day(a) < day(datetime.date(2000, 6, 1)) else "N") + s),
    # AT() of two arguments; of three, the occurrence; numbers written with an exponent.
    ("STR(AT('1', SKU), 2) + SKU", lambda s, q, p, a, l: "%2d" % (s.find("1") + 1) + s),
    ("STR(AT('0', SKU, 2), 2) + SKU", lambda s, q, p, a, l: "%2d" % nth("0", s, 2) + s),
    ("STR(QTY * 1e2 + 2.5E-1, 12, 2)", lambda s, q, p, a, l: xbase_str(decimal.Decimal(q) * 100 + decimal.Decimal("0.25"), 12, 2)),
    # Days added to or taken from the empty date leave it empty: DTOS and DTOC give their blanks,
    # YEAR 0.
    ("DTOS(ADDED + 30) + SKU", lambda s, q, p, a, l: (moved(a, 30).strftime("%Y%m%d") if a else " " * 8) + s),
    ("DTOC(ADDED - 1) + SKU", lambda s, q, p, a, l: xbase_dtoc(moved(a, -1)) + s),
    ("STR(YEAR(365 + ADDED), 4) + SKU", lambda s, q, p, a, l: "%4d" % (moved(a, 365).year if a else 0) + s),
]


def moved(date, days):
    return date + datetime.timedelta(days=days) if date else None


def nth(needle, text, occurrence):
    """The position (from 1) at which the occurrence-th `needle` in `text` starts, 0 if none."""
    at = -1
    for _ in range(occurrence):
        at = text.find(needle, at + 1)
        if at < 0:
            return 0
    return at + 1
# Key expressions of dates (the tag ADDED): days added to or taken from a date give a date, keyed by
# its Julian day; the empty date is day 0, and stays empty.
DATE_KEYS = [
    ("ADDED + 30", lambda a, l: day(moved(a, 30))),
    ("30 + ADDED", lambda a, l: day(moved(a, 30))),
    ("ADDED - 1", lambda a, l: day(moved(a, -1))),
    ("IIF(ACTIVE, ADDED, ADDED + 1)", lambda a, l: day(moved(a, 0 if l else 1))),
]
KEY_WRITES = ["reindex inventory"] + BLANK_WRITES


@needs_index_dump
@pytest.mark.parametrize("expression,key", TEXT_KEYS, ids=[k[0] for k in TEXT_KEYS])
def test_text_keys_of_functions_as_the_programs_compute_them(corpus, expression, key):
    path, records = inventory_after(corpus, KEY_WRITES, "QTYSKU", expression)
    want = sorted((key(r.sku, r.qty or 0, r.price or 0, r.added, bool(r.active)).rstrip(), n) for r, n, _ in records)
    assert cdx_entries(path.with_suffix(".cdx"), "QTYSKU") == want


@needs_index_dump
@pytest.mark.parametrize("expression,key", DATE_KEYS, ids=[k[0] for k in DATE_KEYS])
def test_date_keys_of_date_arithmetic(corpus, expression, key):
    path, records = inventory_after(corpus, KEY_WRITES, "ADDED", expression)
    want = sorted((float(key(r.added, bool(r.active))), n) for r, n, _ in records)
    assert cdx_entries(path.with_suffix(".cdx"), "ADDED", number=True) == want


# Key texts that do not say a key whole: each tag is refused by its name at every write; reading
# goes on.
TEXTS_NOT_PARSED = ["", " ", ".NULL.", "?", ";", ")", "%", ":", ".", "&&", "{", "\\", "UPPER(SKU", "SKU,QTY",
                    "STR(QTY,7) SKU", "SKU;", "\\SKU", "&SKU", "+SKU", '"abc', "(", "[", "+", "SKU+",
                    "STR(QTY % 7, 3)", "STR(QTY ^ 2, 10)", "STR(QTY ** 2, 10)"]


@pytest.mark.parametrize("text", TEXTS_NOT_PARSED)
def test_a_key_text_that_does_not_parse_refuses_writes_by_its_tag(corpus, text):
    path = corpus("cdx_fpt") / "inventory.dbf"
    cdx = path.with_suffix(".cdx")
    replace_tag_texts(cdx, "USKU", text)
    before = (path.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    for statement in KEY_WRITES[:2] + ["delete from inventory where rowid = 3"]:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "Key expression of index USKU (%s): " % text in str(failed.value), statement
    # Reading goes on, through the other tags too.
    assert cur.execute("select count(*) from inventory").fetchone()[0] == 285
    assert cur.execute("select count(*) from inventory where sku >= 'SKU-0100'").fetchone()[0] == \
        sum(not d and r.sku >= "SKU-0100" for r, _, d in records_of(path))
    c.close()
    assert (path.read_bytes(), cdx.read_bytes()) == before


def dbase_table(folder):
    """A dBase IV table t (flag L, name C(6), qty N(7), added D, k1 C(12), k2 C(12)) of ROWS with
    MDX tags over k1, k2, qty and added."""
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % folder)
    cur = c.cursor()
    cur.execute("create table t (flag LOGICAL, name CHAR(6), qty NUMERIC(7), added DATE, k1 CHAR(12), k2 CHAR(12))")
    cur.executemany("insert into t (flag, name, qty, added) values (?, ?, ?, ?)",
                    [(f, n, q, a) for f, n, q, _, a in ROWS])
    for field in ("k1", "k2", "qty", "added"):
        cur.execute("create index %s on t (%s)" % (field, field))
    c.close()
    return (next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf"),
            next(p for p in folder.iterdir() if p.suffix.lower() == ".mdx"))


MDX_WRITES = ["reindex t",
              "insert into t (flag, name, qty, added) values (NULL, 'i', NULL, NULL), (1, 'j', 14, '2049-12-31')",
              "update t set qty = NULL, flag = NULL where name in ('a', 'c')",
              "update t set added = NULL where name = 'd'"]
# (tag, key expression, key of a record f(flag, name, qty, added) as the tag stores it, the value its
# entries are ordered by f(...) or None for the key bytes, key length)
MDX_KEYS = [
    ("K1", "IIF(FLAG, 'Y', 'N') + NAME", lambda f, n, q, a: (("Y" if f else "N") + n).encode().ljust(12), None, 12),
    ("K2", "STR(QTY, 5) + NAME", lambda f, n, q, a: ("%5d" % q + n).encode().ljust(12), None, 12),
    ("QTY", "QTY * 2 + 1", lambda f, n, q, a: numeric_key(decimal.Decimal(q * 2 + 1)),
     lambda f, n, q, a: q * 2 + 1, 12),
    ("ADDED", "ADDED + 30", lambda f, n, q, a: struct.pack("<d", day(moved(a, 30))), lambda f, n, q, a: day(a), 8),
    # A whole number beyond 32 bits meeting a small one.
    ("K2", "STR(QTY * 1000000000 + 1, 12)", lambda f, n, q, a: ("%12d" % (q * 10 ** 9 + 1)).encode(), None, 12),
]


@needs_index_dump
@pytest.mark.parametrize("tag,expression,key,order,length", MDX_KEYS, ids=["K1", "K2", "QTY", "ADDED", "K2-wide"])
def test_mdx_keys_of_expressions_over_blank_fields(tmp_path, tag, expression, key, order, length):
    """dBase IV tags keyed by REINDEX, INSERT and UPDATE over blank fields, the logical one the first
    field of the table."""
    table, mdx = dbase_table(tmp_path)
    replace_mdx_expression(mdx, tag, expression)
    run(tmp_path, "dBaseIV", *MDX_WRITES)
    records = {n: (bool(r["flag"]), r["name"], r["qty"] or 0, r["added"]) for n, r in read_records(table)}
    assert len(records) == 10
    want = sorted(((key(*v), n) for n, v in records.items()),
                  key=lambda e: (order(*records[e[1]]) if order else e[0], e[1]))
    assert mdx_entries(mdx, tag, length) == want


def tagged_table(folder, dialect, columns, rows, tags):
    """t of `columns` holding `rows`, with a CDX of `tags` (as write_cdx takes them), each empty until a
    write fills it."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (%s)" % columns)
    cur.executemany("insert into t values (%s)" % ", ".join("?" * len(rows[0])), rows)
    c.close()
    table = next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf")
    write_cdx(table.with_suffix(".cdx"), tags)
    mark_production_index(table)
    return table


# Keys whose result is logical (a tag key of one byte, as the programs make INDEX ON DELETED()), with
# whether a record f(record, deleted) keys .T.: as a tag over the logical field keys it, T or F.
LOGICAL_KEYS = [("ACTIVE = .T.", lambda r, d: bool(r.active)), ("!ACTIVE", lambda r, d: not r.active),
                ("IIF(ACTIVE, .T., .F.)", lambda r, d: bool(r.active)), ("QTY > 5", lambda r, d: (r.qty or 0) > 5),
                ("ACTIVE .AND. NAME = 'a'", lambda r, d: bool(r.active) and r.name.startswith("a")),
                ("DELETED()", lambda r, d: d)]
LOGICAL_WRITES = ["reindex t", "insert into t values (1, 'a3', 9), (NULL, 'b3', 2)",
                  "update t set active = not active where name in ('a1', 'b2')", "delete from t where name = 'a2'",
                  "delete from t where name = 'b3'"]


@needs_index_dump
@pytest.mark.parametrize("dialect,fmt,clause", TABLES[:2], ids=["FoxPro2", "VisualFoxPro"])
def test_logical_results_key_as_a_logical_field_does(tmp_path, dialect, fmt, clause):
    """A key expression of a logical result keys T or F in one byte, as the tag over the logical
    field itself keys it (and as the programs key INDEX ON DELETED(), whose SEEK .T. finds the
    deleted records), through every write."""
    table = tagged_table(tmp_path, dialect, "active LOGICAL{0}, name CHAR(6){0}, qty NUMERIC(5){0}".format(clause),
                         [(True, "a1", 3), (None, "b1", 7), (False, "a2", 6), (True, "b2", 9)],
                         [dict(name="ACTIVE", expression="ACTIVE", key_length=1)] +
                         [dict(name="L%d" % k, expression=e, key_length=1) for k, (e, _) in enumerate(LOGICAL_KEYS)])
    cdx = table.with_suffix(".cdx")
    for statement in LOGICAL_WRITES:
        run(tmp_path, dialect, statement)
        records = records_of(table)
        for k, (expression, holds) in enumerate(LOGICAL_KEYS):
            want = sorted(("T" if holds(r, d) else "F", n) for r, n, d in records)
            assert cdx_entries(cdx, "L%d" % k) == want, (statement, expression)
        # The module's own tag over the field keys the same bytes.
        assert cdx_entries(cdx, "ACTIVE") == cdx_entries(cdx, "L0"), statement


@pytest.mark.parametrize("expression", ["FLAG .AND. NAME = 'a'", "QTY > 5", "DELETED()"])
def test_a_logical_key_is_refused_by_its_dbase_tag(tmp_path, expression):
    """The dBase programs key no logical value (an MDX key of .T. and .F. alike would say neither):
    every write that keys such a tag fails naming it, and the files stay as they were."""
    table, mdx = dbase_table(tmp_path)
    replace_mdx_expression(mdx, "QTY", expression)
    before = (table.read_bytes(), mdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % tmp_path)
    cur = c.cursor()
    for statement in MDX_WRITES:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "Key expression of index QTY (%s) in " % expression in str(failed.value), statement
        assert str(failed.value).endswith(": a logical value is not keyed in a dBase index"), statement
    assert cur.execute("select count(*) from t where qty = 3").fetchone()[0] == 1
    c.close()
    assert (table.read_bytes(), mdx.read_bytes()) == before


# Keys and FOR conditions over whole numbers beyond 32 bits (an N(12) BIG, an N(14,2) PRICE): computed
# in 64-bit integers, or doubles, as the programs compute them, never refused. (tag, key expression,
# key length, FOR condition, key of a record f(big, qty, price) or None where it has no entry)
WIDE_TAGS = [
    ("K1", "STR(BIG + 1, 12)", 12, None, lambda b, q, p: xbase_str(b + 1, 12)),
    ("K2", "STR(INT(BIG / 2), 12)", 12, None, lambda b, q, p: xbase_str(int(decimal.Decimal(b) / 2), 12)),
    ("K3", "STR(BIG * 4, 14)", 14, None, lambda b, q, p: xbase_str(b * 4, 14)),
    ("F1", "NAME", 6, "BIG > 0", lambda b, q, p: b > 0),
    ("F2", "NAME", 6, "BIG > QTY", lambda b, q, p: b > q),
    ("F3", "NAME", 6, "INT(PRICE) > 2147483647", lambda b, q, p: int(p) > 2147483647),
    ("F4", "NAME", 6, "BIG = 3000000000", lambda b, q, p: b == 3000000000),
]


@needs_index_dump
def test_whole_numbers_beyond_32_bits_key_and_filter(tmp_path):
    table = tagged_table(tmp_path, "FoxPro2", "name CHAR(6), big NUMERIC(12), qty NUMERIC(5), price NUMERIC(14, 2)",
                         [("a", 3000000000, 5, 2147483648.5), ("b", -99999999999, 7, 1.5), ("c", 0, -3, 0),
                          ("d", 2147483647, 2, 2147483647.99)],
                         [dict(name=t, expression=e, key_length=l, **({"for_": f} if f else {}))
                          for t, e, l, f, _ in WIDE_TAGS])
    cdx = table.with_suffix(".cdx")
    for statement in ["reindex t", "insert into t values ('e', 999999999999, 0, 3000000000.25)",
                      "update t set big = big - 1, price = price * 2 where name in ('a', 'c')"]:
        run(tmp_path, "FoxPro2", statement)
        records = [(n, r["name"], r["big"] or 0, r["qty"] or 0, r["price"] or 0) for n, r in read_records(table)]
        for tag, expression, _, condition, key in WIDE_TAGS:
            if condition:
                want = sorted((name, n) for n, name, b, q, p in records if key(b, q, p))
            else:
                want = sorted((key(b, q, p).rstrip(), n) for n, name, b, q, p in records)
            assert cdx_entries(cdx, tag) == want, (statement, tag)


@needs_index_dump
def test_whole_numbers_of_visual_foxpro_fields_beyond_their_width(tmp_path):
    """An integer at 2147483647 plus one, and INT() of a double beyond 64 bits (STR() of which gives
    asterisks, as the programs give them)."""
    table = tagged_table(tmp_path, "VisualFoxPro", "name CHAR(6) NOT NULL, n INTEGER NOT NULL, rate DOUBLE NOT NULL",
                         [("a", 2147483647, 1e300), ("b", -2147483647, 2.5), ("c", 7, -1e19)],
                         [dict(name="N", expression="STR(N + 1, 11)", key_length=11),
                          dict(name="R", expression="STR(INT(RATE), 20)", key_length=20)])
    cdx = table.with_suffix(".cdx")
    run(tmp_path, "VisualFoxPro", "reindex t", "insert into t values ('d', 2147483647, 3.75)")
    # dbfread takes a B field for a memo unless it is told there is none.
    records = list(enumerate(dbfread.DBF(str(table), lowernames=True, ignore_missing_memofile=True), 1))
    assert cdx_entries(cdx, "N") == sorted((xbase_str(r["n"] + 1, 11).rstrip(), n) for n, r in records)
    whole = [(str(int(r["rate"])), n) for n, r in records]
    assert cdx_entries(cdx, "R") == sorted((w.rjust(20) if len(w) <= 20 else "*" * 20, n) for w, n in whole)
    assert ("*" * 20, 1) in cdx_entries(cdx, "R")


def julian(moment):
    """The Julian day of a date-time, with the time of day as a fraction."""
    midnight = datetime.datetime.combine(moment.date(), datetime.time())
    return day(moment.date()) + (moment - midnight).total_seconds() / 86400


# Visual FoxPro date-times: a number added or taken counts seconds, a date-time taken from another the
# seconds between them. (tag, key expression, key length, FOR condition, whether index_dump prints a
# number, key of a record f(t, u) or whether it has an entry)
MOMENT_TAGS = [
    ("TPLUS", "T + 1", 8, None, True, lambda t, u: julian(t + datetime.timedelta(seconds=1))),
    ("TMINUS", "T - 86400.5", 8, None, True, lambda t, u: julian(t - datetime.timedelta(seconds=86400.5))),
    ("DIFF", "STR(U - T, 8)", 8, None, False, lambda t, u: xbase_str((u - t).total_seconds(), 8)),
    ("DAY", "DTOS(T + 1)", 8, None, False, lambda t, u: (t + datetime.timedelta(seconds=1)).strftime("%Y%m%d")),
    ("DATE", "TTOD(T)", 8, None, True, lambda t, u: float(day(t.date()))),
    ("ONE", "NAME", 6, "U - T = 1", False, lambda t, u: (u - t).total_seconds() == 1),
    ("LATER", "NAME", 6, "DTOS(T + 1) > DTOS(T)", False, lambda t, u: (t + datetime.timedelta(seconds=1)).date() > t.date()),
]


@needs_index_dump
def test_date_time_arithmetic_counts_seconds(tmp_path):
    """Keys and FOR conditions of date-time arithmetic, before 1899-12-30 too; T + 1 keys as a
    date-time field holding that moment keys (the tag over U, where U is T + 1 second)."""
    at = datetime.datetime
    rows = [("a", at(2024, 1, 31, 23, 59, 59), at(2024, 2, 1)), ("b", at(1899, 12, 29, 6), at(1899, 12, 29, 6, 0, 1)),
            ("c", at(2000, 6, 15, 12), at(2000, 6, 15, 12, 0, 30)), ("d", at(1899, 12, 30, 0, 0, 0, 500000),
                                                                    at(1899, 12, 29, 23, 59, 50))]
    table = tagged_table(tmp_path, "VisualFoxPro", "name CHAR(6) NOT NULL, t DATETIME NOT NULL, u DATETIME NOT NULL",
                         rows, [dict(name="U", expression="U", key_length=8)] +
                         [dict(name=n, expression=e, key_length=l, **({"for_": f} if f else {}))
                          for n, e, l, f, _, _ in MOMENT_TAGS])
    cdx = table.with_suffix(".cdx")
    for statement in ["reindex t", "insert into t values ('e', '2049-12-31 23:59:59', '2049-12-31 23:59:58')",
                      "update t set t = '1999-12-31 23:59:59.250' where name = 'c'"]:
        run(tmp_path, "VisualFoxPro", statement)
        records = [(n, r["name"], r["t"], r["u"]) for n, r in read_records(table)]
        for tag, expression, _, condition, number, key in MOMENT_TAGS:
            entries = cdx_entries(cdx, tag, number)
            if condition:
                assert entries == sorted((name, n) for n, name, t, u in records if key(t, u)), (statement, tag)
            elif number:
                assert [n for _, n in entries] == [n for _, n in sorted((key(t, u), n) for n, _, t, u in records)]
                want = {n: key(t, u) for n, _, t, u in records}
                assert all(abs(k - want[n]) < 1e-8 for k, n in entries), (statement, tag, entries, want)
            else:
                assert entries == sorted((key(t, u).rstrip(), n) for n, _, t, u in records), (statement, tag)
        # One second on, as the field tag keys it, to the byte index_dump reads.
        one_on = {n for n, _, t, u in records if (u - t).total_seconds() == 1}
        assert len(one_on) == 2
        assert [e for e in cdx_entries(cdx, "TPLUS", True) if e[1] in one_on] == \
            [e for e in cdx_entries(cdx, "U", True) if e[1] in one_on]


@needs_index_dump
def test_a_null_result_keys_alike_through_every_write(tmp_path):
    """A Visual FoxPro tag over an expression of a nullable field keys a NULL result one way, whether
    an INSERT or a REINDEX builds it (a first record of NULL no longer types the tag)."""
    table = tagged_table(tmp_path, "VisualFoxPro", "id INTEGER NOT NULL, name CHAR(6)", [(0, "zz")],
                         [dict(name="UNAME", expression="UPPER(NAME)", key_length=6)])
    run(tmp_path, "VisualFoxPro", "delete from t", "pack t",
        "insert into t values (1, NULL), (2, 'ab'), (3, NULL), (4, 'Ac')")
    cdx = table.with_suffix(".cdx")
    inserted = cdx_entries(cdx, "UNAME")
    assert inserted == [("", 1), ("", 3), ("AB", 2), ("AC", 4)]
    run(tmp_path, "VisualFoxPro", "reindex t")
    assert cdx_entries(cdx, "UNAME") == inserted


# Keys the module cannot compute for a record as the programs would, or that the programs refuse:
# each write fails naming the tag, with why. (key expression, key length, why)
KEYS_REFUSED = [("RECNO(.T.)", 8, "Invalid expression"), ("RIGHT(NAME, 2.5)", 6, "Invalid expression"),
                ("IIF(ACTIVE, NAME, QTY)", 8, "Invalid data for a key of record"),
                ("STR(QTY, 2000000000)", 10, "Invalid number for function STR: a width outside 1 to 255"),
                ("STR(QTY, -3)", 3, "Invalid number for function STR: a width outside 1 to 255"),
                ("!QTY", 1, "Invalid arguments for function NOT"), (".NOT.QTY", 1, "Invalid arguments for function NOT"),
                ("NOT QTY", 1, "Invalid arguments for function NOT"),
                ("T - ADDED", 8, "Invalid arguments for substraction"),
                ("STR(AT('c', NAME, 0), 3)", 3, "Invalid number for function AT: the occurrence 0, where the first is 1"),
                ("DTOS(ADDED - 800000)", 8, "A date minus a number falls outside 0001-01-01 to 9999-12-31"),
                ("DTOS(3000000 + ADDED)", 8, "A date plus a number falls outside 0001-01-01 to 9999-12-31")]


@pytest.mark.parametrize("expression,length,why", KEYS_REFUSED, ids=[k[0] for k in KEYS_REFUSED])
def test_a_key_refused_names_its_tag(tmp_path, expression, length, why):
    table = tagged_table(tmp_path, "VisualFoxPro", "active LOGICAL NOT NULL, name CHAR(6) NOT NULL, "
                         "qty NUMERIC(5) NOT NULL, added DATE NOT NULL, t DATETIME NOT NULL",
                         [(True, "ab", 3, "2000-01-02", "2000-01-02 10:00:00"),
                          (False, "cd", 4, "2000-01-03", "2000-01-03 10:00:00")],
                         [dict(name="K", expression=expression, key_length=length)])
    cdx = table.with_suffix(".cdx")
    before = (table.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    for statement in ["reindex t", "update t set qty = 5 where name = 'ab'",
                      "insert into t values (1, 'ef', 6, '2000-01-04', '2000-01-04 10:00:00')"]:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        message = str(failed.value)
        assert message.startswith("Key expression of index K (%s)" % expression), (statement, message)
        assert why in message, (statement, message)
    assert cur.execute("select count(*) from t where name = 'cd'").fetchone()[0] == 1
    c.close()
    assert (table.read_bytes(), cdx.read_bytes()) == before


# FOR conditions the module cannot compute for a record: (condition, the record it fails on first at
# REINDEX, why).
CONDITIONS_REFUSED = [("MOD(QTY, QTY - 3) = 1", 1, "Division by zero"),
                      ("AT('d', NAME, QTY - 3) > 0", 1, "Invalid number for function AT: the occurrence 0"),
                      ("IIF(ACTIVE, QTY, 0) > 1 .OR. STR(QTY, 300) = ''", 1, "a width outside 1 to 255")]


@pytest.mark.parametrize("condition,record,why", CONDITIONS_REFUSED, ids=[k[0] for k in CONDITIONS_REFUSED])
def test_a_condition_refused_names_its_tag_file_and_record(tmp_path, condition, record, why):
    """A FOR condition that cannot be computed for a record fails the write naming the tag, its
    condition, the index file and the record, as a key expression's refusal does; nothing changes."""
    table = tagged_table(tmp_path, "VisualFoxPro", "active LOGICAL NOT NULL, name CHAR(6) NOT NULL, qty NUMERIC(5) NOT NULL",
                         [(True, "ab", 3), (False, "cd", 4)],
                         [dict(name="F", expression="NAME", key_length=6, for_=condition)])
    cdx = table.with_suffix(".cdx")
    before = (table.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    for statement, number in [("reindex t", record), ("update t set qty = 3 where name = 'cd'", 2),
                              ("insert into t values (1, 'ef', 3)", 3)]:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        message = str(failed.value)
        assert message.startswith("FOR condition of index F (%s) in %s cannot be evaluated for record %d: " %
                                  (condition, cdx, number)), (statement, message)
        assert why in message, (statement, message)
    c.close()
    assert (table.read_bytes(), cdx.read_bytes()) == before


def byte_entries(cdx, tag):
    """The (key bytes without trailing blanks, record number) entries `index_dump` lists for a tag."""
    out = subprocess.run([INDEX_DUMP, "--type=char", str(cdx), tag], capture_output=True, check=True).stdout
    return [(key.rstrip(b" "), int(record)) for key, record in (line.rsplit(b" ", 1) for line in out.splitlines())]


# Tables of a double-byte code page, of UTF-8 and of a single-byte page, each with names it holds
# (NAME is CHAR(10); double-byte characters whose second byte is an ASCII letter among them):
# (CodePage, Python's codec, names).
BYTE_TABLES = [("Japanese", "cp932", ["日本x", "ｱｲ日x", "ab本c", "x日本語", "aヂアb", "x", ""]),
               ("ChineseSimplified", "gbk", ["中文x", "ab中c", "x汉字", "a漢語b", "x", ""]),
               ("ChineseTraditional", "big5", ["中文x", "ab中c", "x漢字", "a語字b", "x", ""]),
               ("UTF8", "utf-8", ["日本x", "éaxé", "ab€", "x", ""]),
               ("WindowsANSILatin1", "cp1252", ["éax", "ab€c", "x", ""])]


def ascii_case(b, codec, upper):
    text = b.decode(codec)
    return "".join((c.upper() if upper else c.lower()) if c.isascii() else c for c in text).encode(codec)


# Tags whose keys count positions and lengths, or change letters: (tag, key expression, key length,
# FOR condition, key of a record from NAME's stored bytes and the codec, None where it has no entry).
BYTE_TAGS = [("S", "SUBSTR(NAME, 2, 2)", 2, None, lambda b, c: b[1:3]),
             ("T", "SUBSTR(NAME, -3)", 3, None, lambda b, c: b[-3:]),
             ("R", "RIGHT(TRIM(NAME), 3)", 3, None, lambda b, c: b.rstrip(b" ")[-3:]),
             ("LF", "LEFT(NAME, 3)", 3, None, lambda b, c: b[:3]),
             ("L", "STR(LEN(TRIM(NAME)), 3)", 3, None, lambda b, c: b"%3d" % len(b.rstrip(b" "))),
             ("P", "PADL(TRIM(NAME), 9, '*')", 9, None, lambda b, c: b.rstrip(b" ").rjust(9, b"*")),
             ("A", "STR(AT('x', NAME), 3)", 3, None, lambda b, c: b"%3d" % (b.find(b"x") + 1)),
             ("F", "NAME", 10, "LEN(TRIM(NAME)) = 5", lambda b, c: b if len(b.rstrip(b" ")) == 5 else None),
             ("U", "UPPER(NAME)", 10, None, lambda b, c: ascii_case(b, c, True)),
             ("W", "LOWER(NAME)", 10, None, lambda b, c: ascii_case(b, c, False))]


@needs_index_dump
@pytest.mark.parametrize("page,codec,names", BYTE_TABLES, ids=[t[0] for t in BYTE_TABLES])
def test_positions_and_lengths_count_the_tables_bytes(tmp_path, page, codec, names):
    """LEN, LEFT, RIGHT, SUBSTR, PADL and AT in key expressions and FOR conditions count the bytes the
    table stores, as the programs count them: a character of a double-byte code page or of UTF-8 may
    take several, and a key may hold part of one; UPPER and LOWER change no byte of a double-byte
    character. Checked against keys computed from the records as dbfread reads them, through every
    write."""
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2;CodePage=%s" % (tmp_path, page))
    c.cursor().execute("create table t (name CHAR(10))")
    c.cursor().executemany("insert into t values (?)", [(n,) for n in names])
    c.close()
    table = tmp_path / "t.DBF"
    write_cdx(table.with_suffix(".cdx"), [dict(name=t, expression=e, key_length=l, **({"for_": f} if f else {}))
                                          for t, e, l, f, _ in BYTE_TAGS])
    mark_production_index(table)
    cdx = table.with_suffix(".cdx")
    writes = ["reindex t", "insert into t values ('%s')" % names[0][::-1], "update t set name = '%s' where rowid = 1" % names[2]]
    for statement in writes:
        c = zibex.connect("Database=%s;DBFFormat=FoxPro2;CodePage=%s" % (tmp_path, page))
        c.cursor().execute(statement)
        c.close()
        stored = [(n, (r["name"] or "").encode(codec).ljust(10)) for n, r in
                  enumerate(dbfread.DBF(str(table), encoding=codec, lowernames=True, char_decode_errors="strict"), 1)]
        for tag, expression, _, condition, key in BYTE_TAGS:
            want = sorted((key(b, codec).rstrip(b" "), n) for n, b in stored if key(b, codec) is not None)
            assert byte_entries(cdx, tag) == want, (statement, expression, condition)


@needs_index_dump
@pytest.mark.parametrize("page,codec,names", BYTE_TABLES[:4], ids=[t[0] for t in BYTE_TABLES[:4]])
def test_mdx_keys_count_the_tables_bytes(tmp_path, page, codec, names):
    """A dBase IV tag counts positions and lengths in the table's bytes as a CDX tag does."""
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV;CodePage=%s" % (tmp_path, page))
    c.cursor().execute("create table t (name CHAR(10), k CHAR(12))")
    c.cursor().executemany("insert into t (name) values (?)", [(n,) for n in names])
    c.cursor().execute("create index k on t (k)")
    c.close()
    table, mdx = tmp_path / "t.DBF", tmp_path / "t.MDX"
    replace_mdx_expression(mdx, "K", "SUBSTR(NAME, 2, 2) + STR(LEN(TRIM(NAME)), 2) + PADL(TRIM(NAME), 8, '*')")
    run(tmp_path, "dBaseIV", "reindex t", "insert into t (name) values ('%s')" % names[0][::-1])
    stored = [(n, (r["name"] or "").encode(codec).ljust(10)) for n, r in
              enumerate(dbfread.DBF(str(table), encoding=codec, lowernames=True, char_decode_errors="strict"), 1)]
    want = sorted((b[1:3] + b"%2d" % len(b.rstrip(b" ")) + b.rstrip(b" ").rjust(8, b"*")[:8], n) for n, b in stored)
    assert mdx_entries(mdx, "K", 12) == want


# Names with blanks and control characters at either end (NAME is CHAR(10)).
TRIMMED_NAMES = ["  ab", "ab", "ab\t", " a b", "\tab", "", "   x", "abcd"]
# Tags over the trim functions, which remove blanks only, as the programs do: TRIM and RTRIM the
# trailing ones, LTRIM the leading ones, ALLTRIM both. (tag, key expression, key length, FOR
# condition, key of a record from NAME's stored bytes, None where it has no entry.)
TRIM_TAGS = [("T", "TRIM(NAME) + '|'", 11, None, lambda b: b.rstrip(b" ") + b"|"),
             ("R", "RTRIM(NAME) + '|'", 11, None, lambda b: b.rstrip(b" ") + b"|"),
             ("L", "LTRIM(NAME) + '|'", 11, None, lambda b: b.lstrip(b" ") + b"|"),
             ("A", "ALLTRIM(NAME) + '|'", 11, None, lambda b: b.strip(b" ") + b"|"),
             ("N", "STR(LEN(TRIM(NAME)), 2) + STR(LEN(LTRIM(NAME)), 3)", 5, None,
              lambda b: b"%2d%3d" % (len(b.rstrip(b" ")), len(b.lstrip(b" ")))),
             ("F", "NAME", 10, "LEN(TRIM(NAME)) > 3", lambda b: b if len(b.rstrip(b" ")) > 3 else None)]


def stored_names(table):
    """The (record number, NAME's stored bytes) of every record of a table whose first field is NAME
    CHAR(10), deleted ones too (they keep their keys)."""
    data = table.read_bytes()
    count, header, length = struct.unpack_from("<IHH", data, 4)
    return [(n + 1, data[header + n * length + 1:header + n * length + 11]) for n in range(count)]


@needs_index_dump
def test_trim_functions_in_keys_remove_blanks_only(tmp_path):
    """CDX tags and FOR conditions over TRIM, RTRIM, LTRIM and ALLTRIM, through every write, against keys
    computed from the stored records."""
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % tmp_path)
    c.cursor().execute("create table t (name CHAR(10))")
    c.cursor().executemany("insert into t values (?)", [(n,) for n in TRIMMED_NAMES])
    c.close()
    table, cdx = tmp_path / "t.DBF", tmp_path / "t.cdx"
    write_cdx(cdx, [dict(name=t, expression=e, key_length=l, **({"for_": f} if f else {})) for t, e, l, f, _ in TRIM_TAGS])
    mark_production_index(table)
    for statement in ["reindex t", "insert into t values ('  q\t ')", "update t set name = ' ' || name where rowid = 2",
                      "delete from t where rowid = 4"]:
        run(tmp_path, "FoxPro2", statement)
        stored = stored_names(table)
        for tag, expression, _, condition, key in TRIM_TAGS:
            want = sorted((key(b).rstrip(b" "), n) for n, b in stored if key(b) is not None)
            assert byte_entries(cdx, tag) == want, (statement, expression, condition)


@needs_index_dump
def test_trim_functions_in_mdx_keys_remove_blanks_only(tmp_path):
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % tmp_path)
    c.cursor().execute("create table t (name CHAR(10), k CHAR(12))")
    c.cursor().executemany("insert into t (name) values (?)", [(n,) for n in TRIMMED_NAMES])
    c.cursor().execute("create index k on t (k)")
    c.close()
    table, mdx = tmp_path / "t.DBF", tmp_path / "t.MDX"
    replace_mdx_expression(mdx, "K", "TRIM(NAME) + '|'")
    run(tmp_path, "dBaseIV", "reindex t", "insert into t (name) values ('  q\t ')")
    want = sorted(((b.rstrip(b" ") + b"|").ljust(12), n) for n, b in stored_names(table))
    assert mdx_entries(mdx, "K", 12) == want


@needs_index_dump
def test_ctod_of_a_text_that_holds_no_date_keys_the_empty_date(tmp_path):
    """CTOD of a stray text in a record gives the empty date, as the programs give it: the tag keys it,
    and the table stays writable."""
    texts = ["01/15/1999", "abc", "", "02/30/2000", "1999-01-15", "3/1/99", "  /  /  ", "13/01/2000"]
    table = tagged_table(tmp_path, "FoxPro2", "textdate CHAR(10)", [(t,) for t in texts],
                         [dict(name="D", expression="DTOS(CTOD(TEXTDATE))", key_length=8)])
    run(tmp_path, "FoxPro2", "reindex t", "insert into t values ('x/y/z')", "update t set textdate = '12/31/99' where rowid = 2")
    dates = {1: b"19990115", 2: b"19991231", 6: b"19990301"}
    assert byte_entries(table.with_suffix(".cdx"), "D") == sorted((dates.get(n, b""), n) for n in range(1, 10))
