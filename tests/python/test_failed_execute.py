"""A cursor part-way through a result whose next execute or executemany fails, on every road a
call can fail by: the failed call leaves no result, so a fetch is refused and nothing reads the
rows the failure let go of. The scenarios run in a child process (they also run under the
sanitizers, against the sanitizer tree's module): a crash fails the test, not the run."""

import json
import sqlite3
import subprocess
import sys
import textwrap

import zibex

PRELUDE = textwrap.dedent("""
    import json, sqlite3, sys
    import zibex

    folder = sys.argv[1]
    side = sqlite3.connect(folder + "/side.db")
    side.execute("create table s (k integer unique)")
    side.execute("insert into s values (1)")
    side.commit()
    side.close()

    conn = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
    cur, other = conn.cursor(), conn.cursor()
    cur.execute("create table t (N numeric(5,0))")
    cur.executemany("insert into t values (?)", [(i,) for i in range(300)])
    cur.execute("attach ? as side", (folder + "/side.db",))

    def outcome(call):
        try:
            value = call()
        except StopIteration:
            return "StopIteration"
        except Exception as e:
            return type(e).__name__
        return [list(row) for row in value] if isinstance(value, list) else value

    def run(road):
        # A result open and part-read, then the road; what the cursor gives afterwards.
        cur.execute("select n from t order by n")
        cur.fetchone()
        try:
            exec(road, {"cur": cur, "other": other, "conn": conn})
            error = None
        except Exception as e:
            error = type(e).__name__
        after = [outcome(f) for f in (cur.fetchone, lambda: cur.fetchmany(3), cur.fetchall, lambda: next(cur),
                                      lambda: cur.scroll(0, "absolute") and cur.fetchone())]
        return {"error": error, "after": after, "rowcount": cur.rowcount, "description": cur.description is not None}

    for road in json.loads(sys.argv[2]):
        # Each road's line as it ends: a crash shows the road it was in.
        print(json.dumps([road, run(road)]), flush=True)
        cur.setinputsizes()
    print(json.dumps(["end", cur.execute("select count(*), sum(n) from t").fetchall()
                      + cur.execute("select count(*) from side.s").fetchall()]))
""")

# The roads, each a statement of code with `cur` (the cursor with the result), `other` (another
# cursor of the connection) and `conn`, that raises the error named.
EXECUTE_ROADS = {
    # The statement does not prepare.
    "cur.execute('select * from nosuch')": "OperationalError",
    "cur.execute('select nosuch from t')": "OperationalError",
    "cur.execute('select nosuchfunction(n) from t')": "OperationalError",
    "cur.execute('select * from side.nosuch')": "OperationalError",
    "cur.execute('select nosuch from side.s')": "OperationalError",
    "cur.execute('select 1; select 2')": "ProgrammingError",
    "cur.execute('selec n from t')": "OperationalError",
    "cur.execute('detach database main')": "OperationalError",
    # A statement of the DBF engine that fails.
    "cur.execute('drop table nosuch')": "OperationalError",
    "cur.execute('create table t (N numeric(5,0))')": "OperationalError",
    # The parameters do not fit the statement (its text the open result's too, whose prepared
    # statement is kept).
    "cur.execute('select n from t order by n', (1,))": "ProgrammingError",
    "cur.execute('select n from t where n > ?', (1, 2))": "ProgrammingError",
    "cur.execute('select n from t where n > ?')": "ProgrammingError",
    "cur.execute('select n from t where n > ?', {'a': 1})": "ProgrammingError",
    "cur.execute('select n from t where n > :a', {'b': 1})": "ProgrammingError",
    "cur.execute('select n from t where n > ?', (object(),))": "ProgrammingError",
    "cur.execute('select n from t where n > ?', ('\\ud800',))": "OperationalError",
    "cur.setinputsizes(int, int); cur.execute('select n from t where n > ?', (1,))": "OperationalError",
    "cur.setinputsizes(int); cur.execute('select n from t where n > ?', ('x',))": "DataError",
    # The statement fails while it runs.
    "cur.execute('select json(\\'x\\') from t')": "OperationalError",
    "cur.execute('insert into side.s values (1)')": "IntegrityError",
    "cur.execute('insert into t values (?)', (123456,))": "DataError",
    "cur.execute('insert into t select k * 100000 from side.s')": "DataError",
    # The statement the failure let go of serves another cursor, which runs it.
    "try:\n    cur.execute('select * from nosuch')\nfinally:\n    other.execute('select n from t order by n').fetchall()":
        "OperationalError",
}

