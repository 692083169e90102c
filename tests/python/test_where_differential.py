"""Random WHERE sets of several terms against Python's sqlite3: terms on one column that meet
(ranges, BETWEEN, an equality inside a range) and terms on several columns, answered through a
scan, the index tags and a local index (every IndexOnReading setting), must keep the rows sqlite3
keeps over the same values, and count(*) must count them.

Per dialect, one table in two folders (one with a tag on every column, one without), written
through zibex; the reference is a sqlite3 table holding the values SQLite reads from it. Now and
then a row is changed through the local-index connection (the local indexes are kept up to
date), and the reference is read again. The generator is seeded; ZBX_WHERE_SETS sets the number of
WHERE sets per dialect (250 by default, a second or two per dialect; ZBX_WHERE_SEED the seed), so
that a longer run can be made by hand."""
import datetime
import os
import random
import sqlite3
import struct

import pytest

import zibex

SEED = int(os.environ.get("ZBX_WHERE_SEED", "86"))
SETS = int(os.environ.get("ZBX_WHERE_SETS", "250"))
ROWS = 60

WORDS = ["", " ", "0x05", "0x10", "0x0", "a", "ab", "abc", "b", "B", "zz", "7", "12", "ab\t", "a\x01b"]
DATES = [datetime.date(2000, 1, 1) + datetime.timedelta(days=k) for k in (0, 1, 2, 40, 366, 3000, -1)]

# Per dialect the columns: name, declared type, and a maker of a stored value.
NUMBERS = lambda rng: rng.choice([None, rng.randrange(-3, 13), rng.randrange(-3, 13), 100, 0])
REALS = lambda rng: rng.choice([None, round(rng.uniform(-5, 5), 2), float(rng.randrange(-2, 3)), 2.5])
TEXTS = lambda rng: rng.choice([None] + WORDS)
DAYS = lambda rng: rng.choice([None] + DATES)
COMMON = [("n", "NUMERIC(6,0)", NUMBERS), ("x", "NUMERIC(7,2)", REALS), ("c", "CHAR(6)", TEXTS),
          ("d", "DATE", DAYS), ("e", "CHAR(4)", TEXTS)]
COLUMNS = {
    "VisualFoxPro": COMMON + [("i", "INTEGER", NUMBERS)],
    "FoxPro2": COMMON,
    "dBaseIV": COMMON,
    "dBaseVII": COMMON + [("i", "INTEGER", NUMBERS)],
}


def connect(folder, dialect, local):
    return zibex.connect("Database=%s;DBFFormat=%s;IndexOnReading=%s" % (folder, dialect,
                                                                        "Local" if local else "Native"))


def build(folder, dialect, rows, tagged):
    columns = COLUMNS[dialect]
    c = connect(folder, dialect, False)
    cur = c.cursor()
    cur.execute("create table t (%s)" % ", ".join("%s %s" % (name, kind) for name, kind, _ in columns))
    cur.executemany("insert into t values (%s)" % ", ".join("?" * len(columns)), rows)
    if tagged:
        for name, _, _ in columns:
            cur.execute("create index %s on t (%s)" % (name, name))
    c.close()


def stored_rows(cur, names):
    """Every row as SQLite reads it from the table: rowid and each value as an SQL literal."""
    cur.execute("select rowid, %s from t order by rowid" % ", ".join("quote(%s)" % n for n in names))
    return cur.fetchall()


def reference(declared, names, rows):
    ref = sqlite3.connect(":memory:")
    ref.execute("create table t (%s)" % ", ".join('"%s" %s' % (name, kind) for name, kind in declared))
    for row in rows:
        ref.execute("insert into t (rowid, %s) values (%d, %s)" % (", ".join(names), row[0], ", ".join(row[1:])))
    return ref


def operand(rng, kind):
    """A value to compare a column with: mostly of the column's kind, sometimes of another."""
    if rng.random() < 0.15:
        kind = rng.choice(["number", "text", "date"])
    if kind == "number":
        return rng.choice([rng.randrange(-4, 14), rng.randrange(-4, 14), 100, 0, 2.5, -0.5, 1e9, True])
    if kind == "date":
        day = rng.choice(DATES) + datetime.timedelta(days=rng.choice([0, 0, 1, -1]))
        return day if rng.random() < 0.5 else day.isoformat()
    return rng.choice(WORDS + ["0x1", "ab ", "a%"])


