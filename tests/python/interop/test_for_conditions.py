"""FOR conditions of tags that FoxPro programs write, evaluated by REINDEX, INSERT, UPDATE, DELETE,
rollback and ALTER as the FoxPro language reads them: each tag's records read back by the engine's
walk and by `index_dump` (libdbd-xbase-perl) against the records the condition selects, computed
here from the rows; on crafted files and on the independent runtime's own index with its FOR text
changed. A condition the engine does not understand refuses the write by the tag's name."""
import datetime
import struct

import dbf
import pytest
import zibex

from foreign_index import _cdx_leaf_entries, mark_production_index, write_cdx
from test_cdx_interop import index_dump_records, needs_index_dump
from test_mdx_interop import index_dump as mdx_entries, walk

# Records of t (id N(5), name C(6), l L, none of them nullable): (id, name, l); a None logical is
# false.
ROWS = [(1, "AB", True), (2, "ABC", False), (3, "xyz", True), (4, "", False), (5, "ab", None),
        (6, "b", True), (7, "AB x", False), (8, "", True), (9, "Bob", False), (10, "zz", True)]
DELETED = {3, 8}  # record numbers deleted before the tags are built


def blank(name):
    return name.strip() == ""


# (condition as another program stores it, the records it selects: f(id, name padded, l, deleted))
CONDITIONS = [
    ("!L", lambda i, n, l, d: not l),
    ("!DELETED()", lambda i, n, l, d: not d),
    ("NOT L", lambda i, n, l, d: not l),
    ("NOT DELETED()", lambda i, n, l, d: not d),
    ("L = .T.", lambda i, n, l, d: l),
    ("!EMPTY(NAME)", lambda i, n, l, d: not blank(n)),
    ("ID>5 .AND. L", lambda i, n, l, d: i > 5 and l),
    ("ID>5 .OR. L", lambda i, n, l, d: i > 5 or l),
    ("ID != 3", lambda i, n, l, d: i != 3),
    ("!(ID=3)", lambda i, n, l, d: i != 3),
    ("ID<>3", lambda i, n, l, d: i != 3),
    ("ID # 3", lambda i, n, l, d: i != 3),
    ("ID>5", lambda i, n, l, d: i > 5),
    ("L", lambda i, n, l, d: l),
    (".NOT. L", lambda i, n, l, d: not l),
    (".NOT.DELETED()", lambda i, n, l, d: not d),
    ("DELETED()", lambda i, n, l, d: d),
    ("id >= 3 and id <= 6", lambda i, n, l, d: 3 <= i <= 6),
    ("not (id = 3 or id = 4) .and. !deleted()", lambda i, n, l, d: i not in (3, 4) and not d),
    ("ID > 2 .AND. ID < 9 .OR. DELETED()", lambda i, n, l, d: 2 < i < 9 or d),
    (".NOT. ID > 2 .AND. L", lambda i, n, l, d: not i > 2 and l),
    # Texts compare as FoxPro compares them: the field's width with its blanks, a shorter right
    # side against as much of the left; == compares whole texts.
    ("NAME = 'AB'", lambda i, n, l, d: n.startswith("AB")),
    ("NAME == 'AB    '", lambda i, n, l, d: n == "AB    "),
    ("UPPER(NAME) = [AB]", lambda i, n, l, d: n.upper().startswith("AB")),
    ("'b' $ NAME", lambda i, n, l, d: "b" in n),
    ("NAME >= 'ab' .AND. NAME < 'x'", lambda i, n, l, d: n[:2] >= "ab" and n[:1] < "x"),
    ("L == .T. .AND. .NOT. EMPTY(NAME)", lambda i, n, l, d: l and not blank(n)),
]
TAGS = ["C%02d" % k for k in range(len(CONDITIONS))]
DIALECTS = [("FoxPro2", "dfFoxPro2"), ("VisualFoxPro", "dfVisualFoxPro")]


def table_of(folder):
    return next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf")


