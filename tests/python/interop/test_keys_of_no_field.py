"""Tags whose key expression names no field (a constant, RECNO(), functions over them, DELETED())
are keyed by every write as the xBase programs key them: each record's entry in a CDX of the
runtime's sample tables (FoxPro 2, Visual FoxPro) and in a dBase IV MDX, listed by `index_dump`
(libdbd-xbase-perl) and walked by the engine, against the entries computed here from the records
as the `dbf` package reads them.

Each tag starts with the keys the expression gives: it is built by REINDEX under a key of the same
value that names a field (`"A" + LEFT(SKU, 0)`), whose text is then replaced by the expression
another program would have written (`"A"`); then one write runs."""
import decimal
import struct
import subprocess

import dbf
import pytest
import zibex

from test_cdx_interop import INDEX_DUMP, needs_index_dump
from test_for_conditions import replace_tag_texts
from test_mdx_interop import index_dump as mdx_entries, numeric_key, walk

# (folder, table, dialect, tag, key expression, the same keys through a field, FOR condition or
# None to keep the tag's, key of a record f(record, number, deleted) as index_dump prints it,
# whether it is a number, whether the record has an entry f(record, deleted))
CDX_TAGS = [
    ("cdx_fpt", "inventory", "FoxPro2", "USKU", '"A"', '"A" + LEFT(SKU, 0)', None,
     lambda r, n, d: "A", False, None),
    ("cdx_fpt", "inventory", "FoxPro2", "QTY", "RECNO()", "RECNO() + QTY * 0", None,
     lambda r, n, d: n, True, None),
    ("cdx_fpt", "inventory", "FoxPro2", "QTYSKU", 'Str( RecNo(), 7 ) + "-R"', 'Str( RecNo(), 7 ) + "-R" + LEFT(SKU, 0)',
     None, lambda r, n, d: "%7d-R" % n, False, None),
    ("cdx_fpt", "inventory", "FoxPro2", "ADDED", 'IIF(DELETED(), "D", "L")', 'IIF(DELETED(), "D", "L") + LEFT(SKU, 0)',
     None, lambda r, n, d: "D" if d else "L", False, None),
    # A key of no field whose FOR condition names fields and the deletion flag.
    ("cdx_fpt", "inventory", "FoxPro2", "ACTSKU", '"B"', '"B" + LEFT(SKU, 0)', "ACTIVE .AND. !DELETED()",
     lambda r, n, d: "B", False, lambda r, d: r.active and not d),
    ("vfp_cdx", "measures", "VisualFoxPro", "SENSORCNT", "'A'", "'A' + LEFT(SENSOR, 0)", None,
     lambda r, n, d: "A", False, None),
    ("vfp_cdx", "measures", "VisualFoxPro", "VALUE", "RECNO()", "RECNO() + COUNT * 0", None,
     lambda r, n, d: n, True, None),
]

# Writes by name, for each table: an INSERT of several records, an UPDATE of the fields the keys
# and conditions name, a DELETE, PACK, REINDEX, ALTER and a rollback of a delete and an insert.
WRITES = {
    "inventory": {
        "insert": ["insert into inventory (sku, qty, active) select 'new-' || sku, qty, active from inventory "
                   "where rowid <= 3"],
        "update": ["update inventory set sku = 'zz-' || sku, active = not active where rowid in (1, 2, 40)"],
        "delete": ["delete from inventory where rowid in (1, 4)"],
        "pack": ["pack inventory"],
        "reindex": ["reindex inventory"],
        "alter": ["alter table inventory add column m NUMERIC(3)"],
        "rollback": ["delete from inventory where rowid = 2", "insert into inventory (sku, active) values ('x', 1)"],
    },
    "measures": {
        "insert": ["insert into measures (sensor, value, count) values ('new-1', 1.5, 2), ('new-2', 0.5, 3)"],
        "update": ["update measures set sensor = 'zz', count = count + 1 where rowid in (1, 2, 40)"],
        "delete": ["delete from measures where rowid in (1, 5)"],
        "pack": ["pack measures"],
        "reindex": ["reindex measures"],
        "alter": ["alter table measures add column m NUMERIC(3)"],
        "rollback": ["delete from measures where rowid = 2", "insert into measures (sensor) values ('x')"],
    },
}


def run_write(folder, dialect, statements, rollback):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    c.autocommit = not rollback
    cur = c.cursor()
    for statement in statements:
        cur.execute(statement)
    if rollback:
        c.rollback()
    c.close()


def cdx_entries(cdx, tag, number):
    """The (key, record number) entries `index_dump` lists for a tag, keys as it prints them (texts
    without their trailing blanks)."""
    out = subprocess.run([INDEX_DUMP, "--type=" + ("num" if number else "char"), str(cdx), tag],
                         capture_output=True, check=True).stdout
    entries = []
    for line in out.decode("ascii").splitlines():
        key, record = line.rsplit(" ", 1)
        entries.append((float(key) if number else key.rstrip(), int(record)))
    return entries


def records_of(path):
    read = dbf.Table(str(path))
    read.open(dbf.READ_ONLY)
    records = [(r, n, dbf.is_deleted(r)) for n, r in enumerate(read, 1)]
    read.close()
    return records


def expected_entries(path, key, holds, order_key):
    chosen = [(key(r, n, d), n) for r, n, d in records_of(path) if holds is None or holds(r, d)]
    return sorted(chosen, key=lambda e: (order_key(e[0]), e[1]))


