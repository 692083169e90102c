"""Differential test: the same random tables in a folder of DBF tables (two dialects) and in Python's
sqlite3, the same generated queries on both, rows and Python types compared.

The generator is seeded; ZBX_DIFF_QUERIES sets the number of query texts per dialect (a few dozen
by default, so the test runs in seconds) and ZBX_DIFF_SEED the seed, for longer runs by hand."""
import datetime
import math
import os
import random
import re
import sqlite3

import dbfread
import pytest

import zibex

SEED = int(os.environ.get("ZBX_DIFF_SEED", "41"))
QUERIES = int(os.environ.get("ZBX_DIFF_QUERIES", "40"))
WORDS = ["ab", "abc", "b", "bad", "cab", "dab", "e", "fee", "gab"]

A_COLUMNS = ["id", "k", "n", "s", "d", "b"]
DBF_TABLES = [
    "create table a (id NUMERIC(6,0), k NUMERIC(4,0), n NUMERIC(8,2), s CHAR(6), d DATE, b LOGICAL)",
    "create table b (id NUMERIC(6,0), a_id NUMERIC(6,0), v NUMERIC(6,0), t CHAR(4))",
    "create index ak on a (k)",
    "create index as_ on a (s)",
    "create index ba on b (a_id)",
]
LITE_TABLES = [
    "create table a (id INTEGER, k INTEGER, n REAL, s TEXT, d TEXT, b INTEGER)",
    "create table b (id INTEGER, a_id INTEGER, v INTEGER, t TEXT)",
]


def maybe(rng, value, nulls=0.15):
    return None if rng.random() < nulls else value


def make_rows(rng):
    a = []
    for i in range(1, 241):
        day = datetime.date(2020, 1, 1) + datetime.timedelta(days=rng.randrange(0, 2000))
        word = rng.choice(WORDS + [""])  # an empty text is a blank field
        a.append((i, maybe(rng, rng.randrange(0, 12)), maybe(rng, round(rng.uniform(-500, 500), 2)),
                  maybe(rng, word), maybe(rng, day.isoformat()), maybe(rng, rng.random() < 0.5)))
    b = [(i, rng.randrange(1, 260), maybe(rng, rng.randrange(-50, 50)), maybe(rng, rng.choice(WORDS)[:4]))
         for i in range(1, 181)]
    return a, b


def lite_value(value, fmt):
    """The documented differences, applied once to what the reference stores: a blank field reads
    NULL (Visual FoxPro keeps NULL apart from an empty text), and a logical is stored as 0 or 1."""
    if value == "" and fmt != "VisualFoxPro":
        return None
    if isinstance(value, bool):
        return int(value)
    return value


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    rng = random.Random(SEED)
    a_rows, b_rows = make_rows(rng)
    lite, dbf = {}, {}
    for fmt in ("VisualFoxPro", "dBaseIV"):
        ref = lite[fmt] = sqlite3.connect(":memory:")
        for sql in LITE_TABLES:
            ref.execute(sql)
        ref.executemany("insert into a values (?, ?, ?, ?, ?, ?)", [tuple(lite_value(v, fmt) for v in r) for r in a_rows])
        ref.executemany("insert into b values (?, ?, ?, ?)", [tuple(lite_value(v, fmt) for v in r) for r in b_rows])
        folder = tmp_path_factory.mktemp(fmt)
        c = zibex.connect(f"Database={folder};DBFFormat={fmt}")
        cur = c.cursor()
        for sql in DBF_TABLES:
            cur.execute(sql)
        cur.executemany("insert into a values (?, ?, ?, ?, ?, ?)", a_rows)
        cur.executemany("insert into b values (?, ?, ?, ?)", b_rows)
        dbf[fmt] = c
    yield lite, dbf
    for c in [*dbf.values(), *lite.values()]:
        c.close()


# ---- the query generator ----------------------------------------------------------------------

class Params:
    """Placeholders of one query text, by position or by name, with a value maker per slot."""

    def __init__(self, named):
        self.named = named
        self.makers = []

    def slot(self, maker):
        self.makers.append(maker)
        return f":p{len(self.makers)}" if self.named else "?"

    def values(self, rng):
        vals = [m(rng) for m in self.makers]
        return {f"p{i + 1}": v for i, v in enumerate(vals)} if self.named else tuple(vals)