def kind_of(declared):
    declared = declared.upper()
    if declared.startswith(("CHAR", "VARCHAR", "TEXT")):
        return "text"
    if declared.startswith("DATE"):
        return "date"
    return "number"


class Where:
    """A WHERE text with its operands, written as literals or as parameters."""

    def __init__(self, rng):
        self.rng = rng
        self.params = []
        self.literals = rng.random() < 0.5

    def value(self, kind):
        value = operand(self.rng, kind)
        if not self.literals:
            self.params.append(value)
            return "?"
        if isinstance(value, bool):
            return str(int(value))
        if isinstance(value, (int, float)):
            return repr(value)
        return "'%s'" % (value.isoformat() if isinstance(value, datetime.date) else value)

    def term(self, name, kind):
        op = self.rng.choice(["=", "=", "<", "<=", ">", ">=", "<>", "between", "in", "is null", "is not null"])
        if op == "between":
            return "%s between %s and %s" % (name, self.value(kind), self.value(kind))
        if op == "in":
            return "%s in (%s)" % (name, ", ".join(self.value(kind) for _ in range(self.rng.randrange(1, 4))))
        if op.startswith("is"):
            return "%s %s" % (name, op)
        if self.rng.random() < 0.85:
            return "%s %s %s" % (name, op, self.value(kind))
        return "%s %s %s" % (self.value(kind), op, name)

    def make(self, columns):
        """Two to four terms joined by AND; most on one or two columns, so that they meet."""
        chosen = self.rng.sample(columns, self.rng.choice([1, 1, 2, 2, 3]))
        terms = [self.term(*self.rng.choice(chosen)) for _ in range(self.rng.randrange(2, 5))]
        text = " and ".join(terms)
        if self.rng.random() < 0.1:
            other = self.rng.choice(chosen)
            text = "(%s) or (%s and %s)" % (text, self.term(*other), self.term(*other))
        return text


def sqlite_operand(cur, ref, param):
    """A parameter as SQLite receives it from zibex (a date as its text, True as 1), for sqlite3."""
    cur.execute("select quote(?)", (param,))
    return ref.execute("select " + cur.fetchall()[0][0]).fetchone()[0]


# Sets that met wrongly once, first in every run; each keeps some rows of the table.
FIXED = ["n <= 100 and n = 7", "n > 1 and n = 7", "n between 0 and 100 and n = 7", "n = 7 and n <= 100",
         "d >= ' ' and c < '0x10'", "c > '' and c = 'a' and c >= 'a'", "n <= '2000-01-01' and x between 0 and 100"]


def new_row(rng, dialect):
    return [make(rng) for _, _, make in COLUMNS[dialect]]


