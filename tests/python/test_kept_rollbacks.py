"""Rollbacks that a close could not write yet, kept for the process and tried again at each later connect()
and close() and at the interpreter's exit, and the transactions of connections still open at that exit: the
exit's tries come after every atexit handler and last a few seconds in all, in the main interpreter, the
only one that imports the module. Each scenario runs in its own interpreter beside another program that holds the tables; the tries of the
kept rollbacks are counted by the module's private hook _kept_rollbacks() (connections kept, those being
tried now, tries so far)."""

import json
import shutil
import subprocess
import sys
import time
import textwrap

import dbfread
import pytest

import zibex

PRELUDE = textwrap.dedent("""
    import gc, json, subprocess, sys, threading, time
    import zibex

    folder, mode, results = sys.argv[1], sys.argv[2], sys.argv[3]

    def connect():
        return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))

    def kept():
        return zibex._kept_rollbacks()

    def hold(*tables, until=None):
        # Another program holds the tables until release(): at once, or a while after it is asked; or,
        # past the end of this script, until the file `until` is made.
        code = ("import os, sys, time, zibex\\n"
                "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive')\\n"
                "for t in sys.argv[2:]:\\n"
                "    c.cursor().execute('select count(*) from ' + t).fetchall()\\n"
                "print('held', flush=True)\\n"
                "if sys.argv[1]:\\n"
                "    while not os.path.exists(sys.argv[1]):\\n"
                "        time.sleep(0.05)\\n"
                "else:\\n"
                "    time.sleep(float(sys.stdin.readline().strip() or 0))\\n") % folder
        holder = subprocess.Popen([sys.executable, "-c", code, until or ""] + list(tables or ["t"]),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL if until else None, text=True)
        assert holder.stdout.readline().strip() == "held"
        return holder

    def release(holder, after=0):
        holder.stdin.write("%s\\n" % after)
        holder.stdin.close()
        if not after:
            holder.wait(60)

    def rows(table="t"):
        c = connect()
        try:
            return sorted(r[0] for r in c.cursor().execute("select N from " + table).fetchall())
        finally:
            c.close()

    def report(**values):
        with open(results, "w") as f:
            json.dump(values, f)

    for table in ("t", "u", "v", "w"):
        setup = connect()
        setup.cursor().execute("create table %s (N numeric(5))" % table)
        setup.cursor().executemany("insert into %s values (?)" % table, [(i,) for i in range(1, 6)])
        setup.close()

    def change(c, *tables):
        c.autocommit = False
        for table in tables or ["t"]:
            c.cursor().execute("update %s set N = N + 100" % table)
            c.cursor().execute("insert into %s values (6)" % table)

    def keep_one(*tables):
        # A function that raised before its commit while another program holds the tables: the collector
        # frees its connection, whose rollback is kept.
        c = connect()
        change(c, *tables)
        holder = hold(*tables)
        del c
        gc.collect()
        assert kept()[0] == 1
        return holder
""")

ORIGINAL = [1, 2, 3, 4, 5]
STAY = "uncommitted changes stay"


def run(tmp_path, body, mode="Shared", before=""):
    """Runs `before` (ahead of the module's import), the prelude and body in a new interpreter on the folder
    tmp_path/db: its exit status, stderr and what it reported (None where it reported nothing)."""
    folder = tmp_path / "db"
    folder.mkdir(exist_ok=True)
    results = tmp_path / "results.json"
    script = textwrap.dedent(before) + PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script, str(folder), mode, str(results)],
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr, json.loads(results.read_text()) if results.exists() else None


def stored(tmp_path, table="t"):
    """The values of field N as dbfread, an independent reader, finds them."""
    (path,) = (tmp_path / "db").glob("[%s%s].[dD][bB][fF]" % (table, table.upper()))
    return sorted(r["N"] for r in dbfread.DBF(str(path), load=True).records)


