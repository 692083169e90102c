"""Text written into a table with a code page: text the code page holds is stored in it (dbfread
reads it back with that code page), text with a character it has no byte for is refused with a
DataError naming the field, the record and the table, and the statement changes nothing, as a
read of bytes the code page does not give raises."""
import re

import dbfread
import pytest

import zibex

# (dialect, CodePage, a text the page holds, a text it does not and the first character of it that
# the page has no byte for, Python's codec)
PAGES = [
    ("FoxPro2", "WesternEuropeanDOS", "Müller café ½", "Москва", "М", "cp850"),
    ("dBaseIV", "CyrillicANSI", "Москва, ул. Ёлки", "Müller", "ü", "cp1251"),
    # A character the page lacks but has a look-alike for is no more held than one it lacks.
    ("VisualFoxPro", "WindowsANSILatin1", "café € ÿ", "Łódź", "Ł", "cp1252"),
    ("FoxPro2", "Japanese", "東京 カタカナ Москва", "emoji 😀", "😀", "cp932"),
]

# Statements that write the text (BAD) the page does not hold: (statement, field, record). Two
# records are in the table; a record a failed statement appended goes again.
WRITES = [
    ("insert into t values (3, BAD, 'n')", "NAME", 3),
    ("insert into t values (3, 'ok', BAD)", "NOTE", 3),
    ("insert into t values (3, 'ok', 'n'), (4, BAD, 'n')", "NAME", 4),
    ("update t set name = case when id = 2 then BAD else 'changed' end", "NAME", 2),
    ("update t set note = BAD where id = 1", "NOTE", 1),
]


def records(path, codec, memo):
    """The records as dbfread reads them (its dBase IV memo reader takes 512-byte blocks only)."""
    rows = [{k.upper(): v for k, v in r.items()} for r in dbfread.DBF(str(path), encoding=codec, load=True).records]
    return rows if memo else [{k: v for k, v in r.items() if k != "NOTE"} for r in rows]


@pytest.mark.parametrize("dialect,page,held,unheld,character,codec", PAGES, ids=[p[1] for p in PAGES])
def test_text_the_code_page_cannot_hold_is_refused(tmp_path, dialect, page, held, unheld, character, codec):
    c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=%s" % (tmp_path, dialect, page))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), name char(30), note memo)")
    short = held.split()[0]
    cur.executemany("insert into t values (?, ?, ?)", [(1, held, held + " 1"), (2, short, "")])
    path, memo = tmp_path / "t.DBF", not dialect.startswith("dBase")
    stored = records(path, codec, memo)
    assert [(r["ID"], r["NAME"].rstrip(), r.get("NOTE")) for r in stored] == \
        [(1, held, held + " 1" if memo else None), (2, short, "" if memo else None)]
    bad = "ok " + unheld
    for statement, field, record in WRITES:
        with pytest.raises(zibex.DataError) as raised:
            cur.execute(statement.replace("BAD", "?"), (bad,))
        message = str(raised.value)
        assert re.search('Field "%s" of record %d .*code page' % (field, record), message, re.I), (statement, message)
        assert "T.DBF" in message.upper() and "'%s'" % character in message, message
        assert records(path, codec, memo) == stored, statement
        assert cur.execute("select id, name, note from t order by id").fetchall() == \
            [(1, held, held + " 1"), (2, short, "")]
    c.close()


@pytest.mark.parametrize("dialect,column", [("VisualFoxPro", "blob"), ("VisualFoxPro", "general"),
                                            ("VisualFoxPro", "varbinary(20)"), ("dBaseIV", "binary")])
def test_text_for_a_binary_field_is_held_by_the_ansi_code_page(tmp_path, dialect, column):
    # A binary field keeps bytes as given; a text given for it is stored in code page 1252, and
    # one that page cannot hold is refused, not stored as "?".
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), b %s)" % column)
    cur.execute("insert into t values (1, ?)", (b"\xd0\x9c\x00\xff",))
    cur.execute("insert into t values (2, ?)", ("café",))
    with pytest.raises(zibex.DataError, match='(?i)Field "b" of record 3 .*ANSI code page 1252.*\'М\''):
        cur.execute("insert into t values (3, ?)", ("Москва",))
    with pytest.raises(zibex.DataError, match='(?i)Field "b" of record 1 .*ANSI code page 1252'):
        cur.execute("update t set b = ? where id = 1", ("Москва",))
    assert [(i, bytes(b)) for i, b in cur.execute("select id, b from t order by id")] == \
        [(1, b"\xd0\x9c\x00\xff"), (2, "café".encode("cp1252"))]
    c.close()