def expected(rows, deleted, holds):
    """Records whose condition holds, in the order of the NAME keys (blank-padded bytes, equal keys
    by record number)."""
    chosen = [(n.ljust(6).encode("ascii"), r) for r, (i, n, l) in enumerate(rows, 1)
              if holds(i, n.ljust(6), bool(l), r in deleted)]
    return [r for _, r in sorted(chosen)]


def check_tags(engine, table, fmt, rows, deleted, dump=False):
    tags = {name.upper(): tag for name, tag in engine.tags(table, fmt).items()}
    for name, (condition, holds) in zip(TAGS, CONDITIONS):
        want = expected(rows, deleted, holds)
        assert tags[name]["records"] == want, condition
        if dump:
            assert index_dump_records(table.with_suffix(".cdx"), name) == want, condition


def tagged_table(folder, dialect, conditions):
    """t with ROWS, DELETED deleted, and a CDX of one tag over NAME per condition, empty until a
    REINDEX fills it."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5) NOT NULL, name CHAR(6) NOT NULL, l LOGICAL NOT NULL)")
    cur.executemany("insert into t values (?, ?, ?)", ROWS)
    cur.execute("delete from t where id in (%s)" % ", ".join(str(ROWS[r - 1][0]) for r in DELETED))
    c.close()
    table = table_of(folder)
    write_cdx(table.with_suffix(".cdx"), [dict(name=name, expression="NAME", key_length=6, for_=condition)
                                          for name, condition in zip(TAGS, conditions)])
    mark_production_index(table)
    return table


@needs_index_dump
@pytest.mark.parametrize("dialect,fmt", DIALECTS)
def test_conditions_key_the_records_they_select(engine, tmp_path, dialect, fmt):
    table = tagged_table(tmp_path, dialect, [c for c, _ in CONDITIONS])
    rows, deleted = list(ROWS), set(DELETED)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("reindex t")
    check_tags(engine, table, fmt, rows, deleted, dump=True)

    # Each write keeps every tag: an insert, an update of the fields the conditions read, a
    # delete (the DELETED() tags lose the record), and a rollback of a delete and an insert.
    cur.executemany("insert into t values (?, ?, ?)", [(11, "ABz", False), (12, "", True)])
    rows += [(11, "ABz", False), (12, "", True)]
    cur.execute("update t set l = not l, name = 'b' || name where id in (1, 2, 6)")
    for r in (1, 2, 6):
        i, n, l = rows[r - 1]
        rows[r - 1] = (i, ("b" + n)[:6], not l)
    cur.execute("update t set id = 3 where id = 10")
    rows[9] = (3, "zz", True)
    cur.execute("delete from t where id in (5, 11)")
    deleted |= {5, 11}
    check_tags(engine, table, fmt, rows, deleted)
    c.autocommit = False
    cur.execute("delete from t where id = 9")
    cur.execute("insert into t values (13, 'AB', 1)")
    c.rollback()
    deleted.add(13)  # a rolled-back insert stays as a deleted record
    rows.append((13, "AB", True))
    c.close()
    check_tags(engine, table, fmt, rows, deleted, dump=True)
    # Independent readers see the records the expectations were computed from.
    read = dbf.Table(str(table))
    read.open(dbf.READ_ONLY)
    assert [(r.id, r.name.rstrip(), dbf.is_deleted(r)) for r in read] == \
        [(i, n, r in deleted) for r, (i, n, _) in enumerate(rows, 1)]
    read.close()


@pytest.mark.parametrize("condition", ["ID ** 2 > 4", "ID % 2 = 0", "MYFUNC(ID)", "ID > 2 AND", "(ID > 2",
                                       "ID > 2 L", "NAME = 'AB", "ADDED > {^2020-01-01}"])
def test_a_condition_not_understood_refuses_writes_by_its_tag(tmp_path, condition):
    table = tagged_table(tmp_path, "VisualFoxPro", [CONDITIONS[0][0], condition])
    before = table.with_suffix(".cdx").read_bytes()
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    for statement in ("reindex t", "insert into t values (20, 'x', 1)", "update t set l = 1 where id = 1",
                      "delete from t where id = 1", "alter table t add column m NUMERIC(3)"):
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "FOR condition of index C01" in str(failed.value), statement
    # Reading goes on; nothing was written.
    assert [r[0] for r in cur.execute("select id from t order by rowid")] == \
        [i for r, (i, _, _) in enumerate(ROWS, 1) if r not in DELETED]
    c.close()
    assert table.with_suffix(".cdx").read_bytes() == before


@pytest.mark.parametrize("condition", ["!L", "NOT L", "ID > 2 .AND. l", ".NOT.(l)", "l .OR. DELETED()"])
def test_drop_takes_a_tag_whose_condition_alone_names_the_field(engine, tmp_path, condition):
    """ALTER DROP of a field that only a tag's FOR condition names takes that tag; the other keeps
    its records."""
    table = tagged_table(tmp_path, "FoxPro2", [condition, "ID > 0"])
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % tmp_path)
    cur = c.cursor()
    cur.execute("reindex t")
    cur.execute("alter table t drop l")
    c.close()
    tags = {name.upper(): tag for name, tag in engine.tags(table, "dfFoxPro2").items()}
    assert sorted(tags) == ["C01"]
    assert tags["C01"]["records"] == expected(ROWS, DELETED, lambda i, n, l, d: True)


def patched_tag(corpus, tag, key=None, condition=None):
    """The runtime's inventory with the key expression and/or the FOR text of a tag replaced (the
    other one kept)."""
    folder = corpus("cdx_fpt")
    replace_tag_texts(folder / "inventory.cdx", tag, key, condition)
    return folder / "inventory.dbf"


def replace_tag_texts(cdx, tag, key=None, condition=None):
    """Replaces the key expression and/or the FOR text of a tag of a CDX file (its keys stay)."""
    data = bytearray(cdx.read_bytes())
    root = struct.unpack_from("<I", data, 0)[0]
    offset = dict(_cdx_leaf_entries(bytes(data), root, 10, b" "))[tag.ljust(10).encode("ascii")]
    key_length, for_length = struct.unpack_from("<HH", data, offset + 504)
    key_text = bytes(data[offset + 512:offset + 512 + key_length])
    for_text = bytes(data[offset + 512 + key_length:offset + 512 + key_length + for_length])
    if key is not None:
        key_text = key.encode("ascii") + b"\0"
    if condition is not None:
        for_text = condition.encode("ascii") + b"\0"
    data[offset + 512:offset + 1024] = (key_text + for_text).ljust(512, b"\0")
    struct.pack_into("<HH", data, offset + 504, len(key_text), len(for_text))
    cdx.write_bytes(bytes(data))


def patched_inventory(corpus, condition):
    """The runtime's inventory with the FOR text of its tag ACTSKU (SKU FOR ACTIVE) replaced."""
    return patched_tag(corpus, "ACTSKU", condition=condition)