# Four threads on the roads that try the kept rollback while another program holds its table, each
# thread's calls beside those of the others; the table is let go after a few tries (the last road: a
# moment after the script ends, its daemon threads still at it). Before, two threads tried (and freed)
# the same kept connection at once: a crash, or the changes left in the table.
THREAD_ROADS = {
    "close": """
        spare = [[connect() for _ in range(10)] for _ in range(4)]
        holder = keep_one()
        def road(mine):
            while kept()[0]:
                (mine.pop() if mine else connect()).close()
        threads = [threading.Thread(target=road, args=(mine,), daemon=True) for mine in spare]
    """,
    "connect": """
        holder = keep_one()
        def road():
            while kept()[0]:
                connect()
        threads = [threading.Thread(target=road, daemon=True) for _ in range(4)]
    """,
    "pooled connect and close": """
        zibex.connection_pool.enabled = True
        holder = keep_one()
        def road():
            while kept()[0]:
                connect().close()
        threads = [threading.Thread(target=road, daemon=True) for _ in range(4)]
    """,
    "connect and close beside the exit": """
        holder = keep_one()
        def road():
            while True:
                connect().close()
        threads = [threading.Thread(target=road, daemon=True) for _ in range(4)]
    """,
}


@pytest.mark.parametrize("road", THREAD_ROADS)
def test_threads_trying_one_kept_rollback(tmp_path, road):
    status, err, result = run(tmp_path, textwrap.dedent(THREAD_ROADS[road]) + textwrap.dedent("""
        for t in threads:
            t.start()
        while kept()[2] < 3:
            time.sleep(0.01)
        if %r:
            release(holder, 1)
        else:
            release(holder)
            for t in threads:
                t.join()
            report(kept=kept()[0], rows=rows())
    """ % road.endswith("exit")))
    assert status == 0, err
    assert "could not roll it back yet" in err and STAY not in err
    if result is not None:
        assert result == {"kept": 0, "rows": ORIGINAL}
    assert stored(tmp_path) == ORIGINAL


def test_other_threads_run_while_a_kept_rollback_is_tried(tmp_path):
    # One kept rollback over three tables that another program holds: each connect() and close() tries it
    # once, without the interpreter lock, so another thread sees the try under way. A close() whose own
    # rollback cannot be written (on a fourth table held) tries it once too, and the collector's freeing of
    # a connection does not try it. Before, connect() held the lock through the tables' waits, and a
    # close() tried twice (the close, then the freeing of its object).
    status, err, result = run(tmp_path, """
        c = connect()
        change(c, "t", "u", "v")
        blocked = connect()
        change(blocked, "w")
        idle, spare = connect(), connect()
        opened = []
        holder = hold("t", "u", "v", "w")
        del c
        gc.collect()
        seen, stop = [], False
        def watch():
            while not stop:
                if kept()[1]:
                    seen.append(1)
                time.sleep(0.001)
        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        roads = {
            "connect": lambda: opened.append(connect()),
            "close": lambda: idle.close(),
            "close that cannot roll back": lambda: blocked.close(),
            # The only reference goes: the connection is freed at once.
            "freed by the collector": lambda: globals().pop("spare") and None,
        }
        outcome = {}
        for name, call in roads.items():
            seen.clear()
            before = kept()[2]
            try:
                call()
            except zibex.Error:
                pass
            outcome[name] = [kept()[2] - before, bool(seen)]
        stop = True
        watcher.join()
        report(outcome=outcome, kept=kept()[0])
        release(holder)
    """)
    assert status == 0, err
    assert result["outcome"] == {
        "connect": [1, True],
        "close": [1, True],
        "close that cannot roll back": [1, True],
        "freed by the collector": [0, False],
    }
    assert result["kept"] == 1
    # The exit rolls back the kept connection and the one left open.
    assert STAY not in err
    for table in ("t", "u", "v", "w"):
        assert stored(tmp_path, table) == ORIGINAL


# A connection with its transaction open when the script ends, still referenced, while another program
# holds the table and lets it go a second later: the exit rolls it back. Before, the interpreter's end
# freed it after the exit's tries, so its rollback was kept and never tried, and the changes stayed.
LEFT_OPEN = {
    "a module global": ("Shared", "conn = connect(); change(conn)"),
    "a module global, Unsafe": ("Unsafe", "conn = connect(); change(conn)"),
    "with a cursor's rows to fetch": ("Shared", """
        conn = connect(); change(conn)
        cur = conn.cursor(); cur.execute("select N from t"); cur.fetchone()
    """),
    "in a reference cycle": ("Shared", "box = [connect()]; box.append(box); change(box[0])"),
    "a daemon thread's": ("Shared", """
        changed = threading.Event()
        def idle():
            conn = connect(); change(conn)
            changed.set()
            threading.Event().wait()
        threading.Thread(target=idle, daemon=True).start()
        changed.wait()
    """),
}


