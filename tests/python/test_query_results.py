"""Results of queries over DBF tables: parameters reach the first run, columns without a declared
type take their types from the values of each run, and placeholders need values."""
import pytest

import zibex


@pytest.fixture
def conn(tmp_path):
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, amt NUMERIC(10,2), name CHAR(8))")
    cur.executemany("insert into t values (?, ?, ?)", [(1, 1.5, "a"), (2, 2.5, "b"), (3, 3.5, None)])
    cur.execute("create table u (id INTEGER, tag CHAR(4))")
    cur.executemany("insert into u values (?, ?)", [(1, "x"), (3, "z")])
    yield c
    c.close()


# (query, parameter sets in run order, expected rows of each run)
COMPUTED_COLUMNS = [
    ("select sum(amt), count(*), max(id) from t where id >= ?", [(1,), (2,), (3,)],
     [[(7.5, 3, 3)], [(6.0, 2, 3)], [(3.5, 1, 3)]]),
    ("select ?", [("x",), (5,), (None,)], [[("x",)], [(5,)], [(None,)]]),
    ("select id * 2, id || '!' from t where id = ?", [(2,), (3,)], [[(4, "2!")], [(6, "3!")]]),
    ("select (select max(amt) from t where id < ?)", [(3,), (2,)], [[(2.5,)]], ),
    ("select exists(select 1 from t where id = ?)", [(2,), (9,)], [[(1,)], [(0,)]]),
    ("select coalesce(?, 7) + 1", [(None,), (2,)], [[(8,)], [(3,)]]),
    ("select id, count(*) from t where id <= :hi group by id order by id", [{"hi": 2}, {"hi": 1}],
     [[(1, 1), (2, 1)], [(1, 1)]]),
    ("select t.id, upper(u.tag) from t join u on u.id = t.id where t.id >= ? order by 1", [(1,), (3,)],
     [[(1, "X"), (3, "Z")], [(3, "Z")]]),
    # The first row holds a NULL: the type comes from a later value of the same run.
    ("select case when id = 1 then null else amt * ? end from t order by id", [(2,), (1,)],
     [[(None,), (5.0,), (7.0,)], [(None,), (2.5,), (3.5,)]]),
]


@pytest.mark.parametrize("query,param_sets,expected", COMPUTED_COLUMNS, ids=lambda v: str(v)[:40])
def test_parameters_reach_the_first_run_of_computed_columns(conn, query, param_sets, expected):
    expected = expected + [None] * (len(param_sets) - len(expected))
    reused = conn.cursor()
    for params, rows in zip(param_sets, expected):
        for cur in (reused, conn.cursor()):
            got = cur.execute(query, params).fetchall()
            if rows is not None:
                assert got == rows, (query, params)
                for got_row, want_row in zip(got, rows):
                    assert [type(v) for v in got_row] == [type(v) for v in want_row], (query, params, got_row)


def test_computed_column_types_follow_each_run(conn):
    cur = conn.cursor()
    assert cur.execute("select ? as v", ("text",)).fetchall() == [("text",)]
    assert cur.description[0][0] == "v"
    assert cur.execute("select ? as v", (12,)).fetchall() == [(12,)]
    assert cur.execute("select ? as v", (1.25,)).fetchall() == [(1.25,)]


@pytest.mark.parametrize("statement", [
    "update t set name = ? where id = 1",
    "select * from t where id = ?",
    "select * from t where id = :id",
    "insert into t (id) values (?)",
])
def test_placeholders_without_parameters_are_refused(conn, statement):
    cur = conn.cursor()
    with pytest.raises(zibex.ProgrammingError, match="1"):
        cur.execute(statement)
    assert cur.execute("select id, name from t order by id").fetchall() == [(1, "a"), (2, "b"), (3, None)]


def test_none_parameters_keep_their_meaning(conn):
    cur = conn.cursor()
    cur.execute("update t set name = ? where id = 1", None)
    assert cur.execute("select name from t where id = 1").fetchall() == [(None,)]
    assert cur.execute("select count(*) from t").fetchall() == [(3,)]



# ---- statements other than SELECT that give rows ------------------------------------------------

# (statement, rows expected, or a check of the rows); Python's sqlite3 gives rows for each too.
ROW_STATEMENTS = [
    ("pragma user_version", [(0,)]),
    ("pragma table_info(t)", lambda rows: [r[1].lower() for r in rows] == ["id", "amt", "name"]),
    # The hidden null-flags column of a Visual FoxPro table is listed with its hidden flag.
    ("pragma table_xinfo(t)", lambda rows: [(r[1].lower(), r[-1]) for r in rows] ==
     [("id", 0), ("amt", 0), ("name", 0), ("_nullflags", 1)]),
    ("pragma table_info('u')", lambda rows: [r[1].lower() for r in rows] == ["id", "tag"]),
    ("pragma compile_options", lambda rows: len(rows) > 3 and all(isinstance(r[0], str) for r in rows)),
    ("pragma index_list(t)", []),
    ("insert into u values (7, 'new') returning id, upper(tag)", [(7, "NEW")]),
]


