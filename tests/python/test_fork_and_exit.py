"""A connection across fork() and the interpreter's exit. A connection belongs to the process that
opened it, as Python's sqlite3 keeps no lock, transaction or thread across a fork: in a forked child
every use of an inherited connection or cursor raises ProgrammingError, and its close or end (the
end of the script, os._exit, a multiprocessing child) writes, rolls back and lets go of nothing of
the parent's; the parent's tables stay open to the parent and to others while a child lives; a child
of a process whose pools ran ends and connects. A daemon thread that the interpreter ends in the
middle of an executemany releases no Python object without the interpreter lock. Each scenario runs
in its own interpreter, and each child of it under a watchdog that kills one that hangs."""

import json
import os
import subprocess
import sys
import textwrap

import dbfread
import pytest

MODES = ["Shared", "Exclusive", "Unsafe"]
ELSEWHERE = ["ProgrammingError", "the connection was opened in another process"]
SHARING = "being used by another process"

PRELUDE = textwrap.dedent("""
    import json, multiprocessing, os, signal, subprocess, sys, time
    import zibex

    folder, mode, results = sys.argv[1], sys.argv[2], sys.argv[3]

    def connect(mode=mode):
        return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode))

    def outcome(call):
        try:
            call()
        except Exception as e:
            return [type(e).__name__, str(e)]
        return None

    def child_report(**values):
        with open(results + ".child", "w") as f:
            json.dump(values, f)

    def child_reported():
        with open(results + ".child") as f:
            return json.load(f)

    def watch(pid, seconds=60):
        # The child's exit status; -1 once a hang of `seconds` made the watchdog kill it.
        for _ in range(seconds * 100):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return -1

    def watch_process(process):
        process.join(60)
        if process.is_alive():
            process.kill()
            process.join()
            return -1
        return process.exitcode

    def other_program(statement):
        # The statement run by a fresh interpreter: None, or its error.
        code = ("import sys, zibex\\n"
                "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Shared')\\n"
                "try:\\n"
                "    c.cursor().execute(sys.argv[1]).fetchall()\\n"
                "except zibex.Error as e:\\n"
                "    print(e)\\n") % folder
        out = subprocess.run([sys.executable, "-c", code, statement], capture_output=True, text=True,
                             timeout=120).stdout.strip()
        return out or None

    def report(**values):
        with open(results, "w") as f:
            json.dump(values, f)
""")


def scenario(tmp_path, body, mode="Shared"):
    """Runs the prelude and body in a new interpreter on the folder tmp_path/db; what it reported."""
    folder = tmp_path / "db"
    folder.mkdir()
    results = tmp_path / "results.json"
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body), str(folder), mode, str(results)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, "exit status %d\n%s%s" % (done.returncode, done.stdout, done.stderr)
    return json.loads(results.read_text())


def stored(tmp_path):
    """The values of field N as dbfread, an independent reader, finds them."""
    (table,) = (tmp_path / "db").glob("[tT].[dD][bB][fF]")
    return sorted(r["N"] for r in dbfread.DBF(str(table), load=True).records)