def int_param(lo, hi):
    return lambda rng: rng.randrange(lo, hi)


def word_param(rng):
    return rng.choice(WORDS)


def date_param(rng):
    return (datetime.date(2020, 1, 1) + datetime.timedelta(days=rng.randrange(0, 2000))).isoformat()


def any_param(rng):
    return rng.choice([rng.randrange(-9, 9), rng.choice(WORDS), round(rng.uniform(-9, 9), 2)])


def computed_item(rng, p):
    return rng.choice([
        lambda: "a.n * 2",
        lambda: "a.id + 1",
        lambda: "a.s || '!'",
        lambda: "coalesce(a.n, 0.5)",
        lambda: f"case when a.k > {p.slot(int_param(0, 12))} then 'hi' else 'lo' end",
        lambda: p.slot(any_param),
        lambda: "length(a.s)",
        lambda: "a.k % 3",
        lambda: "(select count(*) from b where b.a_id = a.id)",
        lambda: f"exists(select 1 from b where b.a_id = a.id and b.v > {p.slot(int_param(-50, 50))})",
        lambda: "(select max(b.v) from b where b.a_id = a.id)",
        # Values of one column whose type changes from row to row.
        lambda: "case when a.k % 2 = 0 then a.k else a.n end",
        lambda: "case when a.k > 6 then a.s else a.id end",
        lambda: "coalesce(a.d, a.k)",
    ])()


def where_term(rng, p):
    return rng.choice([
        lambda: f"a.id = {p.slot(int_param(1, 250))}",
        lambda: f"a.id between {p.slot(int_param(1, 120))} and {p.slot(int_param(100, 250))}",
        lambda: f"a.k = {p.slot(int_param(0, 12))}",
        lambda: f"a.k >= {p.slot(int_param(0, 12))}",
        lambda: f"a.s = {p.slot(word_param)}",
        lambda: f"a.s > {p.slot(word_param)}",
        lambda: f"a.n > {p.slot(lambda r: round(r.uniform(-500, 500), 2))}",
        lambda: f"a.d >= {p.slot(date_param)}",
        lambda: "a.b = 1",
        lambda: "a.n is null",
        lambda: "a.s like 'a%'",
        lambda: f"a.id in (select a_id from b where b.v < {p.slot(int_param(-50, 50))})",
    ])()


def where_clause(rng, p):
    terms = [where_term(rng, p) for _ in range(rng.randrange(0, 3))]
    if not terms:
        return ""
    return " where " + rng.choice([" and ", " or "]).join(f"({t})" for t in terms)


def make_query(rng):
    p = Params(named=rng.random() < 0.4)
    shape = rng.randrange(6)
    if shape == 0:
        items = rng.sample([f"a.{c}" for c in A_COLUMNS], rng.randrange(1, 4))
        items += [computed_item(rng, p) for _ in range(rng.randrange(0, 3))]
        sql = f"select {', '.join(items)} from a{where_clause(rng, p)}"
    elif shape == 1:
        sql = ("select count(*), count(a.n), sum(a.n), max(a.id), min(a.s), avg(a.n), total(a.n) "
               f"from a{where_clause(rng, p)}")
    elif shape == 2:
        sql = (f"select a.k, count(*), sum(a.n), max(a.s), sum(case when a.k % 3 = 0 then a.k else a.n end) "
               f"from a{where_clause(rng, p)} group by a.k")
    elif shape == 3:
        extra = ", " + computed_item(rng, p) if rng.random() < 0.5 else ""
        sql = f"select a.id, b.v, b.t, a.s{extra} from a join b on b.a_id = a.id{where_clause(rng, p)}"
    elif shape == 4:
        sql = (f"select a.k % 3, count(*), sum(b.v) from a join b on b.a_id = a.id{where_clause(rng, p)} "
               "group by a.k % 3")
    else:
        # A compound of different columns (another table's, literals of other kinds), directly,
        # sorted, through a WITH clause or a subquery. A subquery's column takes the affinity of
        # its first SELECT's declared type, which the reference declares alike for these columns
        # only (n and d are REAL and TEXT there).
        first = rng.choice(A_COLUMNS)
        where = where_clause(rng, p)
        later = rng.choice([
            lambda: f"select {rng.choice(['t', 'v', 'id', 'a_id'])} from b",
            lambda: f"select {rng.choice(A_COLUMNS)} from a where a.id > {p.slot(int_param(1, 250))}",
            lambda: f"select {p.slot(any_param)}",
            lambda: "select 'a text longer than any field of the tables'",
            lambda: f"select {rng.choice(['2.5', '-7', '44000', '99999999999', 'null', 'x' + repr('00ff')])}",
        ])()
        core = f"select a.{first} from a{where} {rng.choice(['union all', 'union', 'except', 'intersect'])} {later}"
        forms = [core, core + " order by 1"]
        if first in ("id", "k", "s", "b"):
            forms += [f"with x(v) as ({core}) select v from x", f"select * from ({core}) order by 1"]
        sql = rng.choice(forms)
    return sql, p