@pytest.mark.parametrize("statement,expected", ROW_STATEMENTS, ids=lambda v: "check" if callable(v) else str(v)[:30])
def test_statements_that_give_rows_are_fetched_on_a_fresh_connection(conn, tmp_path, statement, expected):
    # A new connection has not met the tables yet: a pragma naming one still reports it.
    conn.commit()
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = c.cursor()
    cur.execute(statement)
    assert cur.description is not None
    rows = cur.fetchall()
    assert expected(rows) if callable(expected) else rows == expected, rows
    c.close()


@pytest.mark.parametrize("autocommit", [True, False])
def test_insert_returning_gives_its_rows_inside_the_transaction(conn, autocommit):
    conn.autocommit = autocommit
    cur = conn.cursor()
    cur.execute("insert into u (id, tag) values (?, ?), (?, ?) returning tag, id * 10", (4, "p", 5, "q"))
    assert [d[0].lower() for d in cur.description] == ["tag", "id * 10"]
    assert cur.fetchall() == [("p", 40), ("q", 50)]
    assert cur.rowcount == 2
    assert cur.lastrowid == 4  # the record number of the last row inserted
    if not autocommit:
        conn.rollback()
    assert cur.execute("select id from u order by id").fetchall() == (
        [(1,), (3,), (4,), (5,)] if autocommit else [(1,), (3,)])


@pytest.mark.parametrize("statement", [
    "with v(a) as (values ('w')) insert into u (tag) select a from v returning null, tag",
    "insert into u (tag) values ('w') returning null, tag",
])
def test_returning_a_null_first_runs_the_insert_once(conn, statement):
    # A column without a declared type whose first value is NULL takes its type from a later row;
    # a query is run again to find it, never a write.
    cur = conn.cursor()
    assert cur.execute(statement).fetchall() == [(None, "w")]
    assert cur.execute("select count(*) from u where tag = 'w'").fetchall() == [(1,)]


def test_a_write_that_reads_as_a_query_runs_inside_the_transaction(conn):
    conn.autocommit = False
    cur = conn.cursor()
    cur.execute("with x(a, b) as (values (6, 'w')) insert into u select a, b from x")
    assert cur.execute("select count(*) from u").fetchall() == [(3,)]
    conn.rollback()
    assert cur.execute("select id from u order by id").fetchall() == [(1,), (3,)]


@pytest.mark.parametrize("sets", [[(8, "a"), (9, "b"), (10, "c")], [(8, "a")]])
def test_executemany_with_returning_runs_every_set(conn, sets):
    # As Python's sqlite3: every set runs, the rows the statement returns are not kept; rowcount
    # counts the rows inserted.
    cur = conn.cursor()
    cur.executemany("insert into u values (?, ?) returning id", sets)
    assert cur.rowcount == len(sets)
    assert cur.execute("select id from u where id > 7 order by id").fetchall() == [(s[0],) for s in sets]


# ---- INSERT ... RETURNING gives the rows as stored ---------------------------------------------

# Statements whose values the table stores as given: RETURNING answers as Python's sqlite3 over
# an ordinary table of the same columns. (statement, parameters)
RETURNING_AS_SQLITE = [
    ("insert into r (name, n) values ('a', 1), ('b', 2) returning id, rowid as rid, name, n * 2", ()),
    ("insert into r (name, n) values (?, ?) returning *, ?", ("c", 3, "lit")),
    ("insert into r (n, name) values (:n, :name) returning name || :name, n + :n", {"n": 4, "name": "d"}),
    ("insert into r (name, n) select name || 'x', n + 10 from r where n < 3 returning rowid as rid, name, n", ()),
    ("with v(a, b) as (values ('w', 20), ('v', 21)) insert into r (name, n) select a, b from v "
     "returning id, n + 1, name", ()),
    ("insert into r (name) select name from r where 0 returning id", ()),
    ("replace into r (name, n) values ('e', 5) returning r.id, r.name", ()),
]


def test_returning_answers_as_python_sqlite3(tmp_path):
    import sqlite3
    ours = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    theirs = sqlite3.connect(":memory:")
    ours.cursor().execute("create table r (id autoinc, name char(10), n integer)")
    theirs.execute("create table r (id integer primary key, name text, n integer)")
    for statement, params in RETURNING_AS_SQLITE:
        cur, other = ours.cursor(), theirs.cursor()
        rows = cur.execute(statement, params).fetchall()
        expected = other.execute(statement, params).fetchall()
        assert rows == expected, statement
        assert [d[0].lower() for d in cur.description] == [d[0].lower() for d in other.description], statement
        assert (cur.rowcount, cur.lastrowid) == (len(expected), other.lastrowid), statement
    assert ours.cursor().execute("select id, name, n from r").fetchall() == \
        theirs.execute("select * from r").fetchall()
    ours.close()


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV", "dBaseVII"])
def test_returning_gives_the_stored_record(tmp_path, fmt):
    c = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = c.cursor()
    key = "id autoinc, " if fmt != "dBaseIV" else ""
    cur.execute(f"create table t ({key}name char(5), n numeric(6,2), d date, m memo)")
    # Text cut to its field, a number rounded to its decimals, a generated key and row id, a
    # date given as text: what a query reads afterwards, with the same column types.
    statement = ("insert into t (name, n, d, m) values ('abcdefghijklmn', 2.675, '2021-03-04', 'note'), "
                 "('xy', -1.004, null, null) returning *, rowid, n * 2")
    returned = cur.execute(statement).fetchall()
    described = [(d[0], d[1]) for d in cur.description]
    assert (cur.rowcount, cur.lastrowid) == (2, 2)
    stored = cur.execute("select *, rowid, n * 2 from t").fetchall()
    assert returned == stored
    assert described == [(d[0], d[1]) for d in cur.description]
    first = dict(zip([d[0].lower() for d in cur.description], returned[0]))
    assert (first["name"], first["n"], first["rowid"]) == ("abcde", 2.68, 1)
    assert first.get("id", 1) == 1
    c.close()