EXECUTEMANY_ROADS = {
    "cur.executemany('insert into nosuch values (?)', [(1,)])": "OperationalError",
    "cur.executemany('insert into side.nosuch values (?)', [(1,)])": "OperationalError",
    "cur.executemany('insert into t values (?); select 1', [(1,)])": "ProgrammingError",
    "cur.executemany('insert int t values (?)', [(1,)])": "OperationalError",
    "cur.executemany('drop table nosuch', [()])": "OperationalError",
    "cur.executemany('select n from t order by n', [(1,)])": "ProgrammingError",
    # A query is refused (as Python's sqlite3 refuses it), with parameter sets or none.
    "cur.executemany('select n from t where n > ?', [(1,)])": "ProgrammingError",
    "cur.executemany('select n from t where n > ?', [])": "ProgrammingError",
    "cur.executemany('select n from t order by n', [])": "ProgrammingError",
    "cur.executemany('delete from t where n = ?', [(1000,), (1, 2)])": "ProgrammingError",
    "cur.executemany('delete from t where n = ?', 5)": "ProgrammingError",
    "cur.executemany('delete from t where n = ?', (s or 1 / 0 for s in [(1000,), ()]))": "ZeroDivisionError",
    "cur.executemany('delete from t where n = ?', [(object(),)])": "ProgrammingError",
    "cur.executemany('insert into t values (?)', [(123456,)])": "DataError",
    "cur.executemany('insert into side.s values (?)', [(1,)])": "IntegrityError",
}

REFUSED = ["ProgrammingError"] * 5


def child(tmp_path, roads):
    done = subprocess.run([sys.executable, "-c", PRELUDE, str(tmp_path), json.dumps(roads)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, "exit status %d\n%s%s" % (done.returncode, done.stdout, done.stderr)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    return dict(lines[:-1]), lines[-1]


def test_a_failed_execute_leaves_no_result_to_fetch(tmp_path):
    roads = dict(EXECUTE_ROADS, **EXECUTEMANY_ROADS)
    results, end = child(tmp_path, list(roads))
    assert results == {road: {"error": error, "after": REFUSED, "rowcount": -1, "description": False}
                       for road, error in roads.items()}
    # Nothing of a failed statement stays written, and the cursor runs its next statement.
    assert end == ["end", [[300, sum(range(300))], [1]]]

    # Python's sqlite3 keeps no result of a failed execute either: nothing to fetch.
    lite = sqlite3.connect(":memory:")
    cursor = lite.execute("select 1 union select 2")
    cursor.fetchone()
    try:
        cursor.execute("select * from nosuch")
    except sqlite3.OperationalError:
        pass
    assert cursor.fetchall() == [] and cursor.description is None and cursor.rowcount == -1


def test_executemany_refuses_what_pythons_sqlite3_refuses(tmp_path):
    # A statement that gives rows (a query, a reporting PRAGMA) cannot run once per set; a write
    # runs, INSERT ... RETURNING too.
    statements = ["select 1 where ? = 1", "with a as (select ? as v) select v from a", "pragma table_info(t)",
                  "insert into t values (?)", "insert into t values (?) returning n", "delete from t where n = ?"]
    lite = sqlite3.connect(":memory:")
    lite.execute("create table t (n)")
    conn = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = conn.cursor()
    cur.execute("create table t (N numeric(5,0))")

    def outcome(run, sql):
        try:
            run(sql, [] if sql.startswith("pragma") else [(1,), (2,)])
            return None
        except Exception as e:
            return type(e).__name__, str(e)

    for sql in statements:
        assert outcome(cur.executemany, sql) == outcome(lite.executemany, sql), sql
    assert cur.execute("select count(*) from t").fetchall() == [(0,)]
    conn.close()
