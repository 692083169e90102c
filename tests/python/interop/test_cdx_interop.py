"""Compound index files and the FoxPro-family tables against independent readers: the tag walks
of the table engine equal those of `index_dump` (libdbd-xbase-perl), before and after the engine
changed the sample tables; `dbf` and `dbfread` read what the engine wrote, and the engine reads
what `dbf` wrote."""
import datetime
import re
import shutil
import subprocess

import dbf
import dbfread
import pytest

from test_dbf_interop import engine_rows, norm

INDEX_DUMP = shutil.which("index_dump")
needs_index_dump = pytest.mark.skipif(INDEX_DUMP is None, reason="index_dump (libdbd-xbase-perl) not installed")

# (folder, table, format, code page value of the connection)
SAMPLES = [("cdx_fpt", "inventory", "dfFoxPro2", None), ("vfp_cdx", "measures", "dfVisualFoxPro", None),
           ("cp866", "towns", "dfFoxPro2", 10), ("cdx_smt", "letters", "dfHiPerSix", None)]


def stamp(value):
    """A value as both sides can compare it; date-times as YYYYMMDDhhmmss."""
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y%m%d%H%M%S")
    if value is dbf.Null:
        return None
    return norm(value)


def dbfread_rows(path, encoding=None):
    table = dbfread.DBF(str(path), load=True, encoding=encoding)
    return ([[stamp(v) for v in r.values()] for r in table.records],
            [[stamp(v) for v in r.values()] for r in table.deleted])


def index_dump_records(cdx, tag):
    """The record numbers `index_dump` lists for a tag, in its order ("<key> <record>" lines)."""
    out = subprocess.run([INDEX_DUMP, "--type=char", str(cdx), tag], capture_output=True, check=True).stdout
    return [int(m.group(1)) for m in re.finditer(rb" (\d+)\n", out)]


def check_against_index_dump(engine, path, fmt, code_page):
    """Every text tag walks alike in both readers; answers how many tags were compared."""
    compared = 0
    for name, tag in engine.tags(path, fmt, code_page).items():
        if tag["type"] != "C":
            continue  # binary keys may hold the line ends the other reader prints between entries
        assert index_dump_records(path.with_suffix(".cdx"), name) == tag["records"], name
        compared += 1
    return compared


@needs_index_dump
@pytest.mark.parametrize("folder,table,fmt,code_page", SAMPLES)
def test_corpus_tags_as_index_dump_lists_them(engine, corpus, folder, table, fmt, code_page):
    path = corpus(folder) / (table + ".dbf")
    assert check_against_index_dump(engine, path, fmt, code_page) >= 1


def inventory_operations():
    ops = [{"op": "append", "values": ["SKU-0099Z", 3, 9.5, "2024-02-29", True, "same prefix"]},
           {"op": "append", "values": ["ZZZ-0001", 4, 1.25, None, False, "new prefix"]}]
    for i in range(300):
        ops.append({"op": "append", "values": ["NEW-%04d" % (i * 7919 % 1000), i % 40 - 20, i * 0.5,
                                               "2001-02-%02d" % (1 + i % 28) if i % 9 else None, i % 3 != 0,
                                               "note %d" % i]})
    for r in range(1, 300, 7):
        ops.append({"op": "update", "recno": r, "values": ["UPD-%03d" % r, r % 50, r * 1.25,
                                                           "1998-12-31" if r % 2 else None, r % 4 == 0, None]})
    for r in range(3, 300, 13):
        ops.append({"op": "delete", "recno": r})
    return ops


CHANGES = {
    "inventory": inventory_operations(),
    "measures": [{"op": "append", "values": [None, "S%02d" % (i % 9), i * 1.5 - 20, i * 1000 - 5000,
                                             "2024-03-01 10:%02d:00" % (i % 60), None if i % 2 else "L%d" % i,
                                             "r %d" % i]} for i in range(120)]
                + [{"op": "update", "recno": r, "values": [None, "UPD", -r * 1.0, -r, "2020-01-01 00:00:00",
                                                           "changed", None]} for r in range(1, 250, 10)]
                + [{"op": "delete", "recno": r} for r in range(2, 300, 17)],
    "towns": [{"op": "append", "values": [6, "Архангельск"]}, {"op": "append", "values": [7, "Ярославль"]},
              {"op": "update", "recno": 2, "values": [2, "Абакан"]}],
    "letters": [{"op": "append", "values": [61, "Recipient AA", "Dear 61. " * 5]}],
}


@needs_index_dump
@pytest.mark.parametrize("folder,table,fmt,code_page", SAMPLES)
def test_changed_corpus_tags_as_index_dump_lists_them(engine, corpus, folder, table, fmt, code_page):
    path = corpus(folder) / (table + ".dbf")
    engine.apply(path, fmt, CHANGES[table], code_page)
    assert check_against_index_dump(engine, path, fmt, code_page) >= 1
    # The unique tag: a new SKU whose prefix exists adds no entry, a new prefix adds one.
    if table == "inventory":
        prefixes = index_dump_records(path.with_suffix(".cdx"), "PREFIX")
        assert 301 not in prefixes and 302 in prefixes