# ---- comparison ---------------------------------------------------------------------------------

def same_value(got, want):
    """The module's value against the reference's, with the documented differences: a date column
    reads as datetime.date (the reference holds its ISO text), a logical as bool."""
    if isinstance(got, datetime.date) and isinstance(want, str):
        return got.isoformat() == want
    if isinstance(got, bool) and type(want) is int:
        return int(got) == want
    if type(got) is not type(want):
        return False
    if isinstance(got, float):
        return math.isclose(got, want, rel_tol=1e-9, abs_tol=1e-9)
    return got == want


def sort_key(row):
    def key(v):
        if v is None:
            return (0, "")
        if isinstance(v, datetime.date):
            return (3, v.isoformat())
        if isinstance(v, (bool, int, float)):
            return (1, round(float(v), 6))
        return (3, str(v))
    return tuple(key(v) for v in row)


def compare(sql, params, got, want, label):
    got = sorted((tuple(plain(v) for v in row) for row in got), key=sort_key)
    want = sorted(want, key=sort_key)
    assert len(got) == len(want), (label, sql, params, len(got), len(want))
    for g, w in zip(got, want):
        assert len(g) == len(w) and all(same_value(x, y) for x, y in zip(g, w)), (label, sql, params, g, w)


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_queries_match_sqlite(databases, fmt):
    lite, dbf = databases
    conn, lite = dbf[fmt], lite[fmt]
    rng = random.Random(f"{SEED}-{fmt}")
    reused = conn.cursor()
    for _ in range(QUERIES):
        sql, p = make_query(rng)
        for run in range(2):
            params = p.values(rng)
            want = lite.execute(sql, params).fetchall()
            cursor = reused if run == 1 or rng.random() < 0.5 else conn.cursor()
            got = cursor.execute(sql, params).fetchall()
            compare(sql, params, got, want, (fmt, run))


# ---- each value as SQLite computed it -------------------------------------------------------------

# Columns without a declared type whose values differ in type from row to row (integers, reals,
# text, bytes, NULL first): each value reaches Python as Python's sqlite3 gives it, whatever the
# rows before it held. (query, parameters)
MIXED_COLUMNS = [
    ("select x from (select 1 as x union all select 2.5)", ()),
    ("select case when id = 1 then 1 else 2.5 end from a where id <= 3 order by id", ()),
    ("select g, sum(v) from (select 1 as g, 1 as v union all select 2, 1.5 union all select 2, 1) group by g "
     "order by g", ()),
    ("select k, sum(case when k = 0 then id else 0.25 end) from a where k in (0, 1) group by k order by k", ()),
    ("select case when id % 2 = 0 then id else s end, coalesce(d, k, 'none') from a where id <= 20 order by id", ()),
    ("select x from (select null as x union all select 2 union all select 'z' union all select 2.5)", ()),
    ("select x from (select 0.5 as x union all select 9007199254740993 union all select -1)", ()),
    ("select x from (select 'a' as x union all select x'00ff' union all select 3)", ()),
    ("select ? union all select 2.5 union all select ?", (1, "t")),
]


