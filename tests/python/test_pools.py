import os
import re
import shutil
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import zibex
from dbf_samples import SAMPLES

pooling = zibex.connection_pool


@pytest.fixture(autouse=True)
def pool_defaults():
    """Every test starts and ends with pooling off, default settings and no pooled connection."""
    yield
    pooling.enabled = False
    for pool_id in (0, 5, 6, 7):
        p = pooling[pool_id]
        p.min_size, p.max_size, p.lifetime, p.validate = 0, 100, 0, False
    zibex._pool_settings(validate_interval=30000, wait_timeout=30000)
    zibex._pool_shutdown()


@pytest.fixture
def folder(tmp_path):
    shutil.copytree(os.path.join(SAMPLES, "cdx_fpt"), tmp_path / "cdx_fpt")
    return tmp_path / "cdx_fpt"


def counts(pool_id=0):
    """(taken, idle) database connections of the binding's pools with that pool id."""
    rows = [(taken, idle) for pid, taken, idle in zibex._pool_counts() if pid == pool_id]
    return tuple(map(sum, zip(*rows))) if rows else (0, 0)


# ---- pooling object and pool objects ----------------------------------------------------

def test_repr_right_after_import():
    # A fresh interpreter: no other test has touched the settings.
    code = "import zibex; print(repr(zibex.connection_pool))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.strip()
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-fA-F]+; enabled=False, size = 0, "
                        r"max_connections = 100, lifetime = 0, validate = False>", out), out


def test_pool_objects_view_numbered_settings():
    p = pooling[5]
    p.max_size = 10
    p.min_size = 2
    p.lifetime = 1500
    assert p.id == 5 and pooling.id == 0
    assert re.fullmatch(r"<connection_pool object at 0x[0-9a-fA-F]+; size = 2, max_connections = 10, "
                        r"lifetime = 1500>", repr(p)), repr(p)
    # Another view of pool 5 sees the same settings; pool 0 is untouched.
    again = pooling[5]
    assert (again.min_size, again.max_size, again.lifetime, again.validate) == (2, 10, 1500, False)
    assert (pooling.min_size, pooling.max_size, pooling.lifetime) == (0, 100, 0)
    # An id never configured reads the defaults; the minimum is not compared with the maximum.
    q = pooling[-7]
    assert (q.id, q.min_size, q.max_size, q.lifetime, q.validate) == (-7, 0, 100, 0, False)
    q.min_size, q.max_size = 50, 3
    assert (q.min_size, q.max_size) == (50, 3)
    pooling.validate = True
    assert "validate = True" in repr(pooling)
    # A view keeps the settings alive after the name that indexed it is gone.
    view = zibex.connection_pool[6]
    del again, p
    assert view.id == 6


@pytest.mark.parametrize("attribute,value,error,text", [
    ("min_size", -1, zibex.OperationalError, "Invalid pool size"),
    ("max_size", -1, zibex.OperationalError, "Invalid value"),
    ("lifetime", -1, zibex.OperationalError, "Invalid connection lifetime"),
    ("min_size", 2 ** 40, zibex.OperationalError, "too large"),
    ("validate", 1, zibex.ProgrammingError, "invalid param type"),
    ("min_size", True, zibex.ProgrammingError, "invalid param type"),
    ("max_size", 3.0, zibex.ProgrammingError, "invalid param type"),
    ("lifetime", "5", zibex.ProgrammingError, "invalid param type"),
    ("enabled", "yes", zibex.ProgrammingError, "invalid param type"),
    ("enabled", 1, zibex.ProgrammingError, "invalid param type"),
])
def test_setters_refuse_bad_values(attribute, value, error, text):
    before = getattr(pooling, attribute)
    with pytest.raises(error, match=text):
        setattr(pooling, attribute, value)
    assert getattr(pooling, attribute) == before
    if attribute != "enabled":
        with pytest.raises(error, match=text):
            setattr(pooling[7], attribute, value)


def test_enabled_only_on_the_pooling_object():
    assert not hasattr(pooling[5], "enabled")
    with pytest.raises(TypeError):
        pooling[5][1]


