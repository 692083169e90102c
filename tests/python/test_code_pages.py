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


# (dialect, CodePage, Python's codec, a text of three characters of two bytes each, bytes that are
# no text of the page). No CodePage: the table's text is UTF-8.
BYTE_PAGES = [
    ("dBaseIV", None, "utf-8", "éßü", b"\xff\xfe ok"),
    ("VisualFoxPro", None, "utf-8", "σοφ", b"ab\xc3"),
    ("FoxPro2", "Japanese", "cp932", "東京都", b"\x81"),
]


@pytest.mark.parametrize("dialect,page,codec,text,bad", BYTE_PAGES, ids=[p[2] + "-" + p[0] for p in BYTE_PAGES])
def test_bytes_for_a_text_field_are_text_of_its_code_page(tmp_path, dialect, page, codec, text, bad):
    c = zibex.connect("Database=%s;DBFFormat=%s%s" % (tmp_path, dialect, ";CodePage=" + page if page else ""))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), name char(5), note memo)")
    # Bytes that are text of the page are stored as that text; cut to the field after a whole
    # character.
    cur.execute("insert into t values (1, ?, ?)", (text.encode(codec), text.encode(codec)))
    want = [(1, text[:2], text)]
    assert cur.execute("select id, name, note from t").fetchall() == want
    assert [r["NAME"].rstrip() for r in records(tmp_path / "t.DBF", codec, False)] == [text[:2]]
    for statement, field in [("insert into t values (2, ?, 'n')", "NAME"), ("insert into t values (2, 'ok', ?)", "NOTE"),
                             ("update t set name = ?", "NAME"), ("update t set note = ?", "NOTE")]:
        with pytest.raises(zibex.DataError, match='(?i)Field "%s" of record . cannot hold the bytes given' % field):
            cur.execute(statement, (bad,))
        assert cur.execute("select id, name, note from t").fetchall() == want, statement
    c.close()


def patch_bytes(path, old, new):
    data = path.read_bytes()
    assert data.count(old) == 1 and len(old) == len(new)
    path.write_bytes(data.replace(old, new))


@pytest.mark.parametrize("dialect,memo", [("dBaseIV", "t.dbt"), ("FoxPro2", "t.FPT")])
def test_text_no_utf8_reads_null_where_data_errors_are_ignored(tmp_path, dialect, memo):
    # A UTF-8 table whose text and memo another program wrote in bytes that are no UTF-8.
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), name char(5), note memo)")
    cur.executemany("insert into t values (?, ?, ?)", [(1, "ok", "note one"), (2, "bad", "note two")])
    c.close()
    patch_bytes(tmp_path / "t.DBF", b"bad  ", b"b\xe4d  ")
    memo_file = next(p for p in tmp_path.iterdir() if p.name.lower() == memo.lower())
    patch_bytes(memo_file, b"note two", b"n\xf6te two")
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    with pytest.raises(zibex.DataError, match='Field "name" of record 2 holds bytes that are no text'):
        c.cursor().execute("select name from t where id = 2").fetchall()
    with pytest.raises(zibex.DataError, match='Field "note" of record 2 holds bytes that are no text'):
        c.cursor().execute("select note from t where id = 2").fetchall()
    c.close()
    c = zibex.connect("Database=%s;DBFFormat=%s;IgnoreDataErrors=True" % (tmp_path, dialect))
    assert c.cursor().execute("select id, name, note from t order by id").fetchall() == [
        (1, "ok", "note one"), (2, None, None)]
    c.close()


# What connect()'s help says of the code-page parameters, and what each does to a table whose
# header marks code page 437 and to one that marks none: (the table's CodePage when made,
# connect() options, the code page 'café' is then stored in).
CODE_PAGE_OPTIONS = [
    ("UnitedStatesOEM", {}, "cp437"),  # the page the header marks
    ("UnitedStatesOEM", {"CodePage": "WindowsANSILatin1"}, "cp1252"),  # CodePage for every table
    ("UnitedStatesOEM", {"UseFileCodepage": False}, "utf-8"),
    ("UnitedStatesOEM", {"UseFileCodepage": False, "CodePage": "WindowsANSILatin1"}, "utf-8"),
    (None, {}, "utf-8"),  # no mark: UTF-8, never a page of the system's
    (None, {"CodePage": "WindowsANSILatin1"}, "cp1252"),
]