def plain(value):
    """A blob as bytes (the module's blobs are `zibex.binary`, sqlite3's bytes)."""
    return bytes(value) if isinstance(value, zibex.binary) else value


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_values_of_a_column_keep_their_own_types(databases, fmt):
    lite, dbf = databases
    cur = dbf[fmt].cursor()
    for sql, params in MIXED_COLUMNS:
        want = lite[fmt].execute(sql, params).fetchall()
        got = [tuple(plain(v) for v in row) for row in cur.execute(sql, params).fetchall()]
        assert len(got) == len(want), sql
        assert all(len(g) == len(w) and all(same_value(x, y) for x, y in zip(g, w))
                   for g, w in zip(got, want)), (sql, got, want)


def same_kind(got, want):
    """A value as the reference gives it: the same Python type and value (a blob as bytes)."""
    got = plain(got)
    if type(got) is not type(want):
        return False
    return math.isclose(got, want, rel_tol=1e-12) if isinstance(got, float) else got == want


# A compound SELECT's column takes no declared type, not its first SELECT's: every value, of the
# first SELECT or of a later one, reaches Python as the reference gives it (text whole, a date as
# its text, a logical as 0 or 1, a fraction or a word where the first SELECT read whole numbers).
COMPOUNDS_OF_THE_TABLES = [
    "select id from a where id <= 3 union all select 7",
    "select k from a where k is not null and id <= 9 union all select 7.0",
    "select n from a where id <= 3 and n is not null union all select 2.5 union all select 4",
    "select s from a where id <= 3 union all select 'zz'",
    "select d from a where id <= 9 and d is not null union all select '2021-05-06'",
    "select id from a where id <= 3 union all select 2.5",
    "select k from a where k is not null union all select 'abc'",
    "select id from a union all select x'00ff'",
    "select n from a where n is not null union all select 'abc'",
    "select b from a where b is not null union all select 'yes'",
    "select d from a where d is not null union all select '2021-99-99'",
    "select t from b where id <= 5 union select s from a",
    "select a.s, b.t from a join b on b.a_id = a.id except select s, s from a",
]


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_declared_types_of_a_compound_select(databases, fmt):
    lite, dbf = databases
    cur = dbf[fmt].cursor()
    for sql in COMPOUNDS_OF_THE_TABLES:
        want = sorted(lite[fmt].execute(sql).fetchall(), key=sort_key)
        got = sorted(cur.execute(sql).fetchall(), key=sort_key)
        assert len(got) == len(want) and all(
            all(same_kind(g, w) for g, w in zip(gr, wr)) for gr, wr in zip(got, want)), (sql, got, want)


# A compound that only gives an expression its values (IN, a scalar subquery, a WITH clause
# read by them) leaves the result's columns their fields' types: a date column reads dates.
FIELD_TYPES_KEPT = [
    "select d from a where d is not null and id in (select id from a where id <= 9 union select 12)",
    "select d, (select count(*) from (select 1 union all select 2)) from a where d is not null and id <= 9",
    "with x as (select id from a where id <= 9 union select 12) select d from a where d is not null and id in "
    "(select id from x)",
]


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_a_compound_in_an_expression_keeps_the_field_types(databases, fmt):
    cur = databases[1][fmt].cursor()
    for sql in FIELD_TYPES_KEPT:
        dates = [row[0] for row in cur.execute(sql).fetchall()]
        assert dates and all(type(d) is datetime.date for d in dates), (sql, dates)


# ---- compound SELECTs over each field type -----------------------------------------------------

