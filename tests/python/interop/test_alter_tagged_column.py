"""ALTER COLUMN of a field that has a tag: the tag is made again for the field's new width and
type, and the files read alike by independent readers (dbfread for the table, `index_dump` of
libdbd-xbase-perl for the tags) and by the engine's own walk; a tag that cannot take the change
(a condition, a descending or unique order, an expression over the field's old type) refuses the
statement by its name and leaves the files as they were. ALTER DROP of a field takes every tag
whose expression uses it, also in the tags other programs write (expressions as typed)."""
import decimal
import subprocess

import dbfread
import pytest
import zibex

from foreign_index import mark_production_index, tag_expressions, write_cdx, write_mdx
from test_cdx_interop import INDEX_DUMP, index_dump_records, needs_index_dump
from test_mdx_interop import index_dump, mdx_entries, walk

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
    ("active char(3)", "actsku"),  # its FOR condition ACTIVE must stay logical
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


# Tags as other programs write them (`foreign_index`): key expressions as typed, in lower and mixed
# case, with fields inside calls; a CDX tag with a FOR condition. Table: id N(5), name C(6), flag
# L, n N(3). Each tag: name, expression, the fields it uses, its text keys (None for a numeric
# tag) as a function of (id, name as the field holds it), and its key length in a CDX.
FOREIGN_NAMES = ["abc", "Bcd", "abcdef", "x7", "abcdxy", "0", "zz", "Ab"]
FOREIGN_TAGS = [
    ("NAME", "name", {"name"}, lambda i, n: n, None),
    ("UNAME", "upper(name)", {"name"}, lambda i, n: n.upper(), None),
    ("MIX", "Left(name,3)+Str(id,5)", {"name", "id"}, lambda i, n: n[:3] + "%5d" % i, 8),
    ("SID", "str( id, 5 )", {"id"}, lambda i, n: "%5d" % i, 5),
    ("NX", "NAME+'X'", {"name"}, lambda i, n: n + "X", None),
    ("ID", "id", {"id"}, None, None),
]
# The CDX tag whose FOR condition alone names a field.
FOR_TAG = ("FID", "id", {"id", "flag"}, None, None)
FOREIGN_DIALECTS = [("FoxPro2", ".cdx"), ("VisualFoxPro", ".cdx"), ("dBaseIV", ".mdx"), ("dBaseVII", ".mdx")]


def foreign_key_length(tag, extension, width=6):
    name, _, _, key, cdx_length = tag
    if key is None:
        return 8 if extension == ".cdx" else 12
    return cdx_length or len(key(0, " " * width))


def foreign_tagged_table(folder, dialect, extension):
    """The table with every foreign tag, its keys filled by a REINDEX; answers (table, index)."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), name CHAR(6), flag LOGICAL, n NUMERIC(3))")
    cur.executemany("insert into t values (?, ?, ?, ?)",
                    [(i, n, i % 2 == 0, i) for i, n in enumerate(FOREIGN_NAMES)])
    c.close()
    table = file_of(folder, ".dbf")
    index = table.with_suffix(extension)
    if extension == ".cdx":
        tags = [dict(name=t[0], expression=t[1], key_length=foreign_key_length(t, extension)) for t in FOREIGN_TAGS]
        tags.append(dict(name="FID", expression="id", key_length=8, for_="flag"))
        write_cdx(index, tags)
    else:
        write_mdx(index, [dict(name=t[0], expression=t[1], key_type="C" if t[3] else "N",
                               key_length=foreign_key_length(t, extension)) for t in FOREIGN_TAGS],
                  version=3 if dialect == "dBaseVII" else 2)
    mark_production_index(table)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    c.cursor().execute("reindex t")
    c.close()
    return table, index


def text_entries(index, tag, key_length):
    """(key text without trailing blanks, record number) of a text tag of `key_length` in its
    order, as `index_dump` lists a CDX and the pages of an MDX hold them."""
    if index.suffix == ".cdx":
        out = subprocess.run([INDEX_DUMP, "--type=char", str(index), tag], capture_output=True, check=True).stdout
        lines = [line.rsplit(b" ", 1) for line in out.splitlines()]
        # A tag over a field that may hold NULL starts its keys with a marker byte (these texts
        # are ASCII).
        return [((key[1:] if key[:1] == b"\x80" else key).decode("ascii").rstrip(), int(record))
                for key, record in lines]
    return [(key.decode("ascii").rstrip(), record) for key, record in mdx_entries(index, tag)]


def expected_entries(tag, extension, width, rows):
    """What a tag holds for `rows` ((id, name) by record): keys cut or padded to its key length,
    ordered by key, equal keys by record number."""
    length = foreign_key_length(tag, extension)
    keys = [(tag[3](i, n[:width].ljust(width))[:length].ljust(length), r + 1) for r, (i, n) in enumerate(rows)]
    return [(k.rstrip(), r) for k, r in sorted(keys, key=lambda e: (e[0].encode("ascii"), e[1]))]


@needs_index_dump
@pytest.mark.parametrize("dialect,extension", FOREIGN_DIALECTS)
@pytest.mark.parametrize("order", [("flag", "name", "id"), ("id", "name", "flag")])
def test_drop_takes_every_tag_that_uses_the_field(tmp_path, dialect, extension, order):
    """A tag goes with the first dropped field its expression (or FOR condition) uses anywhere;
    the others keep their keys; the last one takes the index file and the header's mark along."""
    table, index = foreign_tagged_table(tmp_path, dialect, extension)
    tags = FOREIGN_TAGS + ([FOR_TAG] if extension == ".cdx" else [])
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    dropped = set()
    for field in order:
        cur.execute("alter table t drop %s" % field)
        dropped.add(field)
        kept = [t for t in tags if not t[2] & dropped]
        if not kept:
            assert not index.exists() and table.read_bytes()[28] & 0x01 == 0
            continue
        assert sorted(tag_expressions(index)) == sorted(t[0] for t in kept), field
        if dialect != "dBaseVII":  # index_dump reads no version 3 tag table
            listed = subprocess.run([INDEX_DUMP, "--type=char", str(index)], capture_output=True, check=True).stdout
            assert sorted(listed.decode("ascii").split()) == sorted(t[0] for t in kept), field
        for t in kept:
            if t[3] is not None:
                assert text_entries(index, t[0], foreign_key_length(t, extension)) == \
                    expected_entries(t, extension, 6, list(enumerate(FOREIGN_NAMES))), (field, t[0])
    assert [r[0] for r in cur.execute("select n from t order by rowid")] == list(range(len(FOREIGN_NAMES)))
    c.close()
    if dialect != "dBaseVII":
        read = dbfread.DBF(str(table), load=True)
        assert [f.name.upper() for f in read.fields if f.name != "_NullFlags"] == ["N"]
        assert [r[read.field_names[0]] for r in read.records] == list(range(len(FOREIGN_NAMES)))