# (condition, the records it selects: f(record, deleted, record number), how many of the 300)
RUNTIME_CONDITIONS = [
    ("!ACTIVE", lambda r, d, n: not r.active, 75),
    ("!DELETED()", lambda r, d, n: not d, 285),
    ("ACTIVE .AND. QTY>10", lambda r, d, n: r.active and r.qty > 10, 163),
    ("ACTIVE", lambda r, d, n: r.active, 225),
    # The record number, and fields named through the table's own alias, as INDEX ... FOR writes them.
    ("RECNO() < 5", lambda r, d, n: n < 5, 4),
    ("RECNO() > 290 .OR. DELETED()", lambda r, d, n: n > 290 or d, 25),
    ("INVENTORY.ACTIVE", lambda r, d, n: r.active, 225),
    ("inventory.Active .AND. Inventory.QTY > 10", lambda r, d, n: r.active and r.qty > 10, 163),
    ("INVENTORY->ACTIVE .AND. inventory->Qty > 10", lambda r, d, n: r.active and r.qty > 10, 163),
    # CTOD reads month/day/year, the xBase programs' default order; an empty date (records 17, 34,
    # ...) is Julian day 0, below every date, as the runtime reads and keys it.
    ('ADDED >= CTOD("01/15/1999")', lambda r, d, n: day(r.added) >= day(datetime.date(1999, 1, 15)), 282),
    ('ADDED < CTOD("3/1/99") .AND. ACTIVE', lambda r, d, n: day(r.added) < day(datetime.date(1999, 3, 1)) and
     r.active, 15),
    ("ADDED < CTOD('06/01/2000')", lambda r, d, n: day(r.added) < day(datetime.date(2000, 6, 1)), 61),
    ("EMPTY(ADDED) .OR. DTOS(ADDED) = '2004'", lambda r, d, n: not r.added or r.added.year == 2004, 49),
    # Days added to or taken from a date give a date; a date taken from a date, the days between.
    ('ADDED + 365 < CTOD("01/01/2003")', lambda r, d, n: day(r.added) + 365 < day(datetime.date(2003, 1, 1)), 111),
    ('CTOD("01/01/2005") - ADDED > 700', lambda r, d, n: day(datetime.date(2005, 1, 1)) - day(r.added) > 700, 145),
    ('10 + ADDED >= CTOD("06/01/2004") .AND. ACTIVE', lambda r, d, n: day(r.added) + 10 >= day(datetime.date(2004, 6, 1)) and
     r.active, 87),
    # The empty date moved by days stays empty: DTOS gives its blanks, YEAR 0.
    ("DTOS(ADDED + 30) = '        ' .OR. YEAR(ADDED - 1) = 2004",
     lambda r, d, n: not r.added or (r.added - datetime.timedelta(days=1)).year == 2004, 48),
]