@pytest.mark.parametrize("folder,table,fmt,code_page", SAMPLES)
def test_changed_corpus_tables_read_by_dbfread(engine, corpus, folder, table, fmt, code_page):
    path = corpus(folder) / (table + ".dbf")
    engine.apply(path, fmt, CHANGES[table], code_page)
    ours = engine.dump(path, fmt, code_page)
    if table == "letters":
        return  # the SMT memo format is not one dbfread knows
    records, deleted = dbfread_rows(path, encoding="cp866" if code_page else None)
    live = [row for row, d in zip(engine_rows(ours), ours["rows"]) if not d["deleted"]]
    names = [f[0] for f in ours["fields"] if f[1] != "0"]
    assert len(records) == len(live)
    for theirs, mine in zip(records, live):
        mine = dict(zip([f[0] for f in ours["fields"]], mine))
        theirs = dict(zip(names, theirs))
        for name in names:
            a, b = theirs[name], mine[name]
            if isinstance(a, float) or isinstance(b, float):
                assert b is not None and abs(float(a) - float(b)) < 1e-6, name
            else:
                assert a == b, name


def vfp_rows():
    return [("abc", 5, 1.5, 2.25, datetime.datetime(2024, 1, 1, 12, 0, 0), "a memo"),
            (None, -7, -2.5, 0, None, None),
            ("é", 2147483000, 1e300, -922337203685.4775, datetime.datetime(1999, 12, 31, 23, 59, 59), "x" * 300)]


def test_vfp_table_of_dbf_read_by_the_engine(engine, tmp_path):
    path = tmp_path / "v.dbf"
    table = dbf.Table(str(path), "name C(10) null; qty I; price B; cost Y; at T; note M", dbf_type="vfp",
                      codepage="cp1252")
    table.open(dbf.READ_WRITE)
    for row in vfp_rows():
        table.append(row)
    table.close()
    ours = engine.dump(path, "dfVisualFoxPro")
    assert [f[:2] for f in ours["fields"]][:6] == [["NAME", "C"], ["QTY", "I"], ["PRICE", "B"], ["COST", "Y"],
                                                    ["AT", "T"], ["NOTE", "M"]]
    for mine, row in zip(engine_rows(ours), vfp_rows()):
        expected = [stamp(v) for v in row]
        assert mine[0] == expected[0] and mine[1] == expected[1] and mine[2] == expected[2]
        assert abs(mine[3] - float(row[3])) < 1e-4
        assert mine[4] == expected[4] and mine[5] == expected[5]


@pytest.mark.parametrize("dbf_type,fmt", [("vfp", "dfVisualFoxPro"), ("fp", "dfFoxPro2")])
def test_engine_writes_read_by_dbf_and_dbfread(engine, tmp_path, dbf_type, fmt):
    """Rows appended, changed and deleted by the engine in a table `dbf` created."""
    path = tmp_path / "w.dbf"
    specs = ("name C(10) null; qty I; price B; cost Y; at T; note M" if dbf_type == "vfp"
             else "name C(10); qty N(11,0); price N(12,3); note M")
    table = dbf.Table(str(path), specs, dbf_type=dbf_type, codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.close()
    if dbf_type == "vfp":
        rows = [["abc", 5, 1.5, 2.25, "2024-01-01 12:00:00", "a memo"],
                [None, -7, -2.5, 0, None, None],
                ["é", 2147483000, 1e300, -12345.6789, "1999-12-31 23:59:59", "x" * 300]]
    else:
        rows = [["abc", 5, 1.5, "a memo"], [None, -7, -2.5, None], ["é", 2147483000, 12345.678, "x" * 300]]
    ops = [{"op": "append", "values": r} for r in rows]
    ops.append({"op": "update", "recno": 2, "values": rows[1][:1] + [8] + rows[1][2:]})
    ops.append({"op": "delete", "recno": 1})
    engine.apply(path, fmt, ops)
    rows[1][1] = 8
    records, deleted = dbfread_rows(path)
    read = deleted + records
    theirs = dbf.Table(str(path))
    theirs.open(dbf.READ_ONLY)
    try:
        via_dbf = [[stamp(v) for v in record] for record in theirs]
    finally:
        theirs.close()
    for got in (read, via_dbf):
        assert len(got) == 3
        for values, row in zip(got, rows):
            for v, w in zip(values, row):
                w = norm(w)
                if isinstance(w, str) and re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", w):
                    w = re.sub(r"\D", "", w)
                if isinstance(w, float) or isinstance(v, float):
                    assert abs(float(v) - float(w)) <= abs(float(w)) * 1e-12 + 1e-4
                else:
                    assert stamp(v) == w


@needs_index_dump
def test_new_index_read_by_index_dump(engine, tmp_path):
    """An index the engine creates on a table `dbf` made, filled by the engine, read by index_dump."""
    path = tmp_path / "n.dbf"
    table = dbf.Table(str(path), "name C(12); qty N(6,0)", dbf_type="fp", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.close()
    engine.index(path, "dfFoxPro2", ["NAME", "QTY"])
    engine.apply(path, "dfFoxPro2", [{"op": "append", "values": ["name %d" % (i * 7919 % 500), i % 97 - 40]}
                                     for i in range(500)])
    tags = engine.tags(path, "dfFoxPro2")
    assert sorted(tags) == ["NAME", "QTY"]
    cdx = next(tmp_path.glob("n.[cC][dD][xX]"))
    assert index_dump_records(cdx, "NAME") == tags["NAME"]["records"]
    assert len(tags["QTY"]["records"]) == 500