@pytest.mark.parametrize("left", LEFT_OPEN)
def test_a_transaction_left_open_is_rolled_back_at_exit(tmp_path, left):
    mode, body = LEFT_OPEN[left]
    status, err, _ = run(tmp_path, textwrap.dedent(body) + textwrap.dedent("""
        release(hold(), 1)
    """), mode)
    assert status == 0, err
    assert STAY not in err and "could not roll it back yet" not in err
    assert stored(tmp_path) == ORIGINAL


def test_changes_that_stay_after_the_exit_are_named(tmp_path):
    # The table is held past the exit's tries: a last line says that the changes stay, and they do.
    released = tmp_path / "released"
    try:
        status, err, _ = run(tmp_path, """
            conn = connect(); change(conn)
            hold(until=%r)
        """ % str(released))
    finally:
        released.touch()
    assert status == 0, err
    assert "a connection left open with its transaction" in err and STAY in err and SHARING in err
    assert stored(tmp_path) == [6, 101, 102, 103, 104, 105]


def test_the_exit_tries_are_bounded_in_all(tmp_path):
    # Ten connections left open with their transactions and ten kept rollbacks, all on a table held past the
    # exit: the exit's tries last a few seconds in all, then a line names each whose changes stay. Before, each
    # connection's tries waited for the table in turn: about 80 seconds.
    released = tmp_path / "released"
    try:
        status, err, result = run(tmp_path, """
            conns = [connect() for _ in range(20)]
            for c in conns:
                change(c)
            hold(until=%r)
            del c, conns[10:]
            gc.collect()
            report(kept=kept()[0], ended=time.time())
        """ % str(released))
        exited = time.time()
    finally:
        released.touch()
    assert status == 0, err
    assert result["kept"] == 10
    assert err.count(STAY) == 20 and err.count("a connection left open with its transaction") == 10
    assert exited - result["ended"] < 20
    # Each transaction added 100 to every row, then a row of 6.
    assert stored(tmp_path) == sorted([n + 2000 for n in ORIGINAL] + [6 + 100 * k for k in range(20)])


# A handler registered with atexit before the module's import (logging's shutdown, registered by `import
# logging`) runs after the module's exit work would have if that were a handler too: the work runs after every
# handler instead. Before, a logging handler writing rows in a transaction met its connection closed (its rows
# rolled back) at logging's flush at exit; Python's sqlite3 commits them.
def test_an_atexit_handler_registered_before_the_import_commits(tmp_path):
    status, err, _ = run(tmp_path, """
        class TableHandler(logging.Handler):
            def __init__(self):
                super().__init__()
                self.conn = connect()
                self.conn.autocommit = False
            def emit(self, record):
                self.conn.cursor().execute("insert into t values (?)", (int(record.getMessage()),))
            def flush(self):
                self.conn.commit()
        log = logging.getLogger("rows")
        log.addHandler(TableHandler())
        log.warning("7")
        log.warning("8")
        atexit.register(lambda: log.warning("9"))
    """, before="import atexit, logging")
    assert status == 0, err
    assert err == ""
    assert stored(tmp_path) == ORIGINAL + [7, 8, 9]


def test_sub_interpreters_cannot_import_the_module(tmp_path):
    # The module's state is the process's: an import in a sub-interpreter is refused, before and after the main
    # interpreter's, and the main interpreter's exit work stays. Before, the first sub-interpreter to import it
    # took the exit work with it when it ended (the main interpreter's lock waits ended, its exit rolled back
    # nothing), and the next one's import read the datetime interface the first one freed.
    pytest.importorskip("_xxsubinterpreters")
    status, err, result = run(tmp_path, """
        refused.append(import_in_sub_interpreter())
        conn = connect()
        change(conn)
        report(refused=refused)
        release(hold(), 1)
    """, before="""
        import _xxsubinterpreters as interpreters
        def import_in_sub_interpreter():
            # The error of the module's import in a new sub-interpreter, which then ends (None: imported).
            sub = interpreters.create()
            try:
                interpreters.run_string(sub, "import zibex\\nzibex.Date(2020, 1, 2)")
            except interpreters.RunFailedError as e:
                return str(e)
            finally:
                interpreters.destroy(sub)
        refused = [import_in_sub_interpreter(), import_in_sub_interpreter()]
    """)
    assert status == 0, err
    assert result["refused"] == ["<class 'ImportError'>: module zibex does not support loading in subinterpreters"] * 3
    assert STAY not in err
    assert stored(tmp_path) == ORIGINAL


