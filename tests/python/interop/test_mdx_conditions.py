"""MDX tags that a dBase program made with a FOR condition (`INDEX ON NAME TAG NAME FOR ...`): the
module does not read such a condition, so it never keys such a tag. Every write that would key
it fails naming the tag and leaves the files as they were; queries answer by scanning, never
through the tag, which lists only the records its condition admits; ZAP empties the tags and
keeps the condition; without the tag (dropped, or with its field) the table is written again.
The module makes the files; then the tag's header page is given a condition's text at a place
past the key expression, where the header fields leave room for one, and its leaf keeps the
admitted records only."""
import struct

import pytest
import zibex

from test_cdx_interop import needs_index_dump
from test_mdx_interop import index_dump, walk

ROWS = [(1, "AB"), (2, "ABC"), (3, "xyz"), (4, "AB"), (5, "b"), (6, "AB x"), (7, "AB"), (8, "Bob"),
        (9, "zz"), (10, "ab")]
CONDITION = b"ID > 5"
ADMITTED = {r for r, (i, _) in enumerate(ROWS, 1) if i > 5}
DIALECTS = [("dBaseIV", "dfdBaseIV"), ("dBaseVII", "dfdBaseVII")]
# Where the condition's text lies in the tag's header page: in the key expression's field past
# its end, right after the header fields, in the page's second block, at the page's end.
PLACES = [24 + len("NAME") + 1, 260, 512, 1024 - len(CONDITION)]
WRITES = ["insert into t values (11, 'x')", "update t set name = 'q' where id = 1",
          "update t set id = 2 where id = 7", "delete from t where id = 1", "reindex t", "pack t",
          "alter table t add column m NUMERIC(3)", "alter table t drop id", "create index other on t (id)"]


def header_pages(data):
    """{tag name: offset of its header page} from the tag table."""
    entry_length, count = data[26], struct.unpack_from("<H", data, 28)[0]
    width = 11 if entry_length == 32 else 33
    pages = {}
    for k in range(count):
        entry = 512 + (k + 1) * entry_length
        name = bytes(data[entry + 4:entry + 4 + width]).split(b"\0")[0].decode("ascii")
        pages[name] = struct.unpack_from("<I", data, entry)[0] * 512
    return pages


def conditioned_table(folder, dialect, place):
    """t with ROWS and the tags NAME (keyed for the ADMITTED records, CONDITION at `place` of its
    header page) and ID (every record); answers the table and its index file."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (folder, dialect))
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5), name CHAR(6))")
    cur.executemany("insert into t values (?, ?)", ROWS)
    cur.execute("create index name on t (name)")
    cur.execute("create index id on t (id)")
    c.close()
    table = next(p for p in folder.iterdir() if p.suffix.lower() == ".dbf")
    mdx = next(p for p in folder.iterdir() if p.suffix.lower() == ".mdx")
    data = bytearray(mdx.read_bytes())
    header = header_pages(data)["NAME"]
    assert data[header + 24:header + 29] == b"NAME\0" and not any(data[header + 260:header + 1024])
    data[header + place:header + place + len(CONDITION)] = CONDITION
    # The root, a single leaf, keeps the entries of the admitted records.
    root = struct.unpack_from("<I", data, header)[0] * 512
    item = struct.unpack_from("<H", data, header + 18)[0]
    count = struct.unpack_from("<i", data, root)[0]
    assert count == len(ROWS) and struct.unpack_from("<I", data, root + 8 + count * item)[0] == 0
    items = [bytes(data[root + 8 + i * item:root + 8 + (i + 1) * item]) for i in range(count)]
    kept = [e for e in items if struct.unpack_from("<I", e)[0] in ADMITTED]
    page = struct.pack("<iI", len(kept), struct.unpack_from("<I", data, root + 4)[0]) + b"".join(kept)
    data[root:root + 1024] = page.ljust(1024, b"\0")
    mdx.write_bytes(bytes(data))
    return table, mdx


def by_name(records):
    """Records in the order of their NAME keys (blank-padded, equal keys by record number)."""
    return sorted(records, key=lambda r: (ROWS[r - 1][1].ljust(6).encode("ascii"), r))


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("dialect,fmt", DIALECTS)
def test_writes_refused_and_queries_scan(engine, tmp_path, dialect, fmt, place):
    table, mdx = conditioned_table(tmp_path, dialect, place)
    before = (table.read_bytes(), mdx.read_bytes())
    assert walk(engine, table, fmt, "NAME") == by_name(ADMITTED)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    for statement in WRITES:
        with pytest.raises(zibex.Error) as failed:
            cur.execute(statement)
        assert "FOR condition of index NAME" in str(failed.value), statement
    assert (table.read_bytes(), mdx.read_bytes()) == before
    # Searches on NAME find every record, also those the tag does not list.
    for where, holds in [("name = 'AB'", lambda n: n == "AB"), ("name > 'AB' and name < 'B'", lambda n: "AB" < n < "B"),
                         ("name in ('b', 'zz')", lambda n: n in ("b", "zz"))]:
        got = [r[0] for r in cur.execute("select id from t where %s order by id" % where)]
        assert got == [i for i, n in ROWS if holds(n)], where
    assert [r[0] for r in cur.execute("select id from t where id >= 9 order by id")] == [9, 10]
    c.close()
    assert (table.read_bytes(), mdx.read_bytes()) == before


@needs_index_dump
@pytest.mark.parametrize("place,way_out", [(PLACES[0], "drop index name on t"), (PLACES[2], "alter table t drop name")])
@pytest.mark.parametrize("dialect,fmt", DIALECTS)
def test_zap_keeps_the_condition_and_a_dropped_tag_frees_the_table(engine, tmp_path, dialect, fmt, place, way_out):
    table, mdx = conditioned_table(tmp_path, dialect, place)
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("zap t")
    c.close()
    data = mdx.read_bytes()
    header = header_pages(data)["NAME"]
    assert data[header + place:header + place + len(CONDITION)] == CONDITION
    assert walk(engine, table, fmt, "NAME") == [] and walk(engine, table, fmt, "ID") == []
    if dialect == "dBaseIV":  # index_dump reads no dBase VII tag table
        assert index_dump(mdx, "NAME", 6) == []
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    with pytest.raises(zibex.Error, match="FOR condition of index NAME"):
        cur.execute("insert into t values (1, 'a')")
    cur.execute(way_out)
    cur.executemany("insert into t (id) values (?)", [(i,) for i, _ in ROWS[::-1]])
    c.close()
    assert walk(engine, table, fmt, "ID") == list(range(len(ROWS), 0, -1))
    assert header_pages(mdx.read_bytes()).keys() == {"ID"}