@pytest.mark.parametrize("dialect", sorted(COLUMNS))
def test_where_sets_keep_the_rows_sqlite_keeps(tmp_path, dialect):
    rng = random.Random("%s-%s" % (SEED, dialect))
    columns = COLUMNS[dialect]
    names = [name for name, _, _ in columns]
    rows = [new_row(rng, dialect) for _ in range(ROWS)]
    folders = {"plain": tmp_path / "plain", "tagged": tmp_path / "tagged"}
    for tagged, folder in enumerate(folders.values()):
        folder.mkdir()
        build(folder, dialect, rows, tagged)
    roads = {(folder, local): connect(path, dialect, local) for folder, path in folders.items()
             for local in (False, True)}
    cursors = {road: c.cursor() for road, c in roads.items()}
    cursors[("plain", False)].execute("pragma table_info(t)")
    declared = [(row[1], row[2]) for row in cursors[("plain", False)].fetchall()]
    kinds = [kind_of(kind) for _, kind in declared]
    targets = list(zip(names, kinds))
    stored = stored_rows(cursors[("plain", False)], names)
    assert stored == stored_rows(cursors[("tagged", False)], names)
    ref = reference(declared, names, stored)
    failures = []
    for step in range(len(FIXED) + SETS):
        if step % 25 == 24:
            # A row changed through each folder's local-index connection, then the reference read again.
            rowid = rng.randrange(1, ROWS + 1)
            values = new_row(rng, dialect)
            for folder in folders:
                cur = cursors[(folder, True)]
                cur.execute("update t set %s where rowid = ?" % ", ".join("%s = ?" % n for n in names),
                            values + [rowid])
            stored = stored_rows(cursors[("plain", False)], names)
            assert stored == stored_rows(cursors[("tagged", True)], names)
            ref = reference(declared, names, stored)
        made = Where(rng)
        where = FIXED[step] if step < len(FIXED) else made.make(targets)
        params = [] if step < len(FIXED) else made.params
        operands = [sqlite_operand(cursors[("plain", False)], ref, p) for p in params]
        want = [r[0] for r in ref.execute("select rowid from t where %s order by rowid" % where, operands)]
        assert want or step >= len(FIXED), where
        shown = "%s %r" % (where, params) if params else where
        for road, cur in cursors.items():
            label = "%s, %s" % (road[0], "Local" if road[1] else "Native")
            try:
                cur.execute("select rowid from t where %s order by rowid" % where, params)
                got = [r[0] for r in cur.fetchall()]
                cur.execute("select count(*), count(1) from t where %s" % where, params)
                counts = cur.fetchall()[0]
            except zibex.Error as e:
                failures.append("%s by %s: %s" % (shown, label, e))
                continue
            if got != want:
                failures.append("%s by %s: %s, sqlite3: %s" % (shown, label, got, want))
            elif counts != (len(want), len(want)):
                failures.append("count(*), count(1) where %s by %s: %s, sqlite3: %d" % (shown, label, counts,
                                                                                       len(want)))
    for c in roads.values():
        c.close()
    assert not failures, "%d of %d answers differ:\n%s" % (len(failures), SETS * len(roads), "\n".join(failures[:40]))


# Every CodePage value; the double-byte ones are Japanese, JapaneseShiftJIS, ChineseSimplified,
# ChineseGBK, ChineseTraditional, ChineseBig5, Korean and KoreanANSI.
CODE_PAGES = [
    "Default", "UnitedStatesOEM", "GreekDOS437G", "WesternEuropeanDOS", "CentralEuropeanDOS", "TurkishDOS",
    "PortugueseDOS", "IcelandicDOS", "FrenchCanadianDOS", "NordicDOS", "CyrillicDOS", "Thai", "Japanese",
    "ChineseSimplified", "ChineseTraditional", "Korean", "CentralEuropeanANSI", "CyrillicANSI", "WindowsANSILatin1",
    "GreekANSI", "TurkishANSI", "HebrewANSI", "ArabicANSI", "BalticANSI", "StandartMacintosh", "DanishDOS",
    "DutchDOS", "DutchDOSInternational", "FinnishDOS", "FrenchDOS", "FrenchDOSInternational", "GermanDOS",
    "GermanDOSInternational", "ItalianDOS", "ItalianDOSInternational", "JapaneseShiftJIS", "SpanishDOSInternational",
    "SwedishDOS", "SwedishDOSInternational", "NorwegianDOS", "SpanishDOS", "EnglishDOSGreatBritain",
    "EnglishDOSGreatBritainInt", "EnglishDOSUnitedStates", "FrenchDOSCanada", "FrenchDOSCanadaInt", "CzechDOS",
    "HungarianDOS", "PolishDOS", "PortugueseDOSInternational", "RussianDOS", "EnglishDOSUnitedStatesInt",
    "RomanianDOS", "ChineseGBK", "KoreanANSI", "ChineseBig5", "ThaiANSI", "WesternEuropeanANSI", "SpanishANSI",
    "KamenickyCzechDOS", "MazoviaPolishDOS", "GreekDOS", "SlovenianDOS", "TurkishOEM", "RussianMacintosh",
    "EasternEuropianMacintosh", "GreekMacintosh", "UTF8"]