@pytest.mark.parametrize("road", ["collector", "closed during a call"])
def test_a_close_that_cannot_raise_says_which_changes_stay(tmp_path, capfd, road):
    # Another program packed the table after a change of the transaction: the rollback of a close that cannot
    # raise ends with that change left as the program left it, and a line on stderr says so, as close() raises
    # it. Before, the collector's close (and the end of a call during which the connection was closed) said
    # nothing.
    folder = tmp_path / "db"
    folder.mkdir()
    conn = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
    conn.cursor().execute("create table t (N numeric(5))")
    conn.cursor().executemany("insert into t values (?)", [(i,) for i in range(1, 6)])
    conn.autocommit = False
    conn.cursor().execute("update t set N = 102 where N = 2")
    other = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
    other.cursor().execute("delete from t where N = 1")
    other.cursor().execute("pack t")
    other.close()
    capfd.readouterr()
    if road == "collector":
        del conn
    else:
        def sets():
            yield (7,)
            conn.close()
            yield (8,)
        with pytest.raises(zibex.ProgrammingError, match="closed during the call"):
            conn.cursor().executemany("insert into t values (?)", sets())
    err = capfd.readouterr().err
    assert "zibex: the close of a connection" in err and "cannot be rolled back: they stay" in err
    assert stored(tmp_path) == [3, 4, 5, 102]


SHARING = "being used by another process"
GONE = "no longer exists"


def drop_table(folder, mode):
    other = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))
    other.cursor().execute("drop table t")
    other.close()


def remove_folder(folder, mode):
    shutil.rmtree(folder)


@pytest.mark.parametrize("mode", ["Shared", "Unsafe"])
@pytest.mark.parametrize("gone", [drop_table, remove_folder], ids=["dropped", "folder removed"])
@pytest.mark.parametrize("road", ["rollback", "close", "collector"])
def test_a_connection_whose_table_is_gone(tmp_path, capfd, mode, gone, road):
    # Another connection dropped the table of an open transaction, or its folder was removed: the table
    # has nothing left to undo. rollback() and close() say so once and end the transaction (close() closes
    # the connection), and the collector's close keeps nothing. Before, each try raised ENOENT, close()
    # never succeeded, and the collector kept the connection until the exit.
    folder = tmp_path / "db"
    folder.mkdir()
    conn = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))
    conn.cursor().execute("create table t (N numeric(5))")
    conn.cursor().execute("create table u (N numeric(5))")
    conn.cursor().execute("insert into u values (1)")
    conn.autocommit = False
    conn.cursor().execute("insert into t values (1)")
    if gone is drop_table:
        conn.cursor().execute("update u set N = 2")
    gone(folder, mode)
    kept_before = zibex._kept_rollbacks()[0]
    if road == "collector":
        del conn
        assert zibex._kept_rollbacks()[0] == kept_before
        assert "could not roll it back yet" not in capfd.readouterr().err
        return
    with pytest.raises(zibex.OperationalError, match=GONE):
        getattr(conn, road)()
    if road == "rollback":
        conn.rollback()  # nothing left of the transaction
        conn.close()
    with pytest.raises(zibex.InterfaceError, match="connection is closed"):
        conn.rollback()
    if gone is drop_table:
        # The other table's change was rolled back.
        assert [r["N"] for r in dbfread.DBF(str(next(folder.glob("[uU].[dD][bB][fF]")))).records] == [1]


def test_a_connection_whose_table_is_gone_at_exit(tmp_path):
    # Left open at the end of the script: the exit closes it and says nothing stays.
    status, err, _ = run(tmp_path, """
        conn = connect(); change(conn)
        other = connect(); other.cursor().execute("drop table t"); other.close()
    """)
    assert status == 0, err
    assert GONE in err and STAY not in err
