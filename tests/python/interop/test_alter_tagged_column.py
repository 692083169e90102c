"""ALTER COLUMN of a field that has a tag: the tag is made again for the field's new width and
type, and the files read alike by independent readers (dbfread for the table, `index_dump` of
libdbd-xbase-perl for the tags) and by the engine's own walk; a tag that cannot take the change
(a condition, a descending or unique order, an expression over the field's old type) refuses the
statement by its name and leaves the files as they were."""
import decimal

import dbfread
import pytest
import zibex

from test_cdx_interop import index_dump_records, needs_index_dump
from test_mdx_interop import index_dump, walk

ROWS = 300
# Texts that read as numbers, with widths up to 6 (so that char(4) cuts some of them).
NAMES = ["%d" % ((i * 7919) % 2000 - 900) + ("5" if i % 7 == 0 else "") for i in range(ROWS)]

DIALECTS = [("dBaseIV", "dfdBaseIV", ".mdx"), ("FoxPro2", "dfFoxPro2", ".cdx"),
            ("VisualFoxPro", "dfVisualFoxPro", ".cdx"), ("dBaseVII", "dfdBaseVII", ".mdx")]
# The new column, and the value a stored text becomes.
CHANGES = [("char(20)", lambda s: s), ("char(4)", lambda s: s[:4]), ("numeric(5,0)", lambda s: int(s)),
           ("numeric(9,2)", lambda s: float(s))]


def file_of(folder, extension):
    return next(p for p in folder.iterdir() if p.suffix.lower() == extension)


def key_order(values):
    """Record numbers in the order of the tag's keys: text keys blank-padded byte by byte, numbers
    by value; equal keys by record number."""
    def key(r):
        v = values[r]
        return (v.encode("ascii").ljust(20), r) if isinstance(v, str) else (v, r)
    return [r + 1 for r in sorted(range(len(values)), key=key)]


@pytest.mark.parametrize("dialect,fmt,extension", DIALECTS)
@pytest.mark.parametrize("column,convert", CHANGES, ids=[c[0] for c in CHANGES])
def test_altered_tagged_field_gets_its_tag_made_again(engine, tmp_path, dialect, fmt, extension, column, convert):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(8), name CHAR(10))")
    cur.executemany("insert into t values (?, ?)", [(i, n) for i, n in enumerate(NAMES)])
    cur.execute("create index name on t (name)")
    cur.execute("create index id on t (id)")
    cur.execute("alter table t alter column name %s" % column)
    values = [convert(n) for n in NAMES]
    assert [r[0] for r in cur.execute("select name from t order by rowid")] == values
    c.close()

    table, index = file_of(tmp_path, ".dbf"), file_of(tmp_path, extension)
    # A table without memo fields gets no memo file.
    assert sorted(p.suffix.lower() for p in tmp_path.iterdir()) == sorted([".dbf", extension])
    order = key_order(values)
    assert walk(engine, table, fmt, "NAME") == order
    assert walk(engine, table, fmt, "ID") == list(range(1, ROWS + 1))
    if dialect != "dBaseVII":  # the other readers know neither its header nor its tag table
        read = dbfread.DBF(str(table), load=True)
        field = next(f for f in read.fields if f.name.upper() == "NAME")
        assert (field.type, field.length) == (("C", int(column[5:-1])) if column.startswith("char")
                                              else ("N", int(column[8:].split(",")[0])))
        assert [r[field.name] if not isinstance(r[field.name], str) else r[field.name].rstrip()
                for r in read.records] == [decimal.Decimal(str(v)) if isinstance(v, float) else v
                                           for v in values]
        if extension == ".mdx":
            dumped = index_dump(index, "NAME", 20 if column == "char(20)" else 4 if column == "char(4)" else 12)
            assert [r for _, r in dumped] == order
        elif column.startswith("char"):  # text keys only: binary ones may hold the line ends it prints
            assert index_dump_records(index, "NAME") == order

    # Lookups through the tag answer as the values do.
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    for probe in sorted(set(values))[::37]:
        for op, holds in (("=", lambda v: v == probe), ("<", lambda v: v < probe), (">=", lambda v: v >= probe)):
            got = [r[0] for r in cur.execute("select rowid from t where name %s ? order by rowid" % op, (probe,))]
            assert got == [r + 1 for r, v in enumerate(values) if holds(v)], (op, probe)
    c.close()


@needs_index_dump
@pytest.mark.parametrize("change,refused_by", [
    ("sku char(20)", "actsku"),  # SKU alone with a FOR condition: its key length is the field's width
    ("price numeric(12,2)", "price"),  # a descending tag
    ("qty char(7)", "qtysku"),  # Str(QTY, 7) + SKU takes no text
    ("qty numeric(9,0)", None),  # QTY made again; Str(QTY, 7) + SKU keeps its key
])
def test_tags_written_by_another_program(engine, corpus, change, refused_by):
    folder = corpus("cdx_fpt")
    path = folder / "inventory.dbf"
    before = {p.name: p.read_bytes() for p in folder.iterdir()}
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2" % folder)
    cur = c.cursor()
    rows = cur.execute("select * from inventory order by rowid").fetchall()
    cur_rows = cur.execute("select rowid, * from inventory order by rowid").fetchall()
    if refused_by:
        with pytest.raises(zibex.Error) as failed:
            cur.execute("alter table inventory alter column %s" % change)
        assert "INDEX TAG %s " % refused_by.upper() in str(failed.value).upper()
        c.close()
        assert {p.name: p.read_bytes() for p in folder.iterdir()} == before
        return
    cur.execute("alter table inventory alter column %s" % change)
    assert cur.execute("select * from inventory order by rowid").fetchall() == rows
    c.close()
    tags = {name.upper(): tag for name, tag in engine.tags(path, "dfFoxPro2").items()}
    assert sorted(tags) == ["ACTSKU", "ADDED", "PREFIX", "PRICE", "QTY", "QTYSKU", "SKU", "USKU"]
    for name, tag in tags.items():
        if tag["type"] == "C":
            assert index_dump_records(path.with_suffix(".cdx"), name) == tag["records"], name
    # The new QTY tag orders the live records (deleted ones keep their keys) by the numbers.
    qty = {r[0]: r[2] for r in cur_rows}
    assert [r for r in tags["QTY"]["records"] if r in qty] == sorted(qty, key=lambda r: (qty[r] or 0, r))
    assert len(dbfread.DBF(str(path), load=True).records) == len(rows)
