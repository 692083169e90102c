"""Calls that run the caller's own Python code while they work on a connection or cursor -- a
parameter generator, an argument's __index__, a key's __hash__, a value's __str__, a finaliser the
collector runs while rows are made, another thread meanwhile -- and that code closing or reusing
the connection or cursor. Each scenario runs in a child process: a crash fails its test, not the
run."""

import json
import sqlite3
import subprocess
import sys
import textwrap

import pytest

CLOSED = ["ProgrammingError", "the connection was closed during the call"]
IN_USE = ["ProgrammingError", "the cursor is in use"]
CURSOR_CLOSED = ["InterfaceError", "the cursor already closed"]
CONNECTION_CLOSED = ["InterfaceError", "connection is closed"]

PRELUDE = textwrap.dedent("""
    import array, gc, json, sys, threading
    import zibex

    folder = sys.argv[1]

    def connect():
        return zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)

    def stored():
        return connect().cursor().execute("select count(*) from t").fetchone()[0]

    def outcome(call):
        try:
            call()
        except Exception as e:
            return [type(e).__name__, str(e)]
        return None

    def report(**values):
        print(json.dumps(values))

    setup = connect()
    setup.cursor().execute("create table t (N numeric(5,0), M numeric(5,0))")
    setup.close()
    conn = connect()
    cur = conn.cursor()
""")


def child(tmp_path, body):
    """Runs the prelude and body in a new interpreter; the last JSON line it printed."""
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body), str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, "exit status %d\n%s%s" % (done.returncode, done.stdout, done.stderr)
    return json.loads(done.stdout.strip().splitlines()[-1])


# What the caller's code does to the call's own connection or cursor, and how the call ends: a
# close of the connection fails it and nothing is written; another call on the busy cursor
# (close included) is refused, and the refusal ends the running call too unless caught.
ACTIONS = [
    ("conn.close()", CLOSED, CURSOR_CLOSED),
    ("cur.close()", IN_USE, None),
    ("cur.execute('select 1')", IN_USE, None),
    ("cur.executemany('insert into t values (?, ?)', [(9, 9)])", IN_USE, None),
]


# The parameters (the sets of executemany, the values of execute) come from a generator or from
# a class with only __getitem__, both read to their end before anything runs.
SOURCES = {
    "generator": """
        def parameters():
            yield items[0]
            %s
            yield items[1]
    """,
    "sequence": """
        class Parameters:
            def __getitem__(self, i):
                if i == 1:
                    %s
                return items[i]
        parameters = Parameters
    """,
}


@pytest.mark.parametrize("action, error, after", ACTIONS)
@pytest.mark.parametrize("source", sorted(SOURCES))
@pytest.mark.parametrize("many", [True, False], ids=["executemany", "execute"])
def test_parameter_code_closes_or_reuses_its_call(tmp_path, action, error, after, source, many):
    result = child(tmp_path, """
        items = [(1, 1), (2, 2)] if %(many)s else [1, 2]
        %(source)s
        run = cur.executemany if %(many)s else cur.execute
        error = outcome(lambda: run("insert into t values (?, ?)", parameters()))
        report(error=error, stored=stored(), after=outcome(lambda: cur.execute("select 1")))
    """ % {"many": many, "source": textwrap.indent(textwrap.dedent(SOURCES[source]) % action, " " * 8).strip()})
    assert result == {"error": error, "stored": 0, "after": after}


def test_a_caught_refusal_leaves_the_running_call_whole(tmp_path):
    # The inner statement is refused and the outer one stores every row of the generator, as
    # Python's sqlite3 does (its refusal is ProgrammingError too).
    result = child(tmp_path, """
        refusals = []
        def parameters():
            yield (1, 1)
            refusals.append(outcome(lambda: cur.execute("delete from t")))
            yield (2, 2)
        error = outcome(lambda: cur.executemany("insert into t values (?, ?)", parameters()))
        report(error=error, refusals=refusals, stored=stored())
    """)
    assert result == {"error": None, "refusals": [IN_USE], "stored": 2}

    lite = sqlite3.connect(":memory:", isolation_level=None)
    lite.execute("create table t (n, m)")
    cursor = lite.cursor()
    refusals = []

    def parameters():
        yield (1, 1)
        try:
            cursor.execute("delete from t")
        except sqlite3.ProgrammingError as e:
            refusals.append(e)
        yield (2, 2)

    cursor.executemany("insert into t values (?, ?)", parameters())
    assert len(refusals) == 1
    assert lite.execute("select count(*) from t").fetchone() == (2,)