@needs_index_dump
@pytest.mark.parametrize("dialect,extension", FOREIGN_DIALECTS)
@pytest.mark.parametrize("width", [10, 4])
def test_width_change_keeps_expression_tags(tmp_path, dialect, extension, width):
    """A width-only change keeps every tag's definition byte for byte and builds its keys again
    from the new values (text cut or padded to the tag's key length); the tag of the field alone
    is made again for the new width."""
    table, index = foreign_tagged_table(tmp_path, dialect, extension)
    before = tag_expressions(index)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("alter table t alter column name char(%d)" % width)
    values = [n[:width] for n in FOREIGN_NAMES]
    assert [r[0] for r in cur.execute("select name from t order by rowid")] == values
    c.close()
    after = tag_expressions(index)
    assert {t: e for t, e in after.items() if t != "NAME"} == {t: e for t, e in before.items() if t != "NAME"}
    assert after["NAME"].upper() == "NAME"
    rows = list(enumerate(FOREIGN_NAMES))
    for t in FOREIGN_TAGS:
        if t[3] is None:
            continue
        if t[0] == "NAME":
            name_tag = (t[0], t[1], t[2], t[3], width if extension == ".cdx" else None)
            assert text_entries(index, "NAME", width) == expected_entries(name_tag, extension, width, rows)
        else:
            assert text_entries(index, t[0], foreign_key_length(t, extension)) == \
                expected_entries(t, extension, width, rows), t[0]
    if dialect != "dBaseVII":
        read = dbfread.DBF(str(table), load=True)
        field = next(f for f in read.field_names if f.upper() == "NAME")
        assert [r[field].rstrip() for r in read.records] == values


@pytest.mark.parametrize("dialect,extension", [("VisualFoxPro", ".cdx"), ("dBaseIV", ".mdx")])
@pytest.mark.parametrize("expression,key_type,key_length", [
    ("UPPER(NAME)", "C", 6), ("val(name)", "N", None), ("Left(name, 3)", "C", 3), ("ALLTRIM(name)", "C", 6),
    ("UPPER(NAME)+STR(ID,5)", "C", 11), ("name+'X'", "C", 7),
])
def test_type_change_refused_by_expression_tags(tmp_path, dialect, extension, expression, key_type, key_length):
    """A tag over an expression that uses the field refuses a change of the field's type, by its
    name, and the files stay as they were."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), name CHAR(6))")
    cur.executemany("insert into t values (?, ?)", [(i, n) for i, n in enumerate(FOREIGN_NAMES)])
    c.close()
    table = file_of(tmp_path, ".dbf")
    index = table.with_suffix(extension)
    numeric_length = 8 if extension == ".cdx" else 12
    tags = [("EXPR", expression, key_type, key_length or numeric_length), ("ID", "id", "N", numeric_length)]
    if extension == ".cdx":
        write_cdx(index, [dict(name=n, expression=e, key_length=k) for n, e, _, k in tags])
    else:
        write_mdx(index, [dict(name=n, expression=e, key_type=t, key_length=k) for n, e, t, k in tags])
    mark_production_index(table)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    c.cursor().execute("reindex t")
    c.close()
    files = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    with pytest.raises(zibex.Error) as failed:
        c.cursor().execute("alter table t alter column name numeric(5)")
    c.close()
    assert "INDEX TAG EXPR " in str(failed.value).upper()
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == files
    assert tag_expressions(index) == {"EXPR": expression, "ID": "id"}