@pytest.mark.parametrize("autocommit", [True, False])
def test_failed_returning_inserts_nothing(tmp_path, autocommit):
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    c.autocommit = autocommit
    cur = c.cursor()
    cur.execute("create table t (id autoinc, name char(5))")
    cur.execute("insert into t (name) values ('one') returning id")
    assert cur.lastrowid == 1
    # As in Python's sqlite3, an error in the RETURNING list fails the whole statement: here the
    # JSON text given is whole, the one stored (cut to five characters) is not.
    with pytest.raises(zibex.Error, match="malformed JSON"):
        cur.execute("insert into t (name) values ('[1]'), ('[1,2,3]') returning json(name)")
    assert cur.lastrowid == 1
    if not autocommit:
        c.commit()
    assert c.cursor().execute("select id, name from t").fetchall() == [(1, "one")]
    c.close()


@pytest.mark.parametrize("autocommit", [True, False])
def test_a_returned_value_python_cannot_take_inserts_nothing(tmp_path, autocommit):
    # The rows read back become Python values before the insert is committed: a text that is no
    # UTF-8 (which Python's str cannot hold) fails the statement, and nothing of it stays.
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    c.autocommit = autocommit
    cur = c.cursor()
    cur.execute("create table t (id autoinc, name char(5))")
    cur.execute("insert into t (name) values ('one') returning id")
    with pytest.raises(zibex.DataError, match="row 2 of the result cannot be decoded"):
        cur.execute("insert into t (name) values ('two'), ('three') returning name, "
                    "cast(iif(name = 'three', x'ff', x'41') as text)")
    assert (cur.rowcount, cur.lastrowid, cur.description) == (-1, 1, None)
    if not autocommit:
        c.commit()
    assert c.cursor().execute("select name from t").fetchall() == [("one",)]
    assert cur.execute("insert into t (name) values ('four') returning name").fetchall() == [("four",)]
    assert c.cursor().execute("select name from t").fetchall() == [("one",), ("four",)]
    c.close()


# ---- a failing statement changes nothing -----------------------------------------------------

ROWS3 = [(1, "2024-01-01", "a"), (2, "2024-01-02", "b"), (3, "2024-01-03", "c")]


@pytest.fixture(params=["VisualFoxPro", "dBaseIII"])
def dated(tmp_path, request):
    c = zibex.connect(f"Database={tmp_path};DBFFormat={request.param}")
    cur = c.cursor()
    cur.execute("create table t (id INTEGER, d DATE, name CHAR(5))" if request.param == "VisualFoxPro"
                else "create table t (id NUMERIC(5,0), d DATE, name CHAR(5))")
    cur.executemany("insert into t values (?, ?, ?)", ROWS3)
    yield c
    c.close()


FAILING = [
    "update t set name = 'U', d = case when id = 3 then '2024-99-99' else d end",
    "insert into t select id + 10, case when id = 3 then '2024-99-99' else d end, 'n' from t",
    "insert into t values (7, '2024-01-07', 'g'), (8, '2024-99-99', 'h')",
]


@pytest.mark.parametrize("autocommit", [True, False])
@pytest.mark.parametrize("statement", FAILING)
def test_a_failing_statement_changes_nothing(dated, statement, autocommit):
    dated.autocommit = autocommit
    cur = dated.cursor()
    before = cur.execute("select id, d, name from t order by id").fetchall()
    if not autocommit:
        cur.execute("update t set name = 'T' where id = 2")
        before[1] = before[1][:2] + ("T",)
    with pytest.raises(zibex.Error):
        cur.execute(statement)
    assert cur.execute("select id, d, name from t order by id").fetchall() == before
    assert cur.execute("select count(*) from t where id = 2").fetchall() == [(1,)]
    if not autocommit:
        # The transaction's earlier change stays until the rollback.
        dated.rollback()
        assert cur.execute("select name from t where id = 2").fetchall() == [("b",)]


# Sets that run together, and sets that run one by one (a str, then bytes, in one column).
@pytest.mark.parametrize("sets", [[(4, "2024-01-04", "d"), (5, "2024-99-99", "e")],
                                  [(4, "2024-01-04", "d"), (6, "2024-01-06", b"f"), (5, "2024-99-99", "e")]])