@pytest.mark.parametrize("make", [lambda: type(zibex.connection_pool)(), lambda: type(zibex.connection_pool[3])()])
def test_pool_object_made_by_its_type_has_no_state(make):
    p = make()
    assert "connection_pool object" in repr(p)
    for attribute in ("id", "min_size", "max_size", "lifetime", "validate"):
        with pytest.raises(zibex.ProgrammingError, match="not bound to the module's connection_pool"):
            getattr(p, attribute)
    with pytest.raises(zibex.ProgrammingError, match="not bound"):
        p.max_size = 5
    if hasattr(type(p), "enabled"):
        with pytest.raises(zibex.ProgrammingError, match="not bound"):
            p.enabled = True
        with pytest.raises(zibex.ProgrammingError, match="not bound"):
            p[1]


def test_test_hooks_without_pooled_connections():
    assert zibex._pool_settings(validate_interval=25, wait_timeout=40) == (25, 40)
    assert zibex._pool_settings() == (25, 40)
    assert zibex._pool_counts() == []
    zibex._pool_maintain()


# ---- connections through pools -----------------------------------------------------------

def first_sku(c):
    return c.cursor().execute("select SKU from inventory").fetchone()[0]


def test_pooling_disabled_reads_the_folder_each_time(folder):
    s = "Database=%s" % folder
    c = zibex.connect(s)
    assert c.pooled is False
    c.close()
    for ext in ("dbf", "FPT", "CDX"):
        shutil.copy(folder / ("inventory." + ext.lower()), folder / ("second." + ext))
    d = zibex.connect(s)
    assert d.pooled is False
    assert d.cursor().execute("select count(*) from second").fetchone()[0] > 0
    d.close()
    assert zibex._pool_counts() == []


def test_enabled_pool_hands_the_connection_back(folder):
    pooling.enabled = True
    s = "Database=%s" % folder
    c = zibex.connect(s)
    assert c.pooled is False
    first_id = c.id
    assert counts() == (1, 0)
    c.close()
    assert counts() == (0, 1)
    d = zibex.connect(s)
    assert (d.pooled, d.id) == (True, first_id)
    assert first_sku(d) == "SKU-0037B"
    # A different string is a different pool.
    e = zibex.connect(s + ";ConnectMode=cmUnsafe")
    assert e.pooled is False and e.id != first_id
    d.close()
    e.close()
    # DisablePooling bypasses the pool even with an idle connection in it.
    f = zibex.connect(s + ";DisablePooling=True")
    assert f.pooled is False and f.id != first_id
    f.close()
    assert counts() == (0, 2)  # one idle connection in each of the two pools


@pytest.mark.parametrize("name", ['"a;b"', '" x"', '"p""q"'])
def test_a_pooled_connection_keeps_its_folder(tmp_path, monkeypatch, name):
    # A folder whose name is wrapped in quotes pools apart from the folder of the name unwrapped:
    # each connection taken from the pool opens the folder its own string named.
    monkeypatch.chdir(tmp_path)  # relative, the name's quotes stand at the ends of the value
    unwrapped = name[1:-1].replace('""', '"')
    for n, folder in enumerate([name, unwrapped]):
        (tmp_path / folder).mkdir()
        c = zibex.connect(Database=folder, DBFFormat="dBaseIII")
        c.cursor().execute("create table t%d (x char(1))" % n)
        c.close()
    pooling.enabled = True
    for n, folder in enumerate([name, unwrapped, name, unwrapped]):
        c = zibex.connect(Database=folder)
        assert c.pooled is (n >= 2), folder
        assert c.cursor().execute("select count(*) from t%d" % (n % 2)).fetchall() == [(0,)], folder
        c.close()
    assert counts() == (0, 2)


def test_pool_id_uses_its_settings(folder):
    pooling.enabled = True
    p = pooling[5]
    p.max_size = 1
    s = "Database=%s;PoolId=5" % folder
    a, b = zibex.connect(s), zibex.connect(s)
    assert a.pool_id == 5
    a.close()
    b.close()
    # Only max_size idle connections are kept; the other was disconnected.
    assert counts(5) == (0, 1)
    assert zibex.connect(s).pooled is True
    assert counts(0) == (0, 0)