def day(date):
    """The Julian day number of a date; 0 for the empty date."""
    return date.toordinal() + 1721425 if date else 0


def runtime_records(path, holds):
    # Empty dates read as the dbf package's empty Date, which compares below every date.
    read = dbf.Table(str(path), default_data_types={"D": dbf.Date})
    read.open(dbf.READ_ONLY)
    chosen = [(r.sku.encode("ascii"), n) for n, r in enumerate(read, 1) if holds(r, dbf.is_deleted(r), n)]
    read.close()
    return chosen


@needs_index_dump
@pytest.mark.parametrize("condition,holds,count", RUNTIME_CONDITIONS)
def test_runtime_index_with_another_condition(engine, corpus, condition, holds, count):
    path = patched_inventory(corpus, condition)
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    c.cursor().execute("reindex inventory")
    c.close()
    chosen = runtime_records(path, holds)
    assert len(chosen) == count
    want = [n for _, n in sorted(chosen)]
    tags = {name.upper(): tag for name, tag in engine.tags(path, "dfFoxPro2").items()}
    assert tags["ACTSKU"]["records"] == want
    assert index_dump_records(path.with_suffix(".cdx"), "ACTSKU") == want


@needs_index_dump
def test_dates_blanked_by_an_update_stay_below_every_date(engine, corpus):
    path = patched_inventory(corpus, "ADDED < CTOD('06/01/2000')")
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    cur.execute("reindex inventory")
    cur.execute("update inventory set added = NULL where rowid in (100, 200)")
    cur.execute("insert into inventory (sku, qty) values ('NEW-1', 1)")
    cur.execute("update inventory set added = '2000-05-31' where rowid = 17")
    c.close()
    chosen = runtime_records(path, lambda r, d, n: day(r.added) < day(datetime.date(2000, 6, 1)))
    assert len(chosen) == 64
    want = [n for _, n in sorted(chosen)]
    tags = {name.upper(): tag for name, tag in engine.tags(path, "dfFoxPro2").items()}
    assert tags["ACTSKU"]["records"] == want
    assert index_dump_records(path.with_suffix(".cdx"), "ACTSKU") == want


def test_record_numbers_of_a_condition_follow_the_writes(engine, corpus):
    """RECNO() is the number of the record being keyed: a new record's, and after PACK the
    renumbered ones."""
    path = patched_inventory(corpus, "RECNO() < 5 .OR. RECNO() > 300")
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    cur.execute("insert into inventory (sku, qty) values ('NEW-1', 1)")
    cur.execute("update inventory set qty = qty + 1 where rowid in (2, 7)")
    cur.execute("pack inventory")
    c.close()
    want = [n for _, n in sorted(runtime_records(path, lambda r, d, n: n < 5 or n > 300))]
    tags = {name.upper(): tag for name, tag in engine.tags(path, "dfFoxPro2").items()}
    assert tags["ACTSKU"]["records"] == want and len(want) == 4
    assert index_dump_records(path.with_suffix(".cdx"), "ACTSKU") == want