@pytest.mark.parametrize("autocommit", [True, False])
def test_executemany_keeps_the_sets_before_the_failing_one(dated, autocommit, sets):
    # With autocommit off they stay in the transaction, also one the executemany began (as in
    # Python's sqlite3), until the commit keeps them.
    dated.autocommit = autocommit
    cur = dated.cursor()
    with pytest.raises(zibex.Error):
        cur.executemany("insert into t values (?, ?, ?)", sets)
    kept = [(1,), (2,), (3,)] + sorted((s[0],) for s in sets[:-1])
    assert cur.execute("select id from t order by id").fetchall() == kept
    dated.commit()
    dated.rollback()
    assert cur.execute("select id from t order by id").fetchall() == kept


@pytest.mark.parametrize("fmt", ["VisualFoxPro", "dBaseIV"])
def test_create_table_as_select_that_fails_leaves_no_table(tmp_path, fmt):
    c = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = c.cursor()
    cur.execute("create table t (id NUMERIC(5,0), d CHAR(10))")
    cur.executemany("insert into t values (?, ?)", [(i, "2024-01-01") for i in range(1, 301)])
    files = sorted(p.name.lower() for p in tmp_path.iterdir())
    # The last row fails, long after the first rows were written.
    with pytest.raises(zibex.Error, match="Division by zero"):
        cur.execute("create table c as select id, d from t where mod(id, 300 - id) >= 0")
    assert sorted(p.name.lower() for p in tmp_path.iterdir()) == files
    cur.execute("create table c as select id from t where id < 3")
    assert cur.execute("select id from c order by id").fetchall() == [(1,), (2,)]


# CREATE TABLE ... AS SELECT with parameters: the query, its parameters, and the rows Python's
# sqlite3 gives the same query over the same rows.
PARAMETER_QUERIES = [
    ("select k, v from f where k = ?", (2,)),
    ("select ? as a, ? as b", (1, "x")),
    ("select k, v from f where k = :k", {"k": 3}),
    ("select k from f order by k limit ?", (2,)),
    ("select k, ? as w from f where k >= ? order by k", ("a longer text", 2)),
    ("select a from side.s where a > ?", (5,)),
]


@pytest.mark.parametrize("query, params", PARAMETER_QUERIES, ids=[q for q, _ in PARAMETER_QUERIES])
def test_create_table_as_select_binds_its_parameters(tmp_path, query, params):
    import sqlite3
    import dbfread
    rows = [(1, "a"), (2, "b"), (3, "c")]
    ref = sqlite3.connect(str(tmp_path / "side.db"))
    ref.execute("create table s (a)")
    ref.executemany("insert into s values (?)", [(4,), (6,)])
    ref.commit()
    ref.execute("create temp table f (k, v)")
    ref.executemany("insert into f values (?, ?)", rows)
    ref.execute("create temp table side_s as select * from s")
    want = ref.execute(query.replace("side.s", "side_s"), params).fetchall()
    ref.close()
    assert want  # the parameters select rows
    c = zibex.connect(f"Database={tmp_path};DBFFormat=dBaseIV")
    cur = c.cursor()
    cur.execute("attach ? as side", [str(tmp_path / "side.db")])
    cur.execute("create table f (K NUMERIC(5,0), V CHAR(10))")
    cur.executemany("insert into f values (?, ?)", rows)
    cur.execute("create table c as " + query, params)
    assert cur.execute("select * from c").fetchall() == want
    c.close()
    (name,) = [p.name for p in tmp_path.iterdir() if p.name.lower() == "c.dbf"]
    assert [tuple(r.values()) for r in dbfread.DBF(str(tmp_path / name))] == want


def test_create_table_if_not_exists_as_select_leaves_a_table_there(tmp_path):
    # As in SQLite: the table there stays as it is, and the statement succeeds.
    import sqlite3
    ref = sqlite3.connect(":memory:")
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    for db in (ref, c):
        cur = db.cursor()
        cur.execute("create table c as select 1 as a")
        cur.execute("create table if not exists c as select 2 as a union all select 3")
        assert cur.execute("select a from c").fetchall() == [(1,)]
    c.close()


# A parameter in place of a name, or in a definition, is refused as SQLite refuses it, and no file
# is made.
@pytest.mark.parametrize("statement", ["create table ? (a int)", "create table ? as select 1 as a",
                                       "create table c (a int default ?)", "drop table if exists ?",
                                       "drop table ?", "zap ?", "pack ?", "alter table ? add column b int",
                                       "create index ? on f (k)"])
def test_a_parameter_names_no_table(tmp_path, statement):
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table f (K NUMERIC(5,0))")
    cur.execute("insert into f values (1)")
    files = sorted(p.name for p in tmp_path.iterdir())
    with pytest.raises(zibex.OperationalError):
        cur.execute(statement, ("f",))
    assert sorted(p.name for p in tmp_path.iterdir()) == files
    assert cur.execute("select k from f").fetchall() == [(1,)]
    c.close()


# ---- shared and unsafe modes hold no table between statements ---------------------------------

STATEMENTS = [
    ("execute", "insert into t1 values (2)"),
    ("execute", "insert into t1 select x + 10 from t1"),
    ("execute", "update t1 set x = x + 1"),
    ("execute", "delete from t1 where x > 100"),
    ("executemany", "insert into t1 values (?)"),
    ("execute", "select count(*) from t1"),
    ("failing", "update t1 set x = mod(x, x - 1)"),
]