# What one user leaves on a connection, and how the next one would see it.
LEFT_STATE = [
    ("attach ? as e key ?", "select count(*) from pragma_database_list where name = 'e'"),
    ("pragma recursive_triggers = 1", "pragma recursive_triggers"),
    ("pragma case_sensitive_like = 1", "select 'a' like 'A' = 0"),
    ("pragma query_only = 1", "pragma query_only"),
    # Statistics, which SQLite plans the next user's queries by.
    ("analyze", "select count(*) from sqlite_master where name = 'sqlite_stat1'"),
]  # temporary tables, views and triggers are refused on these connections


@pytest.mark.parametrize("statement,probe", LEFT_STATE)
def test_a_pooled_connection_keeps_nothing_of_its_last_user(folder, encrypted_database, statement, probe):
    # One connection string serves users who each hold a key of their own: the next user gets a
    # connection as its open left it, without the last one's attachment, key or settings.
    keyed = encrypted_database("users-own-key")
    pooling.enabled = True
    s = "Database=%s" % folder
    c = zibex.connect(s)
    cur = c.cursor()
    cur.execute(statement, [keyed, "users-own-key"] if "?" in statement else [])
    assert cur.execute(probe).fetchall() == [(1,)]
    c.close()
    d = zibex.connect(s)
    assert d.pooled is False
    assert d.cursor().execute(probe).fetchall() == [(0,)]
    with pytest.raises(zibex.DatabaseError, match="no such table: e.t"):
        d.cursor().execute("select txt from e.t")
    # A user who only read the folder's tables hands the connection on.
    assert first_sku(d) == "SKU-0037B"
    d.close()
    assert zibex.connect(s).pooled is True


def folder_schema(connection):
    """The name SQLite gives the schema of the folder's tables."""
    cur = connection.cursor()
    cur.execute("select count(*) from inventory").fetchall()
    return cur.execute("select name from pragma_database_list where seq >= 2").fetchall()[0][0]


def test_the_folder_schema_is_no_users_to_detach(folder):
    # A DETACH of the folder's schema is refused where its name is known, and one whose name comes
    # only as the statement runs, which could be the folder's: the tables stay, and the connection,
    # which nothing changed, goes on to the next connect().
    pooling.enabled = True
    s = "Database=%s" % folder
    c = zibex.connect(s)
    cur = c.cursor()
    name = folder_schema(c)
    with pytest.raises(zibex.DatabaseError, match="holds the connection's tables: it cannot be detached"):
        cur.execute('detach "%s"' % name.replace('"', '""'))
    assert first_sku(c) == "SKU-0037B"
    for sql in ("detach ?", "detach (? || '')"):
        with pytest.raises(zibex.DatabaseError, match="DETACH names its database by a literal"):
            cur.execute(sql, [name])
        assert first_sku(c) == "SKU-0037B"
    c.close()
    d = zibex.connect(s)
    assert d.pooled is True
    assert first_sku(d) == "SKU-0037B"
    d.close()
    assert zibex.connect(s).pooled is True


def test_the_row_counts_of_the_last_user_are_not_handed_on(folder):
    # last_insert_rowid(), changes() and total_changes() answer for the connection's current user.
    pooling.enabled = True
    s = "Database=%s" % folder
    counts_sql = "select last_insert_rowid(), changes(), total_changes()"
    c = zibex.connect(s)
    cur = c.cursor()
    cur.execute("update inventory set QTY = QTY where QTY < 0")
    changed = cur.rowcount
    assert changed > 0
    last, now, total = cur.execute(counts_sql).fetchone()
    assert (now, total) == (changed, changed)
    c.close()
    d = zibex.connect(s)
    assert d.pooled is True
    cur = d.cursor()
    assert cur.execute(counts_sql).fetchone() == (0, 0, 0)
    cur.execute("update inventory set QTY = QTY where 1 = 0")
    assert cur.execute(counts_sql).fetchone() == (0, 0, 0)
    d.close()