# A table of every field type the dialect has (two records), beside the types SQLite declares for
# them, which the reference's tables declare as well (the same affinities); the values the
# reference holds are those SQLite reads from the fields.
COMPOUND_FIELDS = [  # (name, DBF type, declared type, two values written, the two values SQLite reads)
    ("id", "NUMERIC(6,0)", "BIGINT", (1, -20), (1, -20)),
    ("n", "NUMERIC(8,2)", "NUMERIC(8, 2)", (1.5, -3.25), (1.5, -3.25)),
    ("s", "CHAR(3)", "VARCHAR(3)", ("ab", "xyz"), ("ab", "xyz")),
    ("d", "DATE", "DATE", ("2020-01-02", "1999-12-31"), ("2020-01-02", "1999-12-31")),
    ("b", "LOGICAL", "BOOLEAN", (True, False), (1, 0)),
    ("m", "MEMO", "TEXT", ("memo one", "memo two"), ("memo one", "memo two")),
]
COMPOUND_EXTRA_FIELDS = {
    "VisualFoxPro": [
        ("i", "INTEGER", "INTEGER", (7, -8), (7, -8)),
        ("y", "CURRENCY", "MONEY", (1.25, 100.5), (1.25, 100.5)),
        ("t", "DATETIME", "DATETIME(3)", ("2020-01-02 03:04:05", "2001-02-03 00:00:01"),
         ("2020-01-02 03:04:05", "2001-02-03 00:00:01")),
        ("f", "DOUBLE", "DOUBLE", (2.5, -0.125), (2.5, -0.125)),
    ],
    "dBaseVII": [
        ("i", "INTEGER", "INTEGER", (7, -8), (7, -8)),
        ("t", "TIMESTAMP", "DATETIME(3)", ("2020-01-02 03:04:05", "2001-02-03 00:00:01"),
         ("2020-01-02 03:04:05", "2001-02-03 00:00:01")),
        ("f", "DOUBLE", "DOUBLE", (2.5, -0.125), (2.5, -0.125)),
    ],
    "dBaseIV": [("fl", "FLOAT(8,3)", "NUMERIC(8, 3)", (1.125, -2.5), (1.125, -2.5))],
    "FoxPro2": [],
}
LONG_TEXT = "a much longer customer name here"
# Later SELECTs giving a value of every kind: whole numbers within and beyond the first field's
# width, fractions, words longer than any field, a date-time text, bytes, NULL, and values of
# another table's wider fields.
LATER_SELECTS = [
    "select 7", "select 0", "select -1", "select 44000", "select 99999999999", "select 2.5",
    f"select '{LONG_TEXT}'", "select '2020-01-01 12:00:00'", "select x'00ff'", "select null",
    "select s40 from w", "select big from w",
]
# The ways a compound reaches the result: {col} is the first SELECT's column, {later} a later
# SELECT. (shape, whether its rows come in a defined order)
COMPOUND_SHAPES = [
    ("select {col} from c union all {later}", False),
    ("select {col} from c union {later}", False),
    ("select {col} from c except {later}", False),
    ("select {col} from c union all {later} intersect {later}", False),
    ("with x(v) as (select {col} from c union all {later}) select v from x", False),
    ("select * from (select {col} from c) union all {later}", False),
    ("select v from (select {col} as v from c union {later}) where v is not null or v is null", False),
    ("select {col} from c union all {later} order by 1", True),
    ("select {col} from c union all {later} order by 1 desc limit 2", True),
]


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV", "dBaseVII", "FoxPro2"])
def test_compound_columns_match_sqlite(tmp_path, fmt):
    fields = COMPOUND_FIELDS + COMPOUND_EXTRA_FIELDS[fmt]
    ref = sqlite3.connect(":memory:")
    ref.execute(f"create table c ({', '.join(f'{n} {lite}' for n, _, lite, _, _ in fields)})")
    ref.execute("create table w (s40 VARCHAR(40), big BIGINT)")
    conn = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = conn.cursor()
    cur.execute(f"create table c ({', '.join(f'{n} {dbf}' for n, dbf, _, _, _ in fields)})")
    cur.execute("create table w (s40 CHAR(40), big NUMERIC(15,0))")
    marks = ", ".join("?" * len(fields))
    for row in range(2):
        cur.execute(f"insert into c values ({marks})", [f[3][row] for f in fields])
        ref.execute(f"insert into c values ({marks})", [f[4][row] for f in fields])
    for target in (cur, ref):
        target.execute("insert into w values (?, ?)", (LONG_TEXT, 123456789012345))
    for name, *_ in fields:
        for later in LATER_SELECTS:
            for shape, ordered in COMPOUND_SHAPES:
                sql = shape.format(col=name, later=later)
                want = ref.execute(sql).fetchall()
                got = cur.execute(sql).fetchall()
                if not ordered:
                    got, want = sorted(got, key=sort_key), sorted(want, key=sort_key)
                assert len(got) == len(want) and all(same_kind(g[0], w[0]) for g, w in zip(got, want)), \
                    (fmt, sql, got, want)
    conn.close()


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV", "dBaseVII", "FoxPro2"])
def test_create_table_as_a_compound_keeps_every_value(tmp_path, fmt):
    conn = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = conn.cursor()
    cur.execute("create table a (s CHAR(3), n NUMERIC(3,0), d DATE)")
    cur.execute("create table b (s CHAR(40), n NUMERIC(8,2))")
    cur.execute("insert into a values ('ab', 12, '2020-01-02')")
    cur.execute("insert into b values (?, 1234.5)", (LONG_TEXT,))
    cur.execute("create table u as select s, n from a union all select s, n from b")
    cur.execute("create table v as select d from a union all select 'not a date'")
    want_u, want_v = sorted([("ab", 12), (LONG_TEXT, 1234.5)]), [("2020-01-02",), ("not a date",)]
    assert sorted(cur.execute("select s, n from u").fetchall()) == want_u
    assert sorted(cur.execute("select d from v").fetchall()) == want_v
    conn.close()
    if fmt in ("dBaseIV", "FoxPro2"):  # as another reader finds them (it reads C and N fields here)
        def records(name):
            return [{k.lower(): v for k, v in r.items()} for r in dbfread.DBF(str(tmp_path / name))]
        assert sorted((r["s"].rstrip(), r["n"]) for r in records("u.DBF")) == want_u
        assert sorted((r["d"].rstrip(),) for r in records("v.DBF")) == want_v