# Texts of a CHAR(6) field: shorter than the field, filling it, with a trailing TAB or NUL (stored,
# read without them), in other scripts (each page keeps those it holds).
FIELD_TEXTS = ["ab", "abcdef", "a", "", "ab\t", "ab\x00", "ab\r\n", " ab", "é", "Жж", "日本", "日本語", "ab日"]
PROBES = FIELD_TEXTS + ["abcdefg", "日", "ab ", "Ж"]


@pytest.mark.parametrize("dialect", ["FoxPro2", "VisualFoxPro", "Codebase"])
def test_equality_through_a_tag_in_every_code_page(tmp_path, dialect):
    """An equality on a column with a tag (=, IN, a subquery's value, a join, UPDATE) keeps the rows
    sqlite3 keeps over the values the table reads, in every code page."""
    failures = []
    for page in CODE_PAGES:
        folder = tmp_path / page
        folder.mkdir()
        c = zibex.connect("Database=%s;DBFFormat=%s;CodePage=%s" % (folder, dialect, page))
        cur = c.cursor()
        cur.execute("create table t (n CHAR(6), m CHAR(1))")
        cur.execute("create index n on t (n)")
        cur.execute("create table p (v CHAR(8))")
        for text in FIELD_TEXTS:
            for table in ("t (n, m) values (?, 'x')", "p values (?)"):
                try:
                    cur.execute("insert into " + table, (text,))
                except zibex.DataError:
                    pass  # a text the page does not hold
        ref = sqlite3.connect(":memory:")
        ref.execute("create table t (n text, m text)")
        ref.execute("create table p (v text)")
        ref.executemany("insert into t (rowid, n, m) values (?, ?, ?)", cur.execute("select rowid, n, m from t"))
        ref.executemany("insert into p (rowid, v) values (?, ?)", cur.execute("select rowid, v from p"))
        assert ref.execute("select count(*) from t where n like 'ab%'").fetchone()[0] >= 4, page
        queries = [("select t.rowid, p.rowid from p join t on t.n = p.v order by 1, 2", ())]
        for probe in PROBES:
            queries += [("select rowid from t where n = ? order by rowid", (probe,)),
                        ("select rowid from t where n in (?, 'abcdef') order by rowid", (probe,)),
                        ("select rowid from t where n = (select ?) order by rowid", (probe,))]
        for sql, params in queries:
            got, want = cur.execute(sql, params).fetchall(), ref.execute(sql, params).fetchall()
            if got != want:
                failures.append("%s %s: %s %r gives %s, sqlite3 %s" % (dialect, page, sql, params, got, want))
        for probe in ("ab", "a", ""):
            cur.execute("update t set m = 'y' where n = ?", (probe,))
            want = ref.execute("update t set m = 'y' where n = ?", (probe,)).rowcount
            if cur.rowcount != want:
                failures.append("%s %s: update where n = %r: %d rows, sqlite3 %d" % (dialect, page, probe,
                                                                                  cur.rowcount, want))
        c.close()
    assert not failures, "%d answers differ:\n%s" % (len(failures), "\n".join(failures[:40]))


# An OR of terms on one text column in different collations, which SQLite makes one IN list of
# under one of them: (WHERE, the rows SQL selects, computed here). Python's sqlite3 over a plain
# table without an index gives the same rows. (Over a table with an index of the column, sqlite3
# itself drops rows where the list takes BINARY, as in "s COLLATE NOCASE = 'aB' OR s = 'A'"; there
# the list reaches the module as a BINARY one, which it cannot tell from a plain IN, and answers
# as sqlite3 does: SQLite's own fault, left out here.)
COLLATION_ORS = [
    ("s = 'A' OR s COLLATE NOCASE = 'aB'", lambda s: s == "A" or s.lower() == "ab"),
    ("s IN ('A') OR s COLLATE NOCASE IN ('aB')", lambda s: s == "A" or s.lower() == "ab"),
    ("s = 'b' OR s = 'A' OR s COLLATE NOCASE = 'ab'", lambda s: s in ("b", "A") or s.lower() == "ab"),
    ("s COLLATE NOCASE IN ('a', 'B')", lambda s: s.lower() in ("a", "b")),
    ("s COLLATE NOCASE = 'a' OR s COLLATE NOCASE = 'b'", lambda s: s.lower() in ("a", "b")),
    ("s = 'A' OR s = 'aB'", lambda s: s in ("A", "aB")),
]