def test_type_casts_do_not_survive_the_pool(folder):
    pooling.enabled = True
    s = "Database=%s" % folder
    c = zibex.connect(s)
    c.addtypecast("QTY", float)
    qty = c.cursor().execute("select QTY from inventory").fetchone()[0]
    assert (type(qty), qty) == (float, -409.0)
    c.close()
    d = zibex.connect(s)
    assert d.pooled is True
    qty = d.cursor().execute("select QTY from inventory").fetchone()[0]
    assert (type(qty), qty) == (int, -409)


def test_eight_threads_share_the_pool(folder):
    pooling.enabled = True
    pooling.max_size = 3
    s = "Database=%s" % folder
    errors, worst = [], [0]
    zibex._pool_settings(validate_interval=5)  # passes run all along (the thread starts with the first connect)

    def work():
        try:
            for _ in range(200):
                c = zibex.connect(s)
                assert first_sku(c) == "SKU-0037B"
                c.close()
                worst[0] = max(worst[0], counts()[1])
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads)
    assert errors == []
    assert 1 <= worst[0] <= 3
    taken, idle = counts()
    assert taken == 0 and idle <= 3


def _open_exclusively(path):
    code = "import sys, zibex; c = zibex.connect(sys.argv[1]); c.cursor().execute('select count(*) from inventory')"
    return subprocess.run([sys.executable, "-c", code, "Database=%s;ConnectMode=cmExclusive" % path],
                          capture_output=True, text=True, timeout=60)


def test_an_expired_idle_connection_is_retired_and_its_files_closed(folder):
    pooling.enabled = True
    pooling.min_size = 1  # an idle connection is kept for its idleness; only its age retires it
    pooling.lifetime = 1500
    zibex._pool_settings(validate_interval=20)  # the thread starts with the first connect
    s = "Database=%s;ConnectMode=cmExclusive" % folder
    c = zibex.connect(s)
    first_sku(c)
    c.close()
    assert counts() == (0, 1)
    deadline = time.monotonic() + 10
    while counts() != (0, 0) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert counts() == (0, 0)
    result = _open_exclusively(folder)
    assert result.returncode == 0, result.stderr


ADD_ONE = "update inventory set QTY = QTY + 1 where SKU = 'SKU-0037B'"
QTY = "select QTY from inventory where SKU = 'SKU-0037B'"


@pytest.mark.parametrize("mode", ["Exclusive", "Shared", "Unsafe"])
def test_a_connection_given_back_to_the_pool_lets_go_of_its_tables(folder, mode):
    pooling.enabled = True
    s = "Database=%s;ConnectMode=%s" % (folder, mode)
    c = zibex.connect(s)
    before = c.cursor().execute(QTY).fetchone()[0]
    c.cursor().execute(ADD_ONE)
    c.close()
    assert counts() == (0, 1)
    # The idle connection holds no table: another process opens it exclusively, and a connection
    # of this process with other parameters writes it.
    result = _open_exclusively(folder)
    assert result.returncode == 0, result.stderr
    other = zibex.connect("Database=%s;ConnectMode=Exclusive;DisablePooling=True" % folder)
    other.cursor().execute(ADD_ONE)
    other.close()
    # Handed out again, the pooled connection reads the table as the others left it and holds it
    # again as its mode says.
    d = zibex.connect(s)
    assert d.pooled is True
    assert d.cursor().execute(QTY).fetchone()[0] == before + 2
    if mode == "Exclusive":
        assert _open_exclusively(folder).returncode != 0
    d.close()


# Statements that name a table another connection dropped; the pooled connection answers each as
# a fresh connection does.
ON_A_DROPPED_TABLE = ["select * from a", "select count(*) from a", "select * from a where 1 = 0",
                      "select * from b join a on a.id = b.id", "insert into a values (5)", "update a set id = 2",
                      "delete from a", "insert into a select * from b"]