@pytest.mark.parametrize("made,options,codec", CODE_PAGE_OPTIONS)
def test_the_code_page_parameters_do_what_help_says(tmp_path, made, options, codec):
    doc = zibex.connect.__doc__.replace("\r\n", "\n")
    assert "The code page of every table's text, in place of the one a table's header\n" in doc
    assert "page a table's header marks, and UTF-8 for a table that marks none" in doc
    assert "False: every table's text is UTF-8, whatever CodePage and the table's header\n" in doc
    made_with = {"CodePage": made} if made else {}
    zibex.connect(Database=str(tmp_path), DBFFormat="VisualFoxPro", **made_with).cursor().execute(
        "create table t (s char(8))")
    c = zibex.connect(Database=str(tmp_path), **options)
    c.cursor().execute("insert into t values ('café')")
    assert c.cursor().execute("select s from t").fetchall() == [("café",)]
    data = (tmp_path / "t.DBF").read_bytes()
    start = int.from_bytes(data[8:10], "little") + 1  # the first record's field, after its flag
    assert data[start:start + 8] == "café".encode(codec).ljust(8, b" "), options
    assert data[29] == (0x01 if made else 0x00)  # the header's mark stays as the table was made


def rewrite_records(path, records):
    """The table at `path` with its records replaced by `records` (each the bytes of its fields)."""
    data = path.read_bytes()
    start, length = int.from_bytes(data[8:10], "little"), int.from_bytes(data[10:12], "little")
    body = b"".join(b" " + r.ljust(length - 1, b" ") for r in records)
    path.write_bytes(data[:4] + len(records).to_bytes(4, "little") + data[8:start] + body + b"\x1a")


# (CodePage, Python's codec, the pairs where Python's codec and the Windows table the module reads
# give other characters: Python's cp950 has the ETEN kana and signs, Windows private-use characters)
MULTI_BYTE_PAGES = [("Japanese", "cp932", ()), ("ChineseSimplified", "cp936", ()), ("Korean", "cp949", ()),
                    ("ChineseTraditional", "cp950", (0xC6A1, 0xC7FC))]


@pytest.mark.parametrize("page,codec,apart", MULTI_BYTE_PAGES, ids=[p[1] for p in MULTI_BYTE_PAGES])
def test_bytes_no_text_of_a_multi_byte_page_read_null_never_u_fffd(tmp_path, page, codec, apart):
    # Every single byte and every lead byte with every byte after it, between two letters: what
    # Python's codec decodes reads the same; what the page's table does not give reads NULL where
    # data errors are ignored, never as U+FFFD; the rest (user-defined areas, which Python's codecs
    # refuse) reads as the Windows table has it.
    c = zibex.connect("Database=%s;DBFFormat=FoxPro2;CodePage=%s" % (tmp_path, page))
    c.cursor().execute("create table t (s char(4))")
    c.close()
    records = [bytes([0x41, b, 0x42]) for b in range(0x80, 0x100)]
    records += [bytes([0x41, lead, trail, 0x42]) for lead in range(0x81, 0xFF) for trail in range(0x20, 0x100)]
    rewrite_records(tmp_path / "t.DBF", records)
    c = zibex.connect("Database=%s;IgnoreDataErrors=True" % tmp_path)
    got = [s for (s,) in c.cursor().execute("select s from t")]
    c.close()
    assert len(got) == len(records)
    refused = 0
    for record, text in zip(records, got):
        try:
            expected = record.decode(codec)
        except UnicodeDecodeError:
            expected = None
        if text is None:
            assert expected is None, record.hex()
            refused += 1
        elif expected is not None and not (apart and apart[0] <= int(record[1:3].hex(), 16) <= apart[1]):
            assert text == expected, record.hex()
        else:
            assert "\ufffd" not in text, record.hex()
    assert refused > 4000