@pytest.mark.parametrize("tagged", [False, True])
def test_an_or_of_collations_keeps_the_rows_sql_selects(tmp_path, tagged):
    words = ["A", "a", "aB", "AB", "ab", "b", "B", "c"]
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    c.cursor().execute("create table t (s char(5))")
    if tagged:
        c.cursor().execute("create index i on t (s)")
    c.cursor().executemany("insert into t values (?)", [(w,) for w in words])
    c.close()
    plain = sqlite3.connect(":memory:")
    plain.execute("create table t (s text)")
    plain.executemany("insert into t values (?)", [(w,) for w in words])
    for local in (False, True):
        cur = connect(tmp_path, "VisualFoxPro", local).cursor()
        for where, selects in COLLATION_ORS:
            sql = "select s from t where %s order by s" % where
            expected = sorted(w for w in words if selects(w))
            assert [r[0] for r in plain.execute(sql)] == expected, where
            assert [r[0] for r in cur.execute(sql).fetchall()] == expected, (where, local)


# Whole numbers of N(19,0) and N(20,0) fields: clusters closer together than a double tells apart
# (around 19-digit values, 2^53 and both ends of 64 bits) and numbers beyond 64 bits.
WIDE_CENTRES = {"a": [1234567890123456700, 2 ** 53, 2 ** 63 - 150, -999999999999999900, 0],
                "b": [1234567890123456700, 2 ** 53, 2 ** 63 - 150, -2 ** 63 + 150, 0]}
WIDE_BEYOND = {"a": [2 ** 63, 2 ** 63 + 1, 9999999999999999999],
               "b": [2 ** 63, 2 ** 63 + 1, 12345678901234567890, 99999999999999999999, -2 ** 63 - 1,
                     -9999999999999999999]}
# What the fields hold: 19 and 20 characters, the sign among them.
WIDE_RANGE = {"a": (-999999999999999999, 9999999999999999999), "b": (-9999999999999999999, 99999999999999999999)}


def wide_value(rng, column):
    if rng.random() < 0.15:
        return rng.choice(WIDE_BEYOND[column])
    low, high = WIDE_RANGE[column]
    value = rng.choice(WIDE_CENTRES[column]) + rng.randrange(-150, 151)
    # Within 64 bits, other than the values beyond them above.
    return max(low, -2 ** 63, min(high, 2 ** 63 - 1, value))


@pytest.mark.parametrize("dialect", sorted(COLUMNS))
def test_wide_whole_numbers_keep_the_scans_rows_through_a_local_index(tmp_path, dialect):
    """Range terms on N(19,0) and N(20,0) columns through a local index keep the rows of a scan and
    of sqlite3, also after updates made through the local index's connection."""
    rng = random.Random("wide-%s-%s" % (SEED, dialect))
    c = connect(tmp_path, dialect, False)
    c.cursor().execute("create table t (a NUMERIC(19,0), b NUMERIC(20,0))")
    c.cursor().executemany("insert into t values (?, ?)", [(wide_value(rng, "a"), wide_value(rng, "b"))
                                                           for _ in range(80)])
    c.close()
    scan, local = connect(tmp_path, dialect, False).cursor(), connect(tmp_path, dialect, True).cursor()

    def reference():
        ref = sqlite3.connect(":memory:")
        ref.execute("create table t (a NUMERIC, b NUMERIC)")
        # Python's sqlite3 binds no int beyond 64 bits: such a value goes as its text, which the
        # column's affinity makes the double SQLite compares it as.
        ref.executemany("insert into t (rowid, a, b) values (?, ?, ?)",
                        [[v if -2 ** 63 <= v < 2 ** 63 else str(v) for v in row]
                         for row in scan.execute("select rowid, a, b from t")])
        return ref

    ref = reference()
    failures = []
    for step in range(300):
        if step % 60 == 59:
            column = rng.choice("ab")
            local.execute("update t set %s = ? where rowid = ?" % column, (wide_value(rng, column), rng.randrange(1, 81)))
            ref = reference()
        column = rng.choice("ab")
        operands = []
        for _ in range(2):
            v = wide_value(rng, column) + rng.choice([0, 0, -1, 1])
            operands.append(float(v) if rng.random() < 0.2 else v)
        op = rng.choice(["=", "<", "<=", ">", ">=", "between", "range"])
        if op == "between":
            where = "%s between ? and ?" % column
        elif op == "range":
            where = "%s >= ? and %s < ?" % (column, column)
        else:
            where, operands = "%s %s ?" % (column, op), operands[:1]
        sql = "select rowid from t where %s order by rowid" % where
        ref_operands = [v if isinstance(v, float) or -2 ** 63 <= v < 2 ** 63 else str(v) for v in operands]
        want = [r[0] for r in ref.execute(sql, ref_operands)]
        for label, cur in (("scan", scan), ("local index", local)):
            got = [r[0] for r in cur.execute(sql, operands).fetchall()]
            if got != want:
                failures.append("%s %r by the %s: %s, sqlite3: %s" % (where, operands, label, got, want))
    assert not failures, "%d answers differ:\n%s" % (len(failures), "\n".join(failures[:20]))