@pytest.mark.parametrize("autocommit", [True, False])
@pytest.mark.parametrize("mode", ["cmShared", "cmUnsafe"])
@pytest.mark.parametrize("method,statement", STATEMENTS)
def test_tables_close_when_the_statement_ends(tmp_path, mode, autocommit, method, statement):
    a = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro;ConnectMode={mode}")
    cur = a.cursor()
    cur.execute("create table t1 (x INTEGER)")
    cur.execute("insert into t1 values (1)")
    a.autocommit = autocommit
    if method == "executemany":
        cur.executemany(statement, [(5,), (6,)])
    elif method == "failing":
        with pytest.raises(zibex.Error, match="Division by zero"):
            cur.execute(statement)
    else:
        cur.execute(statement)
    cur.fetchall() if statement.startswith("select") else None
    other = zibex.connect(f"Database={tmp_path};ConnectMode=cmExclusive")
    assert other.cursor().execute("select count(*) from t1").fetchall()[0][0] >= 1
    other.close()
    if not autocommit:
        a.rollback()
        assert cur.execute("select x from t1").fetchall() == [(1,)]
    a.close()


# ---- type casts, type objects and bad arguments --------------------------------------------------

def test_type_cast_changes_apply_to_the_next_execute_of_the_same_text(conn):
    cur = conn.cursor()
    q = "select id, amt from t where id = 1"
    steps = [  # (change, expected row)
        (lambda: None, (1, 1.5)),
        (lambda: cur.addtypecast("id", str), ("1", 1.5)),
        (lambda: cur.cleartypecast(), (1, 1.5)),
        (lambda: cur.addtypecast("id", float), (1.0, 1.5)),
        (lambda: (cur.cleartypecast(), conn.addtypecast("amt", str)), (1, "1.5")),
        (lambda: conn.cleartypecast(), (1, 1.5)),
    ]
    for change, want in steps:
        change()
        got = cur.execute(q).fetchone()
        assert got == want and [type(v) for v in got] == [type(v) for v in want]


# Stored decimal texts that a double still tells apart (up to 17 significant digits).
EXACT_TEXTS = ["123456789012.3456", "-98765432109.8765", "0.0001", "1.15", "2.675", "-0.5", "0", "42",
               "900719925474.0991", "1234567890123.5"]


@pytest.mark.parametrize("column,cast", [("amt NUMERIC(18,4)", "AMT"), ("amt NUMERIC(18,4)", 503),
                                         ("cy CURRENCY", 551), ("cy CURRENCY", "CY")])
def test_str_cast_of_numeric_and_currency_gives_the_stored_decimal_text(tmp_path, column, cast):
    import decimal
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table n (id INTEGER, %s)" % column)
    cur.executemany("insert into n values (?, ?)", list(enumerate(EXACT_TEXTS)))
    name = column.split()[0]
    cur.addtypecast(cast, str)
    got = [v for v, in cur.execute("select %s from n order by id" % name).fetchall()]
    assert all(isinstance(v, str) for v in got)
    assert [decimal.Decimal(v) for v in got] == [decimal.Decimal(t) for t in EXACT_TEXTS]
    assert got[2] == "0.0001" and got[0] == "123456789012.3456" and got[6] == "0"
    cur.cleartypecast()
    assert [v for v, in cur.execute("select %s from n order by id" % name).fetchall()] == [
        float(t) for t in EXACT_TEXTS]
    c.close()


def int_texts():
    """Decimal texts around the 64-bit bounds and beyond a double's 53 bits, with fractions and
    exponents, and a few random ones (fixed seed)."""
    import random
    texts = ["123456789012345678.9", "-9223372036854775809", "1234567890123456789e0", "1e-400", "-1e-400",
             "12.5", "-12.5", "9223372036854775807.4", "9223372036854775808", "-9223372036854775808",
             "-9223372036854775808.5", "-9.2233720368547758e18", "92233720368547758.07e2", "0.9", "1e18",
             "123456789012345678900000000000000000001e-20", "0.000000000000000000000000000000000000001e39"]
    rnd = random.Random(122)
    for _ in range(300):
        digits = "".join(rnd.choice("0123456789") for _ in range(rnd.randint(1, 24)))
        point = rnd.randint(0, len(digits))
        text = (rnd.choice(["", "-", "+"]) + digits[:point] + "." + digits[point:]).rstrip(".")
        if rnd.random() < 0.4:
            text += "e%d" % rnd.randint(-25, 25)
        texts.append(text)
    return texts


def test_int_cast_of_a_text_reads_its_decimal_value(tmp_path):
    # The value truncated toward zero exactly as Python's int(Decimal(text)), kept to the 64-bit
    # range as SQLite's CAST keeps it, never through a double.
    import decimal
    texts = int_texts()
    c = zibex.connect(f"Database={tmp_path};DBFFormat=FoxPro2")
    cur = c.cursor()
    cur.execute("create table s (id numeric(4), txt char(60))")
    cur.executemany("insert into s values (?, ?)", list(enumerate(texts)))
    cur.addtypecast("TXT", int)
    got = [v for v, in cur.execute("select txt from s order by id").fetchall()]
    with decimal.localcontext() as context:
        context.prec = 100
        want = [max(-2 ** 63, min(2 ** 63 - 1, int(decimal.Decimal(t)))) for t in texts]
    assert [(t, g) for t, g in zip(texts, got) if type(g) is not int] == []
    assert [(t, g, w) for t, g, w in zip(texts, got, want) if g != w] == []
    c.close()