def beside_sqlite(tmp_path, dbf_columns, lite_columns, rows):
    """A Visual FoxPro table t and an in-memory sqlite3 table t of the same rows: (cursor, sqlite3)."""
    ref = sqlite3.connect(":memory:")
    cur = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro").cursor()
    cur.execute(f"create table t ({dbf_columns})")
    ref.execute(f"create table t ({lite_columns})")
    marks = ", ".join("?" * len(rows[0]))
    for target in (cur, ref):
        target.executemany(f"insert into t values ({marks})", rows)
    return cur, ref


def test_fetchmany_sizes_beside_sqlite(tmp_path):
    """fetchmany's size beside Python's sqlite3: the same for no size and a positive one; 0 takes
    arraysize here (at least one row) and a negative size one row, where sqlite3 returns every row
    left."""
    cur, ref = beside_sqlite(tmp_path, "k INTEGER", "k INTEGER", [(k,) for k in range(10)])
    # (arraysize, size or None, rows here, rows from sqlite3)
    for arraysize, size, ours, theirs in ((3, None, 3, 3), (3, 2, 2, 2), (3, 0, 3, 10), (3, -5, 1, 10),
                                          (0, 0, 1, 10)):
        counts = []
        for c in (cur, ref.cursor()):
            c.arraysize = arraysize
            c.execute("select k from t order by k")
            counts.append(len(c.fetchmany() if size is None else c.fetchmany(size)))
        assert counts == [ours, theirs], (arraysize, size)


# Calls of the functions the dBase/FoxPro library replaces that take a text, given numbers: each
# is the number's text as SQLite writes it, as Python's sqlite3 answers.
NUMBERS_TO_TEXT_FUNCTIONS = [
    "upper(12.5)", "lower(3)", "trim(4)", "ltrim(5)", "upper(-7)", "lower(1e300)", "upper(1e300)",
    "trim(0.1)", "upper(9223372036854775807)", "substr(12345, 2, 3)", "substr(2.5, 2)",
    "upper(n) from t", "trim(r) from t", "lower(i) from t",
]


def test_text_functions_of_numbers_match_sqlite(tmp_path):
    cur, ref = beside_sqlite(tmp_path, "n NUMERIC(6,2), r DOUBLE, i INTEGER", "n NUMERIC, r REAL, i INTEGER",
                             [(12.5, -0.25, 42)])
    for call in NUMBERS_TO_TEXT_FUNCTIONS:
        sql = "select " + call
        assert cur.execute(sql).fetchall() == ref.execute(sql).fetchall(), sql