# Conditions the evaluator cannot key as their owner would: names that are no field of the table
# (a memory variable, another table's field, DELETED without its parentheses), a date text in
# another order, operands of kinds the xBase programs refuse together, and a call the evaluator does
# not compute.
NOT_KEYED = ["NOSUCH > 0", "M.QTY > 0", "M->QTY > 0", "QTY > 0 .AND. DELETED", "OTHER.QTY > 0", "OTHER->QTY > 0",
             "INVENTORY.NOSUCH",
             "ACTIVE = 1", "QTY = .T.", "SKU = 1", "ADDED > 'x'", "QTY .AND. ACTIVE", 'ADDED > CTOD("1999-01-15")',
             "TRANSFORM(SKU, '@!') = 'SKU'"]


@pytest.mark.parametrize("condition", NOT_KEYED)
def test_runtime_index_with_a_condition_not_understood(corpus, condition):
    path = patched_inventory(corpus, condition)
    cdx = path.with_suffix(".cdx")
    before = (path.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    for statement in ("reindex inventory", "insert into inventory (sku, qty) values ('X', 1)",
                      "update inventory set qty = 5 where rowid = 1", "delete from inventory where rowid = 1"):
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "FOR condition of index ACTSKU" in str(failed.value), statement
    # Reading goes on, never through the tag.
    assert cur.execute("select count(*) from inventory where sku >= 'SKU-0100'").fetchone()[0] == \
        len([r for r in runtime_records(path, lambda r, d, n: not d) if r[0] >= b"SKU-0100"])
    c.close()
    assert (path.read_bytes(), cdx.read_bytes()) == before


KEY_WRITES = ["insert into inventory (sku, qty) values ('new-1', 1)",
              "update inventory set sku = 'zz-' || sku where rowid in (1, 2, 40)",
              "delete from inventory where rowid = 3", "pack inventory", "reindex inventory"]


@needs_index_dump
@pytest.mark.parametrize("tag,expression,key", [
    ("USKU", "Upper( INVENTORY->SKU )", lambda r: r.sku.upper()),
    ("USKU", "UPPER(inventory.Sku)", lambda r: r.sku.upper()),
    ("SKU", "INVENTORY->SKU", lambda r: r.sku),
    ("QTYSKU", "Str( INVENTORY->QTY, 7 ) + Inventory.SKU", lambda r: "%7d" % r.qty + r.sku),
])
def test_runtime_keys_through_the_tables_alias(engine, corpus, tag, expression, key):
    """A key expression naming the table's fields through its own alias keys them as the runtime
    does, through every write."""
    path = patched_tag(corpus, tag, key=expression)
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    for statement in KEY_WRITES:
        cur.execute(statement)
        if statement.startswith("update"):
            assert cur.rowcount == 3
    c.close()
    read = dbf.Table(str(path))
    read.open(dbf.READ_ONLY)
    want = [n for _, n in sorted((key(r).encode("ascii"), n) for n, r in enumerate(read, 1))]
    assert sum(r.sku.startswith("zz-") for r in read) >= 2
    read.close()
    tags = {name.upper(): t for name, t in engine.tags(path, "dfFoxPro2").items()}
    assert tags[tag]["records"] == want
    assert index_dump_records(path.with_suffix(".cdx"), tag) == want


# Key expressions the module cannot key as their owner would: names that are no field (a misspelt
# field, DELETED without its parentheses, a memory variable in either form, another table's field),
# an unknown function, a text that does not parse, and calls the evaluator does not compute.
KEYS_NOT_UNDERSTOOD = [("Upper( SKX )", "SKX is no field"), ("IIF( DELETED, SKU, SKU )", "DELETED is no field"),
                       ("SKU + M.X", "M.X is no field"), ("SKU + M->X", "M->X is no field"),
                       ("OTHER->SKU", "OTHER->SKU is no field"), ("MYFUNC(SKU)", "Unknown function MYFUNC"),
                       ("SKU + * SKU", 'Invalid expression: "*" is not understood here'),
                       # Calls whose value the evaluator does not give as the owner does.
                       ("StripF()", "the function STRIPF is not evaluated"),
                       ("Str( FSize('SKU'), 3 )", "the function FSIZE is not evaluated"),
                       ("Transform( SKU, '@!' )", "TRANSFORM with a picture is not evaluated")]


@pytest.mark.parametrize("expression,why", KEYS_NOT_UNDERSTOOD)
def test_runtime_key_not_understood_refuses_writes_by_its_tag(corpus, expression, why):
    path = patched_tag(corpus, "USKU", key=expression)
    cdx = path.with_suffix(".cdx")
    before = (path.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    for statement in KEY_WRITES + ["alter table inventory add column m NUMERIC(3)"]:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "Key expression of index USKU (%s): %s" % (expression, why) in str(failed.value), statement
    # Reading goes on, through the other tags too.
    live = runtime_records(path, lambda r, d, n: not d)
    assert cur.execute("select count(*) from inventory").fetchone()[0] == len(live) == 285
    assert cur.execute("select count(*) from inventory where sku >= 'SKU-0100'").fetchone()[0] == \
        len([r for r in live if r[0] >= b"SKU-0100"])
    c.close()
    assert (path.read_bytes(), cdx.read_bytes()) == before


def mdx_table(folder, expression):
    """A dBase IV table t (id, namefld) of three records with an MDX tag NAMEFLD whose key
    expression is then replaced."""
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % folder)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), namefld CHAR(6))")
    cur.executemany("insert into t values (?, ?)", [(1, "bb"), (2, "Ab"), (3, "aa")])
    cur.execute("create index namefld on t (namefld)")
    c.close()
    mdx = next(p for p in folder.iterdir() if p.suffix.lower() == ".mdx")
    data = bytearray(mdx.read_bytes())
    header = struct.unpack_from("<I", data, 512 + 32)[0] * 512
    assert data[header + 24:header + 32] == b"NAMEFLD\0"
    data[header + 24:header + 24 + 100] = expression.encode("ascii").ljust(100, b"\0")
    mdx.write_bytes(bytes(data))
    return next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf"), mdx