@pytest.mark.parametrize("mode", ["Exclusive", "Shared", "Unsafe"])
def test_a_table_dropped_while_the_connection_was_pooled_is_no_such_table(tmp_path, mode):
    pooling.enabled = True
    s = "Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (tmp_path, mode)
    c = zibex.connect(s)
    for sql in ["create table a (id int)", "create table b (id int)", "insert into a values (1)",
                "insert into b values (1)", "select * from a", "select count(*) from a"]:
        c.cursor().execute(sql)
    c.close()
    # Another connection drops the table; a fresh one answers that there is no such table.
    other = "Database=%s;DBFFormat=VisualFoxPro;DisablePooling=True" % tmp_path
    zibex.connect(other).cursor().execute("drop table a")
    fresh = zibex.connect(other)
    for sql in ON_A_DROPPED_TABLE:
        with pytest.raises(zibex.OperationalError, match="^no such table: a$"):
            fresh.cursor().execute(sql)
    fresh.close()
    d = zibex.connect(s)
    assert d.pooled is True
    for sql in ON_A_DROPPED_TABLE:
        with pytest.raises(zibex.OperationalError, match="^no such table: a$"):
            d.cursor().execute(sql)
    assert d.cursor().execute("select * from b").fetchall() == [(1,)]
    # A table of that name made since is the new one.
    zibex.connect(other).cursor().execute("create table a (name char(3))")
    d.cursor().execute("insert into a values ('x')")
    assert d.cursor().execute("select * from a").fetchall() == [("x",)]
    d.close()


def test_shutdown_detaches_open_pooled_connections(folder):
    pooling.enabled = True
    s = "Database=%s" % folder
    idle, open_ = zibex.connect(s), zibex.connect(s)
    idle.close()
    tasks = len(os.listdir("/proc/self/task"))
    zibex._pool_shutdown()
    assert len(os.listdir("/proc/self/task")) == tasks - 1  # the validation thread was joined
    assert zibex._pool_counts() == []
    assert first_sku(open_) == "SKU-0037B"
    open_.close()  # disconnected, not given to a freed pool
    assert zibex._pool_counts() == []
    assert zibex.connect(s).pooled is False


def test_process_exits_promptly_with_idle_pooled_connections(folder):
    code = textwrap.dedent("""
        import os, sys, zibex
        zibex.connection_pool.enabled = True
        s = "Database=%s" % sys.argv[1]
        conns = [zibex.connect(s) for _ in range(3)]
        for c in conns[:2]:
            c.close()
        held = conns[2]
        assert len(os.listdir("/proc/self/task")) == 2, os.listdir("/proc/self/task")
        print("ready")
    """)
    start = time.monotonic()
    result = subprocess.run([sys.executable, "-c", code, str(folder)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ready" and result.stderr == ""
    # The validation interval is 30 s: a thread left waiting would hold the exit that long.
    assert time.monotonic() - start < 15


@pytest.mark.parametrize("mode", ["Shared", "Unsafe", "Exclusive"])
@pytest.mark.parametrize("pooled", [False, True], ids=["unpooled", "pooled"])
def test_a_relative_database_is_the_folder_of_the_connect(tmp_path, monkeypatch, mode, pooled):
    # Two working directories, each with a folder "data" whose table t holds the directory's name.
    for place in ("one", "two"):
        (tmp_path / place / "data").mkdir(parents=True)
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % (tmp_path / place / "data"))
        c.cursor().execute("create table t (s char(5))")
        c.cursor().execute("insert into t values (?)", (place,))
        c.close()
    pooling.enabled = pooled
    text = "Database=data;DBFFormat=VisualFoxPro;ConnectMode=%s" % mode

    def rows(c):
        return sorted(r[0] for r in c.cursor().execute("select s from t").fetchall())

    monkeypatch.chdir(tmp_path / "one")
    first = zibex.connect(text)
    assert rows(first) == ["one"]
    # After a change of directory the connection reads and writes the folder it was made with.
    monkeypatch.chdir(tmp_path / "two")
    first.cursor().execute("insert into t values ('added')")
    assert rows(first) == ["added", "one"]
    first.close()
    # A connect in the new directory opens that directory's folder, never the pooled connection
    # of the other one.
    second = zibex.connect(text)
    assert rows(second) == ["two"]
    second.close()
    monkeypatch.chdir(tmp_path)
    for place, expected in (("one", ["added", "one"]), ("two", ["two"])):
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % (tmp_path / place / "data"))
        assert rows(c) == expected
        c.close()