def test_bytes_cast_gives_each_value_its_own_bytes(tmp_path):
    # Texts give their bytes; numbers, logicals, dates and date-times their little-endian image
    # (dates by their day number as date.toordinal() counts, date-times as a double of
    # milliseconds on that count), never bytes of another value the fetch buffer held.
    import datetime
    import struct
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    cur = c.cursor()
    cur.execute("create table t (n int, s varchar(20), m int, f double, l logical, d date, y currency, "
                "ts datetime)")
    rows = [(0x01020304, "ABCDEFGH", 0x0A0B0C0D, 1.5, True, datetime.date(2024, 1, 2), 3.25,
             datetime.datetime(2024, 1, 2, 3, 4, 5)),
            (-1, "zz", 7, -2.0, False, datetime.date(1, 1, 1), 0.0, datetime.datetime(2000, 1, 1))]
    cur.executemany("insert into t values (?, ?, ?, ?, ?, ?, ?, ?)", rows)

    def image(n, s, m, f, l, d, y, ts):
        ms = ts.toordinal() * 86400000 + ((ts.hour * 60 + ts.minute) * 60 + ts.second) * 1000
        return (struct.pack("<i", n), s.encode(), struct.pack("<i", m), struct.pack("<d", f), struct.pack("<h", l),
                struct.pack("<i", d.toordinal()), struct.pack("<d", y), struct.pack("<d", ms))

    cur.addtypecast({name: bytes for name in ("n", "s", "m", "f", "l", "d", "y", "ts")})
    assert cur.execute("select * from t order by m desc").fetchall() == [image(*row) for row in rows]
    c.close()


# Casts to bytes and to str of values that no DBF field types: a computed text or blob, a
# parameter, and the columns of an attached database (TEXT, no type, BLOB). Each gives exactly the
# value's own bytes, or the text its bytes are, as Python's sqlite3 reads the value; a GUID's bytes
# are its 16.
def test_bytes_and_str_casts_give_the_value_itself(tmp_path):
    import sqlite3
    import uuid
    guid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"
    with sqlite3.connect(str(tmp_path / "x.db")) as ref:
        ref.execute("create table a (t TEXT, n, b BLOB, g GUID)")
        ref.execute("insert into a values ('abc', 'x' || char(0) || 'y', x'61626380', ?)", (guid,))
    ref.close()
    c = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    c.cursor().execute(f"attach '{tmp_path / 'x.db'}' as x")
    cases = [("select 'abc'", (), bytes, b"abc"), ("select ?", ("abcdef",), bytes, b"abcdef"),
             ("select t || '' from x.a", (), bytes, b"abc"), ("select t from x.a", (), bytes, b"abc"),
             ("select n from x.a", (), bytes, b"x\x00y"), ("select b from x.a", (), bytes, b"abc\x80"),
             ("select x'616263'", (), str, "abc"), ("select substr(b, 1, 3) from x.a", (), str, "abc"),
             ("select g from x.a", (), bytes, uuid.UUID(guid).bytes)]
    for sql, params, target, want in cases:
        code = c.cursor().execute(sql, params).description[0][1]
        cur = c.cursor()
        cur.addtypecast({code: target})
        assert cur.execute(sql, params).fetchall() == [(want,)], sql
    # A str cast of bytes that are no UTF-8 raises, as a DBF blob field's does.
    cur = c.cursor()
    cur.addtypecast({604: str})
    with pytest.raises(zibex.DataError, match="cannot be decoded"):
        cur.execute("select b from x.a").fetchall()
    c.close()


def test_type_code_equals_its_type_object(conn):
    cur = conn.cursor()
    cur.execute("select id, name, amt from t")
    codes = [d[1] for d in cur.description]
    assert codes[1] == zibex.STRING and zibex.STRING == codes[1] and codes[1] in zibex.STRING
    assert codes[0] == zibex.NUMBER and codes[0] != zibex.STRING
    assert zibex.STRING == "Char" and zibex.STRING != zibex.NUMBER and zibex.STRING == zibex.STRING
    assert (zibex.STRING == 5.0) is False
    with pytest.raises(TypeError, match="unhashable"):
        hash(zibex.STRING)


@pytest.mark.parametrize("args,kwargs", [
    ((), {}), (("",), {}), (("Database=",), {}), (("Database=  ",), {}), (("DBFFormat=VisualFoxPro",), {}),
    ((), {"DBFFormat": "VisualFoxPro"}),
])
def test_database_is_required(args, kwargs):
    with pytest.raises(zibex.ProgrammingError, match="^Database is required$"):
        zibex.connect(*args, **kwargs)