@pytest.mark.parametrize("action, error, other", [
    ("conn.close()", CLOSED, None),
    ("cur.execute('select 1')", None, IN_USE),
    ("cur.close()", None, IN_USE),
])
def test_another_thread_while_a_generator_runs(tmp_path, action, error, other):
    # The generator waits, without the interpreter lock, for the other thread to act on the
    # connection or cursor the call works on.
    result = child(tmp_path, """
        started, acted = threading.Event(), threading.Event()
        def parameters():
            yield (1, 1)
            started.set()
            acted.wait(60)
            yield (2, 2)
        others = []
        def act():
            started.wait(60)
            others.append(outcome(lambda: %s))
            acted.set()
        thread = threading.Thread(target=act)
        thread.start()
        error = outcome(lambda: cur.executemany("insert into t values (?, ?)", parameters()))
        thread.join()
        report(error=error, other=others[0], stored=stored())
    """ % action)
    assert result == {"error": error, "other": other, "stored": 0 if error else 2}


def test_a_statement_waiting_for_a_table_lets_other_threads_run(tmp_path):
    # Another connection of the process holds the table exclusively. A statement waits for it (half a
    # second at most), letting go of the interpreter lock meanwhile: another thread closes the holder,
    # and the statement goes on. The thread then uses the waiting connection too, which waits for the
    # statement. Threads switch only where one lets go of the lock itself.
    result = child(tmp_path, """
        cur.execute("insert into t values (1, 1)")
        holder = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % folder)
        holder.cursor().execute("select count(*) from t").fetchall()
        started = threading.Event()
        beside = []
        def act():
            started.wait(60)
            holder.close()
            beside.append(conn.cursor().execute("select count(*) from t").fetchall())
        thread = threading.Thread(target=act)
        thread.start()
        sys.setswitchinterval(1000)
        started.set()
        error = outcome(lambda: cur.execute("select count(*) from t"))
        sys.setswitchinterval(0.005)
        thread.join(60)
        report(error=error, rows=cur.fetchall() if error is None else None, beside=beside)
    """)
    assert result == {"error": None, "rows": [[1]], "beside": [[[1]]]}


def test_a_statement_on_a_shared_cache_keeps_the_interpreter_lock_while_it_waits(tmp_path):
    # A statement that reads a database attached for a shared cache holds the cache's mutex while it
    # runs, which a statement of another connection on that cache waits for: the wait keeps the
    # interpreter lock (and fails after its half second, the holder being left alone meanwhile)
    # rather than letting another thread's statement stop on the cache's mutex with it.
    import sqlite3
    lite = sqlite3.connect(str(tmp_path / "x.db"))
    lite.execute("create table s (v)")
    lite.execute("insert into s values (1)")
    lite.commit()
    lite.close()
    result = child(tmp_path, """
        cur.execute("insert into t values (1, 1)")
        uri = "file:%s/x.db?cache=shared" % folder
        cur.execute("attach ? as x", (uri,))
        other = connect()
        other.cursor().execute("attach ? as x", (uri,))
        holder = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % folder)
        holder.cursor().execute("select count(*) from t").fetchall()
        started = threading.Event()
        beside = []
        def act():
            started.wait(60)
            beside.append(other.cursor().execute("select count(*) from x.s").fetchall())
            holder.close()
        thread = threading.Thread(target=act)
        thread.start()
        sys.setswitchinterval(1000)
        started.set()
        error = outcome(lambda: cur.execute("select count(*) from t, x.s"))
        sys.setswitchinterval(0.005)
        thread.join(60)
        report(error=error[0] if error else None, sharing="being used by another process" in str(error),
               beside=beside, after=cur.execute("select count(*) from t, x.s").fetchall())
    """)
    assert result == {"error": "OperationalError", "sharing": True, "beside": [[[1]]], "after": [[1]]}


