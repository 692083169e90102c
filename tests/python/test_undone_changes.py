"""Changes that are undone (a rollback, a statement that fails part-way, one parameter set of an
executemany) leave the table as it was: a local index built before answers what a scan answers,
and a failing parameter set is undone whole while the sets before it stay, as in Python's sqlite3."""
import sqlite3

import pytest

import zibex

MODES = ["Exclusive", "Shared", "Unsafe"]
ROWS = [(i, "v%d" % i, i) for i in range(1, 13)]


def connect(folder, mode, extra=""):
    return zibex.connect("Database=%s;DBFFormat=dBaseIV;ConnectMode=%s%s" % (folder, mode, extra))


def make_tables(folder, mode, extra=""):
    c = connect(folder, mode, extra)
    cur = c.cursor()
    for name in ("t", "u"):
        cur.execute("create table %s (ID numeric(4,0), S char(10), N numeric(4,0))" % name)
        cur.executemany("insert into %s values (?, ?, ?)" % name, ROWS)
    return c, cur


# How a change is undone: (name, autocommit, whether the change fails, the change). Each change fails
# or is rolled back, so the table ends as it began.
UNDO_ROADS = [
    ("rollback of an UPDATE", False, False, lambda cur: cur.execute("update t set S = 'x', N = 99 where ID = 3")),
    ("rollback of a DELETE", False, False, lambda cur: cur.execute("delete from t where ID = 3")),
    ("rollback of an INSERT", False, False, lambda cur: cur.execute("insert into t values (13, 'v13', 13)")),
    ("UPDATE failing part-way", True, True,
     lambda cur: cur.execute("update t set S = 'x', N = CASE WHEN ID = 10 THEN 123456 ELSE 99 END")),
    ("UPDATE failing part-way, then rollback", False, True,
     lambda cur: (cur.execute("delete from t where ID = 4"),
                  cur.execute("update t set S = 'x', N = CASE WHEN ID = 10 THEN 123456 ELSE 99 END"))),
    ("one-set executemany failing part-way", True, True,
     lambda cur: cur.executemany("update t set S = 'x', N = CASE WHEN ID = 10 THEN ? ELSE 99 END", [(123456,)])),
    ("INSERT ... SELECT failing part-way", True, True,
     lambda cur: cur.execute("insert into t select ID + 12, 'v' || (ID + 12), CASE WHEN ID = 5 THEN 123456 "
                             "ELSE ID + 12 END from u")),
]
PROBES = ["S = 'v3'", "N = 3", "S = 'v13'", "N >= 3 and N <= 4", "S > 'v2' and S < 'v4'"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("road", UNDO_ROADS, ids=[r[0] for r in UNDO_ROADS])
def test_a_local_index_answers_as_a_scan_after_an_undo(tmp_path, mode, road):
    _, autocommit, fails, change = road
    c, cur = make_tables(tmp_path, mode, ";IndexOnReading=Local")
    c.autocommit = autocommit
    # A unary + keeps a term from the index: the scan's answer.
    scan = lambda term: cur.execute("select ID from t where +%s order by ID" % term.replace(" and ", " and +"))
    indexed = lambda term: cur.execute("select ID from t where %s order by ID" % term)
    before = {term: indexed(term).fetchall() for term in PROBES}  # builds the local indexes
    if fails:
        with pytest.raises(zibex.DataError):
            change(cur)
    else:
        change(cur)
    # The change itself is seen through the indexes (they follow the writes of SQL).
    assert {term: indexed(term).fetchall() for term in PROBES} == {term: scan(term).fetchall() for term in PROBES}
    c.rollback()
    for term in PROBES:
        assert scan(term).fetchall() == before[term], term
        assert indexed(term).fetchall() == before[term], term
    assert cur.execute("select ID, S, N from t order by rowid").fetchall() == ROWS
    c.close()


def reference():
    """Python's sqlite3 with the tables of make_tables: the CHECK refuses what N(4,0) cannot hold."""
    ref = sqlite3.connect(":memory:")
    for name in ("t", "u"):
        ref.execute("create table %s (ID, S, N check (N between -999 and 9999))" % name)
        ref.executemany("insert into %s values (?, ?, ?)" % name, ROWS)
    ref.commit()
    return ref


# Statements and their parameter sets: a set with 123456 fails at row 10, after the rows before it
# (or at the first row it writes).
STATEMENTS = {
    "UPDATE": "update t set S = 'q', N = CASE WHEN ID = 10 THEN ? ELSE 0 END where ID >= ?",
    "INSERT ... SELECT": "insert into t (ID, S, N) select ID + 100, 'n', CASE WHEN ID = 10 THEN ? ELSE ID END "
                         "from u where ID >= ?",
}
SETS = {
    "failing second": [(0, 11), (123456, 2)],
    "failing first": [(123456, 2), (0, 11)],
    "failing between": [(0, 12), (123456, 2), (0, 11)],
    "failing at its first row": [(0, 11), (123456, 10)],
    "one by one": [(0, 11), (123456, 2.0)],  # values of mixed kinds run set by set
}


@pytest.mark.parametrize("autocommit", [True, False], ids=["autocommit", "transaction"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("sets", SETS.values(), ids=SETS.keys())
@pytest.mark.parametrize("sql", STATEMENTS.values(), ids=STATEMENTS.keys())
def test_a_failing_parameter_set_is_undone_whole(tmp_path, sql, sets, mode, autocommit):
    c, cur = make_tables(tmp_path, mode)
    c.autocommit = autocommit
    ref = reference()
    with pytest.raises(sqlite3.IntegrityError):
        ref.executemany(sql, sets)
    with pytest.raises(zibex.DataError):
        cur.executemany(sql, sets)
    c.commit()
    ref.commit()
    for table in ("t", "u"):
        query = "select ID, S, N from %s order by rowid" % table
        assert [(i, s.rstrip(), n) for i, s, n in cur.execute(query)] == ref.execute(query).fetchall(), table
    c.close()
    # The files hold it too.
    c = connect(tmp_path, "Shared")
    assert [(i, s.rstrip(), n) for i, s, n in c.cursor().execute("select ID, S, N from t order by rowid")] == \
        ref.execute("select ID, S, N from t order by rowid").fetchall()
    c.close()