# How the child ends: the end of the script with the inherited connection untouched (a module
# global, finalised with the interpreter), a close of its copy, a use of it, os._exit, and a
# multiprocessing child (fork start method) that closes its copy.
CHILD_ENDS = {
    "end of the script": "sys.exit(0)",
    "close": "cur.close(); conn.close(); sys.exit(0)",
    "use": "child_report(use=outcome(lambda: cur.execute('delete from t')),"
           " rollback=outcome(conn.rollback)); sys.exit(0)",
    "os._exit": "os._exit(0)",
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("end", list(CHILD_ENDS) + ["multiprocessing"])
def test_a_child_leaves_the_parents_transaction(tmp_path, mode, end):
    # An open transaction (an INSERT and an UPDATE) at the fork; the parent commits it with another
    # INSERT once the child has ended: every change stays, as Python's sqlite3 keeps them.
    result = scenario(tmp_path, """
        conn = connect()
        cur = conn.cursor()
        cur.execute("create table t (N numeric(5))")
        cur.execute("insert into t values (1)")
        conn.autocommit = False
        cur.execute("insert into t values (2)")
        cur.execute("update t set N = 10 where N = 1")
        end = %r
        if end == "multiprocessing":
            def target():
                child_report(use=outcome(lambda: cur.execute("delete from t")))
                cur.close()
                conn.close()
            process = multiprocessing.get_context("fork").Process(target=target)
            process.start()
            status = watch_process(process)
        else:
            pid = os.fork()
            if pid == 0:
                %s
            status = watch(pid)
        cur.execute("insert into t values (3)")
        conn.commit()
        rows = sorted(r[0] for r in cur.execute("select N from t").fetchall())
        conn.close()
        report(status=status, rows=rows, child=child_reported() if os.path.exists(results + ".child") else None)
    """ % (end, CHILD_ENDS.get(end, "pass")), mode)
    assert result["status"] == 0
    assert result["rows"] == [2, 3, 10]
    assert stored(tmp_path) == [2, 3, 10]
    if end in ("use", "multiprocessing"):
        assert result["child"]["use"] == ELSEWHERE
    if end == "use":
        assert result["child"]["rollback"] == ELSEWHERE


@pytest.mark.parametrize("mode", MODES)
def test_the_parents_tables_stay_open_while_a_child_lives(tmp_path, mode):
    # A multiprocessing child lives through the parent's statements (which retake the locks of the
    # files the child got copies of) and past the parent's close: the parent's statements succeed,
    # another program reads the table whenever the parent does not hold it (an exclusive connection
    # holds it until it closes).
    result = scenario(tmp_path, """
        conn = connect()
        cur = conn.cursor()
        cur.execute("create table t (N numeric(5))")
        cur.execute("insert into t values (1)")
        context = multiprocessing.get_context("fork")
        release = context.Event()
        process = context.Process(target=release.wait, args=(60,))
        process.start()
        statements = []
        for n in (2, 3):
            statements.append(outcome(lambda: cur.execute("insert into t values (?)", (n,))))
            statements.append(outcome(lambda: cur.execute("select * from t").fetchall()))
        while_open = other_program("select * from t")
        conn.close()
        after_close = other_program("select * from t")
        release.set()
        report(statements=statements, while_open=while_open, after_close=after_close,
               status=watch_process(process))
    """, mode)
    assert result["statements"] == [None] * 4
    if mode == "Exclusive":
        assert SHARING in result["while_open"]
    else:
        assert result["while_open"] is None
    assert result["after_close"] is None
    assert result["status"] == 0
    assert stored(tmp_path) == [1, 2, 3]


def test_inherited_objects_refuse_every_use_in_the_child(tmp_path):
    # The child's own connection to the same folder works beside the inherited one; a close of an
    # inherited cursor or connection succeeds, and a use afterwards says it is closed.
    result = scenario(tmp_path, """
        conn = connect()
        cur = conn.cursor()
        cur.execute("create table t (N numeric(5))")
        cur.execute("insert into t values (1)")
        cur.execute("select N from t")
        pid = os.fork()
        if pid == 0:
            uses = {
                "cursor()": lambda: conn.cursor(),
                "commit()": conn.commit,
                "rollback()": conn.rollback,
                "autocommit": lambda: setattr(conn, "autocommit", False),
                "addtypecast()": lambda: conn.addtypecast(1, str),
                "execute()": lambda: cur.execute("select 1"),
                "executemany()": lambda: cur.executemany("insert into t values (?)", [(5,)]),
                "fetchone()": cur.fetchone,
                "fetchall()": cur.fetchall,
                "next()": lambda: next(cur),
                "setinputsizes()": lambda: cur.setinputsizes(int),
            }
            refused = {name: outcome(use) for name, use in uses.items()}
            own = connect()
            mine = own.cursor().execute("select N from t").fetchall()
            closes = [outcome(cur.close), outcome(conn.close)]
            after = [outcome(lambda: cur.execute("select 1")), outcome(conn.commit)]
            own.cursor().execute("insert into t values (2)")
            own.close()
            child_report(refused=refused, mine=mine, closes=closes, after=after)
            sys.exit(0)
        status = watch(pid)
        rows = conn.cursor().execute("select N from t").fetchall()
        report(status=status, child=child_reported(), parent=rows)
    """)
    child = result["child"]
    assert result["status"] == 0
    assert child["refused"] == {name: ELSEWHERE for name in child["refused"]}
    assert child["mine"] == [[1]]
    assert child["closes"] == [None, None]
    assert child["after"] == [["InterfaceError", "the cursor already closed"],
                              ["InterfaceError", "connection is closed"]]
    assert result["parent"] == [[1], [2]]


def test_a_fork_inside_a_call_stops_the_call_in_the_child(tmp_path):
    # An executemany generator forks: in the child the call stops as the generator hands it the next
    # sets, writing nothing; the parent's call writes every set.
    result = scenario(tmp_path, """
        conn = connect()
        cur = conn.cursor()
        cur.execute("create table t (N numeric(5))")
        children = []
        def sets():
            yield (1,)
            pid = os.fork()
            if pid == 0:
                children.append(0)
            else:
                children.append(pid)
            yield (2,)
        error = outcome(lambda: cur.executemany("insert into t values (?)", sets()))
        if children == [0]:
            child_report(error=error)
            os._exit(0)
        status = watch(children[0])
        report(status=status, error=error, child=child_reported())
    """)
    assert result["status"] == 0
    assert result["error"] is None
    assert result["child"]["error"] == ELSEWHERE
    assert stored(tmp_path) == [1, 2]


def test_a_child_of_a_process_whose_pools_ran(tmp_path):
    # The validation thread runs (a pass every millisecond while the children are made), the pool holds
    # an idle connection and the parent holds a pooled one open. Each child starts with empty pools: its
    # first connect makes a connection, which its close gives to its own pool and its next connect
    # takes. It closes its copy of the parent's pooled connection, and ends through the interpreter's
    # finalisation (which stops its own validation thread) or at the end of a multiprocessing child.
    result = scenario(tmp_path, """
        zibex.connection_pool.enabled = True
        setup = connect()
        setup.cursor().execute("create table t (N numeric(5))")
        setup.close()
        held = connect()
        spare = connect()
        spare.close()
        zibex._pool_settings(validate_interval=1)
        def child():
            first = connect()
            first.cursor().execute("insert into t values (1)")
            pooled = [first.pooled]
            first.close()
            again = connect()
            pooled.append(again.pooled)
            again.close()
            held.close()
            return pooled
        statuses = []
        for i in range(4):
            pid = os.fork()
            if pid == 0:
                if i == 0:
                    child_report(pooled=child())
                sys.exit(0)
            statuses.append(watch(pid))
        process = multiprocessing.get_context("fork").Process(target=child)
        process.start()
        statuses.append(watch_process(process))
        zibex._pool_settings(validate_interval=30000)
        parent = [held.cursor().execute("select count(*) from t").fetchone()[0], held.pooled]
        held.close()
        report(statuses=statuses, child=child_reported(), parent=parent)
    """)
    assert result["statuses"] == [0] * 5
    assert result["child"]["pooled"] == [False, True]
    assert result["parent"] == [2, True]


def test_a_daemon_thread_inside_executemany_at_exit(tmp_path):
    # The interpreter exits while a daemon thread's executemany reads its generator; CPython ends the
    # thread as it asks for the interpreter lock back. The values the call holds (fresh strings) are
    # left, not freed without the lock: the debug allocator aborts on such a free.
    folder = tmp_path / "db"
    folder.mkdir()
    code = textwrap.dedent("""
        import sys, threading, time, zibex
        conn = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % sys.argv[1])
        conn.cursor().execute("create table if not exists t (N numeric(8), S char(20))")
        started = threading.Event()
        def sets():
            for i in range(2000):
                yield (i, "v%d" % i * 2)
            started.set()
            while True:
                time.sleep(0.001)
                yield (0, "w%d" % time.monotonic_ns())
        threading.Thread(target=lambda: conn.cursor().executemany("insert into t values (?, ?)", sets()),
                         daemon=True).start()
        started.wait(60)
    """)
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", code, str(folder)], capture_output=True, text=True,
                              timeout=120, env={**os.environ, "PYTHONMALLOC": "debug"})
        assert done.returncode == 0, done.stderr