def test_create_table_as_with_matches_sqlite(tmp_path):
    """The query of CREATE TABLE ... AS may begin with WITH, as SQLite takes it."""
    cur, ref = beside_sqlite(tmp_path, "k INTEGER, v CHAR(5)", "k INTEGER, v TEXT", [(1, "a"), (2, "b"), (3, "c")])
    for create in ("create table w as with x(k, v) as (select k, v from t where k > ?) select k, v from x",
                   "create table if not exists u as with recursive n(i) as (select ? union all "
                   "select i + 1 from n where i < 4) select i from n"):
        cur.execute(create, (1,))
        ref.execute(create, (1,))
    for sql in ("select k, v from w order by k", "select i from u order by i"):
        assert cur.execute(sql).fetchall() == ref.execute(sql).fetchall(), sql


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseVII", "dBaseIV"])
def test_create_table_as_types_a_datetime_parameter_as_a_datetime(tmp_path, fmt):
    """A column that is a date or a datetime parameter alone becomes the dialect's field of it (D,
    and T in Visual FoxPro, @ in dBase VII); a dialect without date-time fields refuses it."""
    cur = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}").cursor()
    stamp = datetime.datetime(2024, 3, 5, 7, 8, 9)
    create = "create table c as select ? as d, ? as dt"
    if fmt == "dBaseIV":
        with pytest.raises(zibex.DataError):
            cur.execute(create, (stamp.date(), stamp))
        return
    cur.execute(create, (stamp.date(), stamp))
    cur.execute("select d, dt from c")
    assert [d[1] for d in cur.description] == [504, 505]
    assert cur.fetchall() == [(stamp.date(), stamp)]
    cur.connection.close()
    if fmt == "VisualFoxPro":  # as another reader finds them
        table = dbfread.DBF(str(next(tmp_path.glob("[cC].[dD][bB][fF]"))))
        assert [(f.name, f.type) for f in table.fields if f.name in ("D", "DT")] == [("D", "D"), ("DT", "T")]
        assert [(r["D"], r["DT"]) for r in table] == [(stamp.date(), stamp)]


def test_a_declared_type_refuses_a_value_it_cannot_hold(tmp_path):
    # A table of an attached SQLite database: its column types do not bind its values.
    path = str(tmp_path / "x.db")
    ref = sqlite3.connect(path)
    ref.execute("create table t (i INTEGER, r REAL)")
    ref.executemany("insert into t values (?, ?)", [(1, 1.5), ("abc", 2.0)])
    ref.commit()
    ref.close()
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.execute(f"attach database '{path}' as x")
    with pytest.raises(zibex.DataError, match="'abc' does not fit its declared type INTEGER"):
        cur.execute("select i from x.t").fetchall()
    assert cur.execute("select r from x.t").fetchall() == [(1.5,), (2.0,)]


# (declared type, a value Python's sqlite3 stores in such a column, the end of the DataError's
# message): numbers beyond the type's range (every integer type holds 64 bits, as SQLite's), and
# numbers that are no Julian day of the years 1 to 9999.
OUT_OF_RANGE = [
    ("INTEGER", 1e20, "1E20 is beyond the range of its declared type INTEGER"),
    ("SMALLINT", 1e19, "1E19 is beyond the range of its declared type SMALLINT"),
    ("DATE", 99999999, "99999999 does not fit its declared type DATE"),
    ("DATETIME", 1e300, "1E300 does not fit its declared type DATETIME"),
]


@pytest.mark.parametrize("declared, value, message", OUT_OF_RANGE)
def test_a_declared_type_refuses_a_value_beyond_its_range(tmp_path, declared, value, message):
    path = str(tmp_path / "x.db")
    ref = sqlite3.connect(path)
    ref.execute(f"create table t (id INTEGER, v {declared})")
    ref.execute("insert into t values (1, ?)", (value,))
    ref.commit()
    ref.close()
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.execute(f"attach database '{path}' as x")
    with pytest.raises(zibex.DataError, match="^Column v: " + re.escape(message) + "; CAST the column"):
        cur.execute("select v from x.t").fetchall()
    assert cur.execute("select cast(v as real) from x.t").fetchall() == [(float(value),)]


def attached_table(tmp_path, declared, values):
    # A cursor on a folder with an attached SQLite database whose table t (id, v <declared>) Python's
    # sqlite3 wrote, and sqlite3's answer to "select v from t".
    path = str(tmp_path / "x.db")
    ref = sqlite3.connect(path)
    ref.execute(f"create table t (id INTEGER, v {declared})")
    ref.executemany("insert into t values (?, ?)", list(enumerate(values)))
    ref.commit()
    want = ref.execute("select v from t order by id").fetchall()
    ref.close()
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.execute(f"attach database '{path}' as x")
    return cur, want