def test_connect_documents_every_parameter(tmp_path):
    doc = zibex.connect.__doc__
    for name in ["Database", "DBFFormat", "CodePage", "UseFileCodepage", "ConnectMode", "IndexOnReading",
                 "IdentifierCase", "IgnoreDataErrors", "IgnoreMetadataErrors", "IgnoreBrokenTables",
                 "IgnoreIndexErrors", "AllFieldsAsNullable", "Autocommit", "TimeKind", "DisablePooling", "PoolId"]:
        assert "\n    " + name + " " in doc.replace("\r\n", "\n"), name
    assert "WindowsANSILatin1" in doc and "VisualFoxPro" in doc and "[Shared]" in doc
    with pytest.raises(zibex.OperationalError,
                       match=r"'1252' is not a valid CodePage value; valid: Default, .*WindowsANSILatin1, "):
        zibex.connect(f"Database={tmp_path};CodePage=1252")
    with pytest.raises(zibex.OperationalError, match=r"valid: Shared, Exclusive, Unsafe$"):
        zibex.connect(f"Database={tmp_path};ConnectMode=Exclusiv")


# ---- lastrowid and rowcount ------------------------------------------------------------------

def raising_sets():
    """executemany's parameter sets: one, then the generator fails."""
    yield (7, 7)
    raise ValueError("no more sets")


# (cursor, statement[, parameters: a set for execute, a maker of executemany's sets]) in order;
# rowcount and lastrowid after each as Python's sqlite3 gives them. lastrowid is the cursor's own,
# moved only by its statements that change rows and succeed; a statement that fails counts -1.
LAST_ROW_STEPS = [
    ("a", "insert into t (id, n) values (1, 1), (2, 2), (3, 3)"),
    ("b", "insert into t (id, n) values (4, 4)"),
    ("a", "update t set n = 0 where id = 1"),
    ("b", "select id from t where id = 4"),
    ("a", "pragma user_version = 3"),
    ("a", "insert into t (id, n) values (5, 1000)"),
    ("a", "insert into t (id, n) values (5, 5), (6, 1000)"),
    ("b", "insert into t (id, n) select id + 10, 1000 from t"),
    ("a", "delete from t where id = 2"),
    ("a", "insert into t (id, n) values (?, ?)", (7,)),
    ("a", "delete from t where id = 3"),
    ("a", "insert into t (id, n) values (?, ?)", raising_sets),
]


def test_lastrowid_and_rowcount_follow_python_sqlite3(tmp_path):
    import sqlite3
    ours = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro")
    theirs = sqlite3.connect(":memory:", isolation_level=None)
    ours.cursor().execute("create table t (id integer, n numeric(3, 0))")
    theirs.execute("create table t (id integer, n integer check (n between -999 and 999))")
    cursors = {"a": (ours.cursor(), theirs.cursor()), "b": (ours.cursor(), theirs.cursor())}
    for name, statement, *params in LAST_ROW_STEPS:
        cur, other = cursors[name]
        outcomes = []
        for c in (cur, other):
            try:
                if params and callable(params[0]):
                    c.executemany(statement, params[0]())
                else:
                    c.execute(statement, *params)
                outcomes.append("ok")
            except (zibex.Error, sqlite3.Error, ValueError):
                outcomes.append("failed")
        assert outcomes[0] == outcomes[1], statement
        assert cur.lastrowid == other.lastrowid, statement
        if not statement.startswith("select"):  # a query's rowcount is its number of rows here
            assert cur.rowcount == other.rowcount, statement
        for n, (c, o) in cursors.items():
            assert (c.lastrowid or 0) == (o.lastrowid or 0), (statement, n)
    ours.close()


# (statement, values): numbered marks count and bind as SQLite numbers them, as in Python's
# sqlite3 ("?1, ?1" is one parameter; "?3" alone takes three values).
NUMBERED_MARKS = [
    ("select ?1, ?1", (5,)),
    ("select ?1, ?1", (5, 6)),
    ("select ?2, ?1", (1, 2)),
    ("select ?, ?1", (1,)),
    ("select ?1, ?", (1, 2)),
    ("select ?2, ?, ?1", (1, 2, 3)),
    ("select ?3", (1, 2, 3)),
    ("select ?3", (1,)),
    ("select :a, ?1", (1,)),
    ("select :b, :a, ?2", (1, 2)),
    ("select :a, ?, :a, ?", (1, 2, 3)),
    ("select id from t where id = ?1 or id + 1 = ?1 order by id", (2,)),
]


def sqlite3_beside():
    """Python's sqlite3 with the tables t and u of `conn` and their rows."""
    import sqlite3
    lite = sqlite3.connect(":memory:", isolation_level=None)
    lite.execute("create table t (id INTEGER, amt NUMERIC(10,2), name CHAR(8))")
    lite.executemany("insert into t values (?, ?, ?)", [(1, 1.5, "a"), (2, 2.5, "b"), (3, 3.5, None)])
    lite.execute("create table u (id INTEGER, tag CHAR(4))")
    lite.executemany("insert into u values (?, ?)", [(1, "x"), (3, "z")])
    return lite