@pytest.mark.parametrize("dialect,memo", [("FoxPro2", "t.FPT"), ("dBaseIV", "t.dbt")])
def test_bytes_no_text_of_a_multi_byte_page_raise_data_error(tmp_path, dialect, memo):
    # Shift-JIS: a lead byte before a blank, and one at the end of the field and of the memo.
    c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=Japanese" % (tmp_path, dialect))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), name char(4), note memo)")
    cur.executemany("insert into t values (?, ?, ?)",
                    [(1, "東京", "メモ"), (2, "A? B", "note x two"), (3, "ok", "ok")])
    c.close()
    patch_bytes(tmp_path / "t.DBF", b"A? B", b"A\x81 B")
    memo_file = next(p for p in tmp_path.iterdir() if p.name.lower() == memo.lower())
    patch_bytes(memo_file, b"note x two", b"note \x81 two")
    c = zibex.connect("Database=%s" % tmp_path)
    cur = c.cursor()
    for statement, field in [("select name from t where id = 2", "NAME"), ("select note from t where id = 2", "NOTE"),
                             ("select count(*) from t where note like 'note%'", "NOTE")]:
        with pytest.raises(zibex.DataError) as raised:
            cur.execute(statement).fetchall()
        message = str(raised.value)
        assert re.search('Field "%s" of record 2 .*code page 932' % field, message, re.I), message
        assert "T.DBF" in message.upper(), message
    assert cur.execute("select id, name, note from t where id <> 2 order by id").fetchall() == \
        [(1, "東京", "メモ"), (3, "ok", "ok")]
    c.close()
    c = zibex.connect("Database=%s;IgnoreDataErrors=True" % tmp_path)
    cur = c.cursor()
    assert cur.execute("select id, name, note from t order by id").fetchall() == \
        [(1, "東京", "メモ"), (2, None, None), (3, "ok", "ok")]
    # No match through a replacement character.
    assert cur.execute("select count(*) from t where note like 'note%' or name like 'A%'").fetchall() == [(0,)]
    c.close()


@pytest.mark.parametrize("dialect,page,codec", [("FoxPro2", "UnitedStatesOEM", "cp437"),
                                                ("FoxPro2", "PortugueseDOS", "cp860"),
                                                ("dBaseIV", "IcelandicDOS", "cp861"),
                                                ("FoxPro2", "FrenchCanadianDOS", "cp863"),
                                                ("dBaseIV", "NordicDOS", "cp865"),
                                                ("FoxPro2", "Japanese", "cp932")])
def test_the_windows_characters_of_a_dos_page_and_of_shift_jis(tmp_path, dialect, page, codec):
    # Byte 0xE6 of the 437 family is MICRO SIGN; Shift-JIS keeps 0x1A, 0x1C and 0x7F and reads
    # 0x80, 0xA0 and 0xFD-0xFF as Windows does. Each reads as Python's codec and dbfread read it,
    # is found by its text and is written back as the same byte.
    raw = b"5\xe6g" if codec != "cp932" else b"\x1a\x1c\x7f\x80\xa0\xfd\xfe\xff"
    text = raw.decode(codec)
    c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=%s" % (tmp_path, dialect, page))
    cur = c.cursor()
    cur.execute("create table t (id numeric(3), s char(8))")
    cur.execute("insert into t values (1, 'x')")
    patch_bytes(tmp_path / "t.DBF", b"x       ", raw.ljust(8))
    assert cur.execute("select id from t where s = ?", (text,)).fetchall() == [(1,)]
    assert cur.execute("select s from t").fetchall() == [(text,)]
    cur.execute("insert into t values (2, ?)", (text,))
    assert [r["S"].rstrip() for r in records(tmp_path / "t.DBF", codec, False)] == [text, text]
    c.close()