def test_fractions_in_a_whole_number_field_keep_their_place_in_a_local_index(tmp_path):
    """Another program's fractions in an N field without decimals read as doubles; a local index
    orders them among the integers as a scan and sqlite3 compare them."""
    c = connect(tmp_path, "FoxPro2", False)
    c.cursor().execute("create table t (n NUMERIC(6,0))")
    c.cursor().executemany("insert into t values (?)", [(v,) for v in (3, -1, 2, 0, 7, 1, 5, 4)])
    c.close()
    path = next(tmp_path.glob("*.[dD][bB][fF]"))
    b = bytearray(path.read_bytes())
    start, length = struct.unpack("<HH", b[8:12])
    for record, text in ((1, b"   2.5"), (3, b"  -0.5"), (6, b"  4.25")):
        b[start + record * length + 1:start + (record + 1) * length] = text
    path.write_bytes(bytes(b))
    scan, local = connect(tmp_path, "FoxPro2", False).cursor(), connect(tmp_path, "FoxPro2", True).cursor()
    rows = scan.execute("select rowid, cast(n as real) from t").fetchall()
    assert sorted(v for _, v in rows) == [-0.5, 1, 2, 2.5, 3, 4, 4.25, 7]
    ref = sqlite3.connect(":memory:")
    ref.execute("create table t (n NUMERIC)")
    ref.executemany("insert into t (rowid, n) values (?, ?)", rows)
    failures = []
    for op in ("=", "<", "<=", ">", ">="):
        for value in (-1, -0.5, 0, 2, 2.5, 3, 4, 4.25, 4.5):
            sql = "select rowid from t where n %s ? order by rowid" % op
            want = ref.execute(sql, (value,)).fetchall()
            for label, cur in (("scan", scan), ("local index", local)):
                got = cur.execute(sql, (value,)).fetchall()
                if got != want:
                    failures.append("n %s %r by the %s: %s, sqlite3: %s" % (op, value, label, got, want))
    assert not failures, "\n".join(failures)


# Texts of an N(12,2) and an N(20,0) field as other programs leave them: right- and left-aligned,
# fewer or more decimals than the field, signs, a negative zero, a point at either end, an
# exponent, more than 15 digits, beyond 64 bits, blanks and the asterisks of an overflow.
FRACTION_TEXTS = ["500.25", "-500.25", "500.2", "500.255", "500", "500.", ".5", "-0.00", "+12.50", "0.10",
                  "0.1", "12.50       ", " 1e2", "", "*" * 12, "99999999.99", "-9999999.99", "500.250",
                  "0.30", "123456789012", "1234567.8901", "500.24", "500.26", "-0.01", "  7  "]
WHOLE_TEXTS = ["3", "-3", "3.0", "2.5", "-0", "123456789012345", "1234567890123456", "9007199254740993",
               "9223372036854775807", "-9223372036854775808", "12345678901234567890", "", "*" * 20, "7   ",
               "+8", "9007199254740992", "999999999999999", "-999999999999999", "0.5", "1e3", "100", "12.",
               "-9223372036854775809", "00042", "3"]