def outcome(connection, sql, values):
    """The rows of a statement, or "refused" for a ProgrammingError (of either module)."""
    import sqlite3
    try:
        return connection.cursor().execute(sql, values).fetchall()
    except (zibex.ProgrammingError, sqlite3.ProgrammingError):
        return "refused"


@pytest.mark.parametrize("sql, values", NUMBERED_MARKS)
def test_numbered_marks_bind_as_sqlite_numbers_them(conn, sql, values):
    assert outcome(conn, sql, values) == outcome(sqlite3_beside(), sql, values)


# (statement, values): SQLite's "$name" and "@name" marks bind by name (from a mapping) or by place,
# as in Python's sqlite3, beside ":name".
OTHER_NAMED_MARKS = [
    ("select $x", {"x": 1}),
    ("select @x", {"x": 1}),
    ("select $x, @y, :z", {"x": 1, "y": 2, "z": 3}),
    ("select $x, :x, @x", {"x": 4}),
    ("select $x", (5,)),
    ("select @x, ?2", (5, 6)),
    ("select $x, @y", {"x": 1}),
    ("select name from t where id = $id or amt = @amt order by id", {"id": 1, "amt": 3.5}),
]


@pytest.mark.parametrize("sql, values", OTHER_NAMED_MARKS)
def test_dollar_and_at_marks_bind_as_in_python_sqlite3(conn, sql, values):
    ours = outcome(conn, sql, values)
    assert ours == outcome(sqlite3_beside(), sql, values)
    assert ours != "refused" or sql == "select $x, @y"


def test_update_from_counts_each_row_once(conn):
    """rowcount of an UPDATE ... FROM whose join meets a row several times counts the row once,
    as sqlite3 does; the rows end as sqlite3's do."""
    ours, theirs = conn.cursor(), sqlite3_beside().cursor()
    for statement in ["update t set amt = amt + 1 from u",
                      "update t set name = u.tag from u where u.id = t.id",
                      "update t set amt = 0 from u where u.id > 5",
                      "update t set amt = amt * 2 from u, u as v where t.id <= 2"]:
        ours.execute(statement)
        theirs.execute(statement)
        assert ours.rowcount == theirs.rowcount, statement
        assert ours.execute("select * from t order by id").fetchall() == \
            [tuple(r) for r in theirs.execute("select * from t order by id")], statement
    ours.executemany("update t set amt = ? from u where t.id = ?", [(7, 1), (8, 1), (9, 2)])
    theirs.executemany("update t set amt = ? from u where t.id = ?", [(7, 1), (8, 1), (9, 2)])
    assert ours.rowcount == theirs.rowcount == 3


def test_update_from_counts_rows_of_each_statement_apart(conn):
    """The rows a statement updated count for it alone: after one that updated many rows of a
    table (each met twice by its join), each statement counts the rows it updates again."""
    ours = conn.cursor()
    theirs = sqlite3_beside().cursor()
    rows = [(i, float(i), "r%d" % i) for i in range(1, 401)]
    for cur in (ours, theirs):
        cur.execute("create table many (id INTEGER, amt NUMERIC(10,2), name CHAR(8))")
        cur.executemany("insert into many values (?, ?, ?)", rows)
    for statement, sets in [("update many set amt = amt + 1 from u", None),
                            ("update many set amt = ? from u where many.id <= ?", [(1, 3), (2, 300), (3, 400)]),
                            ("update many set amt = amt + 1 from u", None),
                            ("update many set name = 'x' from u where many.id = ?", [(5,), (5,), (399,)])]:
        for cur in (ours, theirs):
            if sets is None:
                cur.execute(statement)
            else:
                cur.executemany(statement, sets)
        assert ours.rowcount == theirs.rowcount, statement
    assert ours.execute("select * from many order by id").fetchall() == \
        [tuple(r) for r in theirs.execute("select * from many order by id")]


def test_numbered_marks_in_executemany_of_a_table(conn):
    cur = conn.cursor()
    cur.executemany("insert into u (id, tag) values (?1, 'n' || ?1)", [(7,), (8,)])
    assert cur.rowcount == 2
    assert cur.execute("select id, tag from u where id >= ?1 and id <= ?1 + 1 order by id", (7,)).fetchall() == [
        (7, "n7"), (8, "n8")]


def test_text_parameters_with_nul_inside_keep_every_byte(conn):
    """A bound text keeps the bytes after a NUL inside it, in SQLite's own functions and in a table
    (written through the virtual table), as in Python's sqlite3."""
    texts = ["a\x00b", "\x00", "ab\x00", "name 12", "ü\x00€"]
    ours, theirs = conn.cursor(), sqlite3_beside().cursor()
    for text in texts:
        sql = "select ?, length(?), hex(?)"
        assert ours.execute(sql, (text,) * 3).fetchall() == theirs.execute(sql, (text,) * 3).fetchall(), repr(text)
    # Into the CHAR(4) field: each text as the field reads (cut to four bytes, trailing NULs dropped).
    ours.executemany("insert into u values (?, ?)", [(10 + i, t) for i, t in enumerate(texts[:4])])
    assert [r[0] for r in ours.execute("select hex(tag) from u where id >= 10 order by id")] == \
        ["610062", "", "6162", "6E616D65"]