# Calls that make Python objects, and so may run the collector and the finalisers of other
# objects in the middle: a callback of the collector stands for such a finaliser.
# Each call with what it returns: the rows, one row, or the cursor.
CALLS = [("cur.fetchall()", "rows"), ("cur.fetchmany(5)", "rows"), ("cur.fetchone()", "row"), ("next(cur)", "row"),
         ("cur.execute('select M, N from t')", "cursor")]


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="the collector runs between bytecodes, not in a call")
@pytest.mark.parametrize("call, returns", CALLS)
@pytest.mark.parametrize("action, inner, error", [
    ("conn.close()", None, CLOSED),
    ("cur.close()", IN_USE, None),
    ("cur.execute('select 1')", IN_USE, None),
    ("setattr(cur, 'rowtype', tuple)", IN_USE, None),
])
def test_a_finaliser_during_a_call(tmp_path, call, returns, action, inner, error):
    result = child(tmp_path, """
        conn.cursor().executemany("insert into t values (?, ?)", [(i, i) for i in range(40)])
        cur.rowtype = list
        if %(returns)r != "cursor":
            cur.execute("select N, M from t")
        inside, fired = False, []
        def collecting(phase, info):
            if phase == "start" and inside and not fired:
                fired.append(outcome(lambda: %(action)s))
        gc.callbacks.append(collecting)
        gc.collect()
        gc.set_threshold(1)
        got = []
        inside = True
        error = outcome(lambda: got.append(%(call)s))
        inside = False
        gc.set_threshold(700)
        rows = {"rows": lambda: got[0], "row": lambda: got, "cursor": lambda: cur.fetchall()}[%(returns)r]() if got else []
        report(fired=fired, error=error, kinds=sorted({type(row).__name__ for row in rows}))
    """ % {"call": call, "returns": returns, "action": action})
    # The close waits for the call, which then fails; any other use of the cursor is refused
    # and the call returns its rows unchanged.
    assert result["fired"] == [inner]
    assert result["error"] == error
    assert result["kinds"] == ([] if error else ["list"])


@pytest.mark.parametrize("call", ["cur.fetchmany(Index())", "cur.scroll(Index(), 'absolute')"])
@pytest.mark.parametrize("action, error", [("conn.close()", CLOSED), ("cur.close()", IN_USE),
                                           ("cur.execute('select 7')", IN_USE)])
def test_an_argument_index_closes_or_reruns_its_cursor(tmp_path, call, action, error):
    # The argument's __index__ runs with the cursor busy: a statement it runs is refused, and the
    # call never works on another result; the cursor keeps its own.
    result = child(tmp_path, """
        conn.cursor().executemany("insert into t values (?, ?)", [(1, 1), (2, 2)])
        cur.execute("select N from t order by N")
        class Index:
            def __index__(self):
                %s
                return 1
        error = outcome(lambda: %s)
        rows = []
        if (error or [None, None])[1] != "the connection was closed during the call":
            rows = [list(cur.fetchone() or [])]
        report(error=error, rows=rows)
    """ % (action, call))
    assert result == {"error": error, "rows": [] if error == CLOSED else [[1]]}


def test_an_array_parameter_closes_the_connection(tmp_path):
    result = child(tmp_path, """
        class Values(array.array):
            def tolist(self):
                conn.close()
                return array.array.tolist(self)
        error = outcome(lambda: cur.execute("insert into t values (?, ?)", Values("i", [1, 2])))
        report(error=error, stored=stored())
    """)
    assert result == {"error": CLOSED, "stored": 0}


def test_a_value_is_classified_without_running_its_code(tmp_path):
    # A value of no known kind is refused by its type alone: the attribute hook of a module
    # object, which would close the connection under the binding, never runs.
    result = child(tmp_path, """
        import types
        asked = []
        def hook(name):
            asked.append(name)
            conn.close()
            raise AttributeError(name)
        value = types.ModuleType("value")
        value.__getattr__ = hook
        error = outcome(lambda: cur.execute("select ? + ?", (value, 2)))
        report(error=error, asked=asked, after=outcome(lambda: cur.execute("select 1")))
    """)
    assert result == {"error": ["ProgrammingError", "parameter 1: type 'module' is not supported"], "asked": [],
                      "after": None}