def test_forks_beside_a_validation_pass_every_millisecond(tmp_path):
    # The pools' validation thread runs a pass every millisecond, and the parent gives the pool twenty
    # idle connections every fifth fork, which the passes close a few at a time: passes meet the forks.
    # A fork waits for the pass under way and holds the next ones out, so every child's first connect()
    # gets through, and the parent's passes and forks go on. (Here a fork rarely meets a pass inside the
    # engine's memory mutex; the C++ SQLite pool tests hold a pass there for a fork.) The first child
    # that hangs for 30 s is killed and ends the loop.
    result = scenario(tmp_path, """
        zibex.connection_pool.enabled = True
        setup = connect()
        setup.cursor().execute("create table t (N numeric(5))")
        setup.close()
        zibex._pool_settings(validate_interval=1)
        statuses = []
        for i in range(300):
            if i % 5 == 0:
                idle = [connect() for _ in range(20)]
                for c in idle:
                    c.close()
            pid = os.fork()
            if pid == 0:
                c = connect()
                c.cursor().execute("select count(*) from t").fetchall()
                c.close()
                os._exit(0)
            statuses.append(watch(pid, 30))
            if statuses[-1] != 0:
                break
        zibex._pool_settings(validate_interval=30000)
        report(statuses=statuses)
    """)
    assert result["statuses"] == [0] * 300