@pytest.mark.parametrize("expression,why", [("UPPER(NAMEFLX)", "NAMEFLX is no field"),
                                            ("NAMEFLD+M.X", "M.X is no field")])
def test_mdx_key_not_understood_refuses_writes_by_its_tag(tmp_path, expression, why):
    table, mdx = mdx_table(tmp_path, expression)
    before = (table.read_bytes(), mdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % tmp_path)
    cur = c.cursor()
    for statement in ("insert into t values (4, 'x')", "update t set namefld = 'q' where id = 1",
                      "delete from t where id = 1", "reindex t", "pack t"):
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "Key expression of index NAMEFLD (%s): %s" % (expression, why) in str(failed.value), statement
    assert [r[0] for r in cur.execute("select id from t where namefld = 'Ab'")] == [2]
    c.close()
    assert (table.read_bytes(), mdx.read_bytes()) == before


@needs_index_dump
def test_mdx_key_through_the_tables_alias(engine, tmp_path):
    table, mdx = mdx_table(tmp_path, "UPPER(T->NAMEFLD)")
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % tmp_path)
    cur = c.cursor()
    cur.execute("insert into t values (4, 'aB')")
    cur.execute("update t set namefld = 'Ac' where id = 1")
    cur.execute("reindex t")
    c.close()
    want = [(b"AA    ", 3), (b"AB    ", 2), (b"AB    ", 4), (b"AC    ", 1)]
    assert mdx_entries(mdx, "NAMEFLD", 6) == want
    assert walk(engine, table, "dfdBaseIV", "NAMEFLD") == [r for _, r in want]