@pytest.mark.parametrize("owner", ["conn", "cur"])
def test_a_type_cast_dict_runs_no_code_of_its_keys(tmp_path, owner):
    # The dict's pairs are read as it holds them: no key is looked up, so a key's __hash__ (which
    # here would close the caller and raise what a lookup used to swallow) never runs, and the
    # rule applies.
    result = child(tmp_path, """
        conn.cursor().execute("insert into t values (7, 8)")
        armed, hashed = [False], []
        class Name(str):
            def __hash__(self):
                if armed[0]:
                    hashed.append(1)
                    conn.close()
                    raise KeyError("from the key")
                return str.__hash__(self)
        casts = {Name("N"): str}
        armed[0] = True
        error = outcome(lambda: %(owner)s.addtypecast(casts))
        rows = []
        read = outcome(lambda: rows.extend(list(r) for r in cur.execute("select N, M from t").fetchall()))
        report(error=error, hashed=hashed, read=read, rows=rows)
    """ % {"owner": owner})
    assert result == {"error": None, "hashed": [], "read": None, "rows": [["7", 8]]}


def test_a_connect_value_str_closes_the_connection(tmp_path):
    result = child(tmp_path, """
        class Connection(zibex.connection):
            def __init__(self):
                me = self
                class Folder:
                    def __str__(self):
                        me.close()
                        return folder
                super().__init__(Database=Folder())
        report(error=outcome(Connection))
    """)
    assert result == {"error": CONNECTION_CLOSED}


# A mapping key whose __eq__ (run by the lookup of a placeholder's name of the same hash) drops the
# last reference to a value the call read before: a text of 1 MiB, whose memory goes back to the
# system when it is freed. The call keeps each value it read until it ends, as Python's sqlite3
# binds each at once: the text is stored whole.
FREEING_KEY = """
    class Key(str):
        def __hash__(self):
            return hash("b")
        def __eq__(self, other):
            if other == "b" and rows:
                rows[0]["a" if isinstance(rows[0], dict) else 0] = "small"
            return str.__eq__(self, other)
    big = "x" * (1 << 20)
"""


@pytest.mark.parametrize("many", [False, True], ids=["execute", "executemany"])
def test_a_key_eq_frees_a_value_already_read(tmp_path, many):
    # execute: the value of :a in the same mapping; executemany: a value of the set before.
    sets = "[{'a': big, Key('b'): 1}]" if not many else "[[big, 1], {'a': 'y', Key('b'): 2}]"
    result = child(tmp_path, FREEING_KEY + """
    conn.cursor().execute("create table m (A memo, B numeric(5))")
    rows = %s
    del big
    if %r:
        cur.executemany("insert into m values (:a, :b)", rows)
    else:
        cur.execute("insert into m values (:a, :b)", rows[0])
    rows.clear()
    report(stored=[list(r) for r in cur.execute("select length(A), B from m order by B").fetchall()])
    """ % (sets, many))

    lite = sqlite3.connect(":memory:")
    lite.execute("create table m (a, b)")
    scope = {"rows": None}
    exec(textwrap.dedent(FREEING_KEY), scope)
    scope["rows"] = rows = eval(sets, scope)
    del scope["big"]
    if many:
        lite.executemany("insert into m values (:a, :b)", rows)
    else:
        lite.execute("insert into m values (:a, :b)", rows[0])
    rows.clear()
    expected = [list(r) for r in lite.execute("select length(a), b from m order by b")]
    assert result == {"stored": expected}
    assert expected[0] == [1 << 20, 1]


@pytest.mark.parametrize("end, error", [
    ("pass", None),
    ("raise KeyError('from the generator')", ["KeyError", "'from the generator'"]),
    ("conn.close()", CLOSED),
])
def test_executemany_reads_a_generator_a_batch_at_a_time(tmp_path, end, error):
    # The 10,000 sets of the first batch are written before the generator is read further (another
    # connection counts them); what the generator does then ends the call after that batch.
    result = child(tmp_path, """
        seen = []
        def parameters():
            for i in range(15000):
                if i == 10000:
                    seen.append(stored())
                    %s
                yield (i, i)
        error = outcome(lambda: cur.executemany("insert into t values (?, ?)", parameters()))
        report(error=error, seen=seen, stored=stored())
    """ % end)
    assert result == {"error": error, "seen": [10000], "stored": 15000 if error is None else 10000}