NUMBER_OPERANDS = [500.25, 500.2, 500, 500.255, -500.25, 0, -0.0, 0.1, 0.3, 0.30000000000000004, 12.5, 2.5, 3, 7,
                   -3, 1e2, 99999999.99, 123456789012, 1234567.8901, 9007199254740993, 9007199254740992.0,
                   1234567890123456, 123456789012345, 999999999999999, 9223372036854775807, 1.2345678901234567e19,
                   -9.3e18, 1e300, -1e300, 0.5, 1000, 42, "500.25", True]


def number_of(text, whole):
    """The value a number text is read as: NULL for blanks and asterisks, an integer in a field
    without decimals where the text is one, else the nearest double."""
    text = text.strip()
    if not text or set(text) == {"*"}:
        return None
    if whole:
        try:
            value = int(text)
        except ValueError:
            value = float(text)
            return int(value) if value.is_integer() else value
        return value
    return float(text)


@pytest.mark.parametrize("dialect", ["VisualFoxPro", "dBaseIV"])
def test_number_texts_of_other_programs_keep_the_rows_sqlite_keeps(tmp_path, dialect):
    """Terms comparing N fields with numbers over the texts other programs write keep, by a scan,
    the rows sqlite3 keeps over the values those texts read as."""
    c = zibex.connect("Database=%s;DBFFormat=%s" % (tmp_path, dialect))
    c.cursor().execute("create table t (a NUMERIC(12,2), w NUMERIC(20,0))")
    c.cursor().executemany("insert into t values (?, ?)", [(0, 0)] * len(FRACTION_TEXTS))
    c.close()
    path = next(tmp_path.glob("*.[dD][bB][fF]"))
    b = bytearray(path.read_bytes())
    start, length = struct.unpack("<HH", b[8:12])
    for record, texts in enumerate(zip(FRACTION_TEXTS, WHOLE_TEXTS)):
        offset = start + record * length + 1
        for text, width in zip(texts, (12, 20)):
            b[offset:offset + width] = text.rjust(width).encode()
            offset += width
    path.write_bytes(bytes(b))
    cur = zibex.connect("Database=%s;DBFFormat=%s;IgnoreDataErrors=True" % (tmp_path, dialect)).cursor()
    rows = cur.execute("select rowid, a, w from t order by rowid").fetchall()
    assert rows == [(i + 1, number_of(a, False), number_of(w, True))
                    for i, (a, w) in enumerate(zip(FRACTION_TEXTS, WHOLE_TEXTS))]
    ref = sqlite3.connect(":memory:")
    ref.execute("create table t (a NUMERIC, w NUMERIC)")
    # An integer beyond 64 bits goes as its text, which the column's affinity makes the double SQLite
    # compares it as.
    ref.executemany("insert into t (rowid, a, w) values (?, ?, ?)",
                    [(i, a, w if w is None or -2 ** 63 <= w < 2 ** 63 else str(w)) for i, a, w in rows])
    failures = []
    for column in ("a", "w"):
        for op in ("=", "<", "<=", ">", ">=", "<>"):
            for value in NUMBER_OPERANDS:
                sql = "select rowid from t where %s %s ? order by rowid" % (column, op)
                want = ref.execute(sql, (value,)).fetchall()
                got = cur.execute(sql, (value,)).fetchall()
                if got != want:
                    failures.append("%s %s %r: %s, sqlite3: %s" % (column, op, value, got, want))
    sql = "select count(*), sum(a), sum(w) from t where a >= ? and w < ?"
    for low, high in ((0, 100), (-1e300, 1e300), (500.2, 9007199254740993), (0.1, 3)):
        want, got = ref.execute(sql, (low, high)).fetchall(), cur.execute(sql, (low, high)).fetchall()
        if got != want:
            failures.append("%s %r: %s, sqlite3: %s" % (sql, (low, high), got, want))
    assert not failures, "%d answers differ:\n%s" % (len(failures), "\n".join(failures[:30]))