# (declared type, values Python's sqlite3 stores whole, the end of the DataError's message, the CAST
# that reads every value whole): SQLite keeps a declared width as a name only. A value longer than
# its field's room (the width in UTF-8 characters of up to 4 bytes; bytes for a binary) was read cut
# to it; it is refused naming the column. A value within the room reads whole.
LONGER_THAN_THE_WIDTH = [
    ("VARCHAR(5)", ["abcdefgh", "a" * 21], "'aaaaaaaaaaaaaaaaaaaaa' does not fit the width of its declared type VARCHAR(5)",
     "cast(v as text)"),
    ("CHAR(2)", ["äää", "ä" * 5], "'äääää' does not fit the width of its declared type CHAR(2)", "cast(v as text)"),
    ("VARBINARY(2)", [b"\x00\xff", b"\x00\xff\x00\xaa"], "a blob of 4 bytes does not fit the width of its declared type "
     "VARBINARY(2)", "cast(v as blob)"),
    ("GUID", ["x" * 38, "x" * 39], "'" + "x" * 39 + "' does not fit the width of its declared type GUID",
     "cast(v as text)"),
]


@pytest.mark.parametrize("declared, values, message, cast", LONGER_THAN_THE_WIDTH,
                         ids=[c[0] for c in LONGER_THAN_THE_WIDTH])
def test_a_declared_width_refuses_a_longer_value(tmp_path, declared, values, message, cast):
    cur, want = attached_table(tmp_path, declared, values)
    with pytest.raises(zibex.DataError, match="^Column v: " + re.escape(message) + "; CAST the column"):
        cur.execute("select v from x.t order by id").fetchall()
    assert cur.execute("select v from x.t where id = 0").fetchall() == want[:1]
    assert [tuple(bytes(v) if isinstance(v, zibex.binary) else v for v in row)
            for row in cur.execute(f"select {cast} from x.t order by id").fetchall()] == want


def test_numeric_columns_read_each_number_as_stored(tmp_path):
    # A NUMERIC column keeps whole numbers as 64-bit integers and fractions as doubles: each reads
    # as SQLite keeps it (2^53 + 1 was refused, a double not holding it, and 2^53 read as a float).
    cur, want = attached_table(tmp_path, "NUMERIC", [2 ** 53, -2 ** 53, 2 ** 53 + 1, 0.5])
    assert want == [(2 ** 53,), (-2 ** 53,), (2 ** 53 + 1,), (0.5,)]
    got = cur.execute("select v from x.t order by id").fetchall()
    assert got == want and [type(v) for v, in got] == [int, int, int, float]


def test_binary_columns_read_bytes(tmp_path):
    # VARBINARY and BINARY columns hold bytes as a VARBINARY field of a table does; blob types beside
    # BLOB (LONGBLOB) fetch as zibex.binary. They read as text before (b'\x00\xff' not at all).
    values = [b"\x00\x01\x02", b"\x00\xff", b""]
    for declared, kind in [("VARBINARY(8)", bytes), ("BINARY(3)", bytes), ("LONGBLOB", zibex.binary)]:
        cur, want = attached_table(tmp_path, declared, values)
        got = cur.execute("select v from x.t order by id").fetchall()
        assert [type(v) for (v,) in got] == [kind] * len(values), declared
        assert [(bytes(v),) for (v,) in got] == want, declared
        cur.connection.close()
        (tmp_path / "x.db").unlink()


def test_an_insert_of_a_compound_returns_the_rows_as_stored(tmp_path):
    cur = zibex.connect(f"Database={tmp_path};DBFFormat=dBaseIV").cursor()
    cur.execute("create table a (id NUMERIC(3,0), d DATE)")
    cur.execute("insert into a values (1, '2020-01-01')")
    returned = cur.execute("insert into a select id + 1, d from a union select 9, '2021-02-03' returning id, d")
    assert sorted(returned.fetchall()) == [(2, datetime.date(2020, 1, 1)), (9, datetime.date(2021, 2, 3))]
