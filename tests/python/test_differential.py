"""Differential test: the same random tables in a folder of DBF tables (two dialects) and in Python's
sqlite3, the same generated queries on both, rows and Python types compared.

The generator is seeded; ZBX_DIFF_QUERIES sets the number of query texts per dialect (a few dozen
by default, so the test runs in seconds) and ZBX_DIFF_SEED the seed, for longer runs by hand."""
import datetime
import math
import os
import random
import sqlite3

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
    shape = rng.randrange(5)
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
    else:
        sql = (f"select a.k % 3, count(*), sum(b.v) from a join b on b.a_id = a.id{where_clause(rng, p)} "
               "group by a.k % 3")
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
    got, want = sorted(got, key=sort_key), sorted(want, key=sort_key)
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


# Columns with a declared type, which a compound SELECT takes from its first SELECT: a later value
# that type holds reaches Python as the reference gives it; one it cannot hold (a fraction, a word
# or bytes in a whole-number column, a word in a number, logical or date column) is refused with
# DataError, never cut or read as 0. (query, the value the message names)
DECLARED_FITS = [
    "select id from a where id <= 3 union all select 7",
    "select k from a where k is not null and id <= 9 union all select 7.0",
    "select n from a where id <= 3 and n is not null union all select 2.5 union all select 4",
    "select s from a where id <= 3 union all select 'zz'",
    "select d from a where id <= 9 and d is not null union all select '2021-05-06'",
]
DECLARED_REFUSED = [
    ("select id from a where id <= 3 union all select 2.5", "2.5"),
    ("select k from a where k is not null union all select 'abc'", "'abc'"),
    ("select id from a union all select x'00ff'", "a blob of 2 bytes"),
    ("select n from a where n is not null union all select 'abc'", "'abc'"),
    ("select b from a where b is not null union all select 'yes'", "'yes'"),
    ("select d from a where d is not null union all select '2021-99-99'", "'2021-99-99'"),
]


def is_number(value):
    return type(value) in (int, float)


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_declared_types_of_a_compound_select(databases, fmt):
    lite, dbf = databases
    cur = dbf[fmt].cursor()
    for sql in DECLARED_FITS:
        want = lite[fmt].execute(sql).fetchall()
        got = cur.execute(sql).fetchall()
        # The declared type may give a number another Python type (4 as 4.0), never another value.
        assert len(got) == len(want) and all(
            same_value(g[0], w[0]) or (is_number(g[0]) and is_number(w[0]) and g[0] == w[0])
            for g, w in zip(got, want)), (sql, got, want)
    for sql, value in DECLARED_REFUSED:
        with pytest.raises(zibex.DataError, match="does not fit its declared type") as raised:
            cur.execute(sql).fetchall()
        assert value in str(raised.value), sql
        assert cur.execute("select count(*) from a").fetchone() == (240,)
