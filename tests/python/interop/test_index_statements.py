"""CREATE INDEX and DROP INDEX: a descending tag (DESC) in the order each format keeps, read by
`index_dump` (libdbd-xbase-perl) and by the engine's walk, and searched through; a name longer than
a tag name holds, a tag that is not there and an order followed by more text refused by name, the
files as they were."""
import struct

import pytest
import zibex

from foreign_index import _cdx_leaf_entries
from test_cdx_interop import index_dump_records, needs_index_dump
from test_mdx_interop import index_dump, walk

DIALECTS = [("FoxPro2", "dfFoxPro2", ".cdx"), ("VisualFoxPro", "dfVisualFoxPro", ".cdx"),
            ("dBaseIV", "dfdBaseIV", ".mdx"), ("dBaseVII", "dfdBaseVII", ".mdx")]
NAMES = ["m", "abc", "zz", "", "abc", "b", "Q", "m", "x1", "abd"]


def table_of(folder, extension=".dbf"):
    return next(p for p in folder.iterdir() if p.suffix.lower() == extension)


def cdx_descending_flags(cdx):
    """{tag name: the order word of its header} (1: descending), as the runtime's own descending
    tag (PRICE of the sample inventory) has it."""
    data = cdx.read_bytes()
    root = struct.unpack_from("<I", data, 0)[0]
    return {key.rstrip(b" ").decode("ascii"): struct.unpack_from("<H", data, offset + 502)[0]
            for key, offset in _cdx_leaf_entries(data, root, 10, b" ")}


@needs_index_dump
@pytest.mark.parametrize("dialect,fmt,extension", DIALECTS)
def test_descending_tags(engine, tmp_path, dialect, fmt, extension):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), name CHAR(6))")
    rows = [((k * 7) % 10 - 3, n) for k, n in enumerate(NAMES)]
    cur.executemany("insert into t values (?, ?)", rows[:6])
    # Built in bulk over the first rows, kept by the inserts after.
    cur.execute("create index name on t (name DESC)")
    cur.execute("create index id on t (id desc)")
    cur.execute("create index up on t (id asc)")
    cur.executemany("insert into t values (?, ?)", rows[6:])
    names = [n.encode("ascii").ljust(6) for _, n in rows]
    ascending = [r + 1 for r in sorted(range(len(rows)), key=lambda r: (names[r], r))]
    by_id = [r + 1 for r in sorted(range(len(rows)), key=lambda r: (rows[r][0], r))]
    table = table_of(tmp_path)
    index = table_of(tmp_path, extension)
    if extension == ".cdx":
        # The keys stay ascending, the header marks the order; the FoxPro programs walk it from
        # the end.
        assert cdx_descending_flags(index) == {"NAME": 1, "ID": 1, "UP": 0}
        assert index_dump_records(index, "NAME") == ascending
        tags = {name.upper(): tag for name, tag in engine.tags(table, fmt).items()}
        assert (tags["NAME"]["descending"], tags["ID"]["descending"], tags["UP"]["descending"]) == (True, True, False)
        assert tags["NAME"]["records"] == ascending and tags["ID"]["records"] == by_id == tags["UP"]["records"]
    else:
        # The keys are kept in descending order.
        walked = walk(engine, table, fmt, "NAME")
        assert [names[r - 1] for r in walked] == sorted(names, reverse=True)
        assert [rows[r - 1][0] for r in walk(engine, table, fmt, "ID")] == sorted((i for i, _ in rows), reverse=True)
        assert walk(engine, table, fmt, "UP") == by_id
        if dialect == "dBaseIV":  # index_dump reads no dBase VII tag table
            assert [(key, r) for key, r in index_dump(index, "NAME", 6)] == [(names[r - 1], r) for r in walked]
    # Searches through the descending tags answer as the values do (a blank name reads NULL, or ''
    # where the field may hold NULL).
    values = [r[0] for r in cur.execute("select name from t order by rowid")]
    for probe in ["abc", "m", "", "n", "zz"]:
        for op, holds in (("=", lambda v: v == probe), ("<", lambda v: v < probe), (">=", lambda v: v >= probe)):
            got = [r[0] for r in cur.execute("select rowid from t where name %s ? order by rowid" % op, (probe,))]
            assert got == [r + 1 for r, v in enumerate(values) if v is not None and holds(v)], (op, probe)
    got = [r[0] for r in cur.execute("select rowid from t where id between -1 and 3 order by rowid")]
    assert got == [r + 1 for r, (i, _) in enumerate(rows) if -1 <= i <= 3]
    c.close()


@pytest.mark.parametrize("dialect,extension,limit", [("FoxPro2", ".cdx", 10), ("VisualFoxPro", ".cdx", 10),
                                                      ("Codebase", ".cdx", 10), ("dBaseIV", ".mdx", 10),
                                                      ("dBaseVII", ".mdx", 32)])
def test_index_statements_refused(tmp_path, dialect, extension, limit):
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), name CHAR(6))")
    cur.executemany("insert into t values (?, ?)", [(1, "a"), (2, "b")])
    # Without an index file, a DROP INDEX finds no tag either.
    with pytest.raises(zibex.OperationalError, match="^Index nosuch not found"):
        cur.execute("drop index nosuch on t")
    cur.execute("create index %s on t (id)" % ("i" * limit))
    files = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    long_name = "i" * limit + "x"
    refused = [
        # A name cut to what a tag name holds would name another tag (here the one there).
        ("create index %s on t (name)" % long_name,
         "Index name %s is longer than the %d bytes an index tag name holds" % (long_name, limit)),
        ("drop index %s on t" % long_name, "Index %s not found" % long_name),
        ("drop index nosuch on t", "Index nosuch not found"),
        ("create index n on t (name desc id)", "Invalid index expression"),
        ("create index n on t (name asc desc)", "Invalid index expression"),
    ]
    for sql, message in refused:
        with pytest.raises(zibex.OperationalError) as failed:
            cur.execute(sql)
        assert str(failed.value).startswith(message), sql
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == files, sql
    # A field called DESC is still a field.
    cur.execute("alter table t add column desc NUMERIC(3)")
    cur.execute("create index d on t (desc)")
    c.close()


@pytest.mark.parametrize("dialect,fmt,extension", DIALECTS)
def test_unique_makes_a_tag_in_create_table_as_in_alter_table(engine, tmp_path, dialect, fmt, extension):
    """UNIQUE, not enforced, makes an ordinary tag named after its field, in CREATE TABLE as in
    ALTER TABLE ... ADD; the tags follow the writes (equal values allowed)."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5) PRIMARY KEY, code CHAR(4) UNIQUE, n NUMERIC(3))")
    cur.execute("alter table t add column other CHAR(3) UNIQUE")
    rows = [(3, "b", 1, "x"), (1, "a", 2, "y"), (2, "b", 3, "x")]
    cur.executemany("insert into t values (?, ?, ?, ?)", rows)
    assert cur.execute("select id from t where code = 'b' order by id").fetchall() == [(2,), (3,)]
    c.close()
    table = table_of(tmp_path)
    assert walk(engine, table, fmt, "PK_T") == [2, 3, 1]
    assert walk(engine, table, fmt, "CODE") == [2, 1, 3]
    assert walk(engine, table, fmt, "OTHER") == [1, 3, 2]