def test_exit_does_not_wait_for_daemon_threads_waiting_for_a_table(tmp_path):
    # Twelve daemon threads wait in turn for a table another program holds when the script ends. Their
    # waits give up once the interpreter's end began, so that none sleeps with the interpreter lock the
    # end needs; before, the end waited for one wait of each thread after another (about a second each).
    # The deadline is a third of that and holds on a busy machine.
    folder = tmp_path / "db"
    folder.mkdir()
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import sys, zibex
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive" % sys.argv[1])
        c.cursor().execute("create table t (N numeric(5))")
        c.cursor().execute("select count(*) from t").fetchall()
        print("held", flush=True)
        sys.stdin.read()
    """), str(folder)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "held"
        script = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys, threading, zibex
            folder = sys.argv[1]
            waiting = threading.Barrier(13)
            def waiter():
                c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % folder)
                waiting.wait()
                while True:
                    try:
                        c.cursor().execute("insert into t values (1)")
                    except zibex.Error:
                        pass
            for _ in range(12):
                threading.Thread(target=waiter, daemon=True).start()
            waiting.wait()
            print("ending", flush=True)
        """), str(folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            assert script.stdout.readline().strip() == "ending"
            script.wait(timeout=4)
        finally:
            script.kill()
            out, err = script.communicate()
        assert script.returncode == 0, err
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


HOLDER = """
    def hold():
        # Another program holds the table until released.
        code = ("import sys, zibex\\n"
                "c = zibex.connect('Database=%s;DBFFormat=VisualFoxPro;ConnectMode=Exclusive')\\n"
                "c.cursor().execute('select count(*) from t').fetchall()\\n"
                "print('held', flush=True)\\n"
                "sys.stdin.read()\\n") % folder
        holder = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        assert holder.stdout.readline().strip() == "held"
        return holder

    def release(holder):
        holder.stdin.close()
        holder.wait(60)

    setup = connect()
    setup.cursor().execute("create table t (N numeric(5))")
    setup.cursor().executemany("insert into t values (?)", [(i,) for i in range(1, 6)])
    setup.close()

    def change(c):
        c.autocommit = False
        c.cursor().execute("update t set N = N + 100")
        c.cursor().execute("insert into t values (6)")
"""


@pytest.mark.parametrize("mode", ["Shared", "Unsafe"])
@pytest.mark.parametrize("pooled", [False, True])
def test_a_close_that_cannot_roll_back_keeps_the_connection_open(tmp_path, mode, pooled):
    # Another program holds the table when close() would roll back: close() raises and the connection
    # stays open with its transaction, as its error says; once the table is free, close() rolls back and
    # closes. Before, close() closed anyway and the uncommitted changes stayed in the files.
    result = scenario(tmp_path, textwrap.dedent(HOLDER) + textwrap.dedent("""
        zibex.connection_pool.enabled = %s
        c = connect()
        change(c)
        holder = hold()
        first = outcome(c.close)
        again = outcome(c.rollback)
        release(holder)
        second = outcome(c.close)
        report(first=first, again=again, second=second, after=outcome(c.rollback))
    """ % pooled), mode)
    assert result["first"][0] == "OperationalError" and SHARING in result["first"][1]
    assert "The connection stays open with its transaction: rollback() or close() can be tried again" in \
        result["first"][1]
    assert result["again"][0] == "OperationalError" and SHARING in result["again"][1]
    assert result["second"] is None
    assert result["after"] == ["InterfaceError", "connection is closed"]
    assert stored(tmp_path) == [1, 2, 3, 4, 5]


@pytest.mark.parametrize("later", ["connect", "exit"])
def test_a_collected_connection_keeps_its_rollback_until_written(tmp_path, later):
    # A function that raised before its commit leaves its connection to the collector while another
    # program holds the table: the rollback is kept (said on stderr) and written by the next connect()
    # or at the interpreter's exit, once the table is free. Before, the changes stayed without a word.
    folder = tmp_path / "db"
    folder.mkdir()
    results = tmp_path / "results.json"
    body = textwrap.dedent(HOLDER) + textwrap.dedent("""
        import gc
        holders = []
        def work():
            c = connect()
            change(c)
            holders.append(hold())
            raise ValueError("before the commit")
        try:
            work()
        except ValueError:
            pass
        gc.collect()
        release(holders[0])
        if "%s" == "connect":
            c = connect()
            report(rows=sorted(r[0] for r in c.cursor().execute("select N from t").fetchall()))
            c.close()
        else:
            report(rows=None)
    """ % later)
    done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(body), str(folder), "Shared", str(results)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "could not roll it back yet" in done.stderr and SHARING in done.stderr
    if later == "connect":
        assert json.loads(results.read_text())["rows"] == [1, 2, 3, 4, 5]
    assert stored(tmp_path) == [1, 2, 3, 4, 5]