@needs_index_dump
@pytest.mark.parametrize("write", list(WRITES["inventory"]))
@pytest.mark.parametrize("folder,table,dialect,tag,expression,through_field,condition,key,number,holds", CDX_TAGS,
                         ids=["%s-%s" % (t[3], t[4]) for t in CDX_TAGS])
def test_cdx_keys_of_no_field_follow_each_write(engine, corpus, folder, table, dialect, tag, expression,
                                                 through_field, condition, key, number, holds, write):
    path = corpus(folder) / (table + ".dbf")
    cdx = path.with_suffix(".cdx")
    replace_tag_texts(cdx, tag, through_field, condition)
    run_write(path.parent, dialect, ["reindex " + table], False)
    replace_tag_texts(cdx, tag, expression)
    run_write(path.parent, dialect, WRITES[table][write], write == "rollback")

    def order(k):
        return k if number else k.encode("ascii")

    want = expected_entries(path, key, holds, order)
    assert cdx_entries(cdx, tag, number) == [(float(k) if number else k, n) for k, n in want]
    assert walk(engine, path, "df" + dialect, tag) == [n for _, n in want]
    assert len(want) > 200


def mdx_table(folder):
    """A dBase IV table t of ten records with MDX tags over id (N), namefld and other (C)."""
    c = zibex.connect("Database=%s;DBFFormat=dBaseIV" % folder)
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), namefld CHAR(6), other CHAR(6))")
    cur.executemany("insert into t values (?, ?, ?)", [(i, "n%d" % (i % 4), "o%d" % i) for i in range(1, 11)])
    for field in ("id", "namefld", "other"):
        cur.execute("create index %s on t (%s)" % (field, field))
    c.close()
    mdx = next(p for p in folder.iterdir() if p.suffix.lower() == ".mdx")
    return next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf"), mdx


def replace_mdx_expression(mdx, tag, expression):
    """Replaces the key expression of a tag of a version 2 MDX file (its keys stay)."""
    data = bytearray(mdx.read_bytes())
    for entry in range(512 + 32, 1024, 32):
        header = struct.unpack_from("<I", data, entry)[0] * 512
        if data[entry + 4:entry + 15].rstrip(b"\0") == tag.encode("ascii"):
            data[header + 24:header + 24 + 220] = expression.encode("ascii").ljust(220, b"\0")
            mdx.write_bytes(bytes(data))
            return
    raise AssertionError("no tag " + tag)


# (tag, key expression, the same keys through a field, key of a record f(number, deleted) as the
# tag stores it, key length)
MDX_TAGS = [
    ("NAMEFLD", '"A"', '"A" + LEFT(NAMEFLD, 0)', lambda n, d: b"A     ", 6),
    ("ID", "RECNO()", "RECNO() + ID * 0", lambda n, d: numeric_key(decimal.Decimal(n)), 12),
    ("OTHER", "IIF(DELETED(), 'D', 'L')", "IIF(DELETED(), 'D', 'L') + LEFT(OTHER, 0)",
     lambda n, d: b"D     " if d else b"L     ", 6),
]
MDX_WRITES = {
    "insert": ["insert into t (id, namefld) select id + 20, namefld from t where id <= 3"],
    "update": ["update t set namefld = 'q', other = 'r', id = id + 100 where id in (1, 2)"],
    "delete": ["delete from t where id in (1, 5)"],
    "pack": ["delete from t where id in (1, 5)", "pack t"],
    "reindex": ["reindex t"],
    "alter": ["alter table t add column m NUMERIC(3)"],
    "rollback": ["delete from t where id = 2", "insert into t (id) values (30)"],
}


@needs_index_dump
@pytest.mark.parametrize("write", list(MDX_WRITES))
@pytest.mark.parametrize("tag,expression,through_field,key,length", MDX_TAGS, ids=[t[0] for t in MDX_TAGS])
def test_mdx_keys_of_no_field_follow_each_write(engine, tmp_path, tag, expression, through_field, key, length,
                                                write):
    path, mdx = mdx_table(tmp_path)
    replace_mdx_expression(mdx, tag, through_field)
    run_write(tmp_path, "dBaseIV", ["reindex t"], False)
    replace_mdx_expression(mdx, tag, expression)
    run_write(tmp_path, "dBaseIV", MDX_WRITES[write], write == "rollback")
    number = tag == "ID"
    want = sorted(((key(n, d), n) for _, n, d in records_of(path)),
                  key=lambda e: (e[1] if number else e[0], e[1]))
    assert mdx_entries(mdx, tag, length) == want
    assert walk(engine, path, "dfdBaseIV", tag) == [n for _, n in want]


def test_a_key_of_no_field_its_tag_cannot_hold_fails_the_write(corpus):
    """A key of no field whose kind changes from record to record (a date, and a text that is no date
    for deleted records) fails the write that keys such a record, naming it; nothing is written;
    reading goes on."""
    path = corpus("cdx_fpt") / "inventory.dbf"
    cdx = path.with_suffix(".cdx")
    replace_tag_texts(cdx, "QTY", 'IIF(DELETED(), "x", CTOD("01/02/2000"))')
    before = (path.read_bytes(), cdx.read_bytes())
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % path.parent)
    cur = c.cursor()
    for statement, record in (("reindex inventory", 19), ("delete from inventory where rowid = 1", 1)):
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "Invalid data for a key of record %d." % record in str(failed.value), statement
    assert cur.execute("select count(*) from inventory").fetchone()[0] == \
        sum(not d for _, _, d in records_of(path)) == 285
    c.close()
    assert (path.read_bytes(), cdx.read_bytes()) == before
