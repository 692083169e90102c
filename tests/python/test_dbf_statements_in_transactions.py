"""DBF statements (ALTER TABLE, PACK, CREATE INDEX ...) inside a transaction and beside an executemany:
a statement that fails leaves the transaction as it was, one that rewrites a table makes the rollback
say what it can no longer undo, and the SQL engine keeps the table whatever the outcome."""
import pytest

import zibex

MODES = ["Exclusive", "Shared", "Unsafe"]


def connect(folder, mode, **options):
    return zibex.connect("Database=%s;DBFFormat=VisualFoxPro;ConnectMode=%s" % (folder, mode), **options)


def rows(c, sql="SELECT id, v FROM t ORDER BY id"):
    return c.cursor().execute(sql).fetchall()


def table_with_changes(folder, mode):
    """t with the committed row (1, 'kept') and a tag on v; then, in an open transaction, row 1 changed and
    row 2 inserted."""
    c = connect(folder, mode)
    cur = c.cursor()
    cur.execute("CREATE TABLE t (id INTEGER, v VARCHAR(20))")
    cur.execute("CREATE INDEX iv ON t (v)")
    cur.execute("INSERT INTO t VALUES (1, 'kept')")
    c.autocommit = False
    cur.execute("INSERT INTO t VALUES (2, 'uncommitted')")
    cur.execute("UPDATE t SET v = 'changed' WHERE id = 1")
    return c


FAILING = [
    "ALTER TABLE t DROP nope",
    "ALTER TABLE t ADD id INTEGER",
    "DROP INDEX nope ON t",
    "CREATE INDEX iv ON t (v)",
    "ALTER TABLE t ALTER nope INTEGER",
]


@pytest.mark.parametrize("mode", MODES)
def test_a_failed_dbf_statement_leaves_the_transaction_as_it_was(tmp_path, mode):
    for n, statement in enumerate(FAILING):
        folder = tmp_path / str(n)
        folder.mkdir()
        c = table_with_changes(folder, mode)
        with pytest.raises(zibex.Error):
            c.cursor().execute(statement)
        # The transaction goes on: a later change joins it, and rollback() undoes all of them.
        c.cursor().execute("INSERT INTO t VALUES (3, 'after')")
        c.rollback()
        assert rows(c) == [(1, "kept")], statement
        assert rows(c, "SELECT id FROM t WHERE v = 'kept'") == [(1,)], statement
        c.close()
        # Another connection reads the files as the rollback left them.
        other = connect(folder, "Shared")
        assert rows(other) == [(1, "kept")], statement
        other.close()


REWRITES = [("PACK t", "PACK"), ("ZAP t", "ZAP"), ("REINDEX t", "REINDEX"), ("ALTER TABLE t ADD w INTEGER", "ALTER TABLE"),
            ("CREATE INDEX iid ON t (id)", "CREATE INDEX"), ("DROP INDEX iv ON t", "DROP INDEX")]


@pytest.mark.parametrize("mode", MODES)
def test_a_rollback_says_which_changes_a_rewrite_ended(tmp_path, mode):
    for n, (statement, name) in enumerate(REWRITES):
        folder = tmp_path / str(n)
        folder.mkdir()
        c = table_with_changes(folder, mode)
        c.cursor().execute(statement)
        left = rows(c)
        # A change after the rewrite is logged anew and undone.
        c.cursor().execute("INSERT INTO t (id, v) VALUES (4, 'later')")
        with pytest.raises(zibex.OperationalError, match="t.DBF before %s cannot be rolled back" % name) as raised:
            c.rollback()
        assert "other changes were rolled back" in str(raised.value)
        assert rows(c) == left, statement
        # The transaction ended with that rollback; the next one starts with nothing to report.
        c.rollback()
        c.cursor().execute("INSERT INTO t (id, v) VALUES (5, 'next')")
        c.rollback()
        assert rows(c) == left, statement
        c.close()


@pytest.mark.parametrize("mode", MODES)
def test_rewrites_that_end_no_change_leave_rollback_quiet(tmp_path, mode):
    c = connect(tmp_path, mode)
    cur = c.cursor()
    cur.execute("CREATE TABLE t (id INTEGER, v VARCHAR(20))")
    cur.execute("CREATE TABLE u (id INTEGER)")
    cur.execute("INSERT INTO t VALUES (1, 'kept')")
    c.autocommit = False
    # A rewrite before the transaction's first change of the table, and one of another table.
    cur.execute("PACK t")
    cur.execute("INSERT INTO t VALUES (2, 'uncommitted')")
    cur.execute("PACK u")
    # REINDEX of a table without tags rewrites nothing: its log stays.
    cur.execute("REINDEX t")
    c.rollback()
    assert rows(c) == [(1, "kept")]
    # A rewrite followed by commit: the next transaction's rollback has nothing to report.
    cur.execute("INSERT INTO t VALUES (3, 'committed')")
    cur.execute("PACK t")
    c.commit()
    cur.execute("INSERT INTO t VALUES (4, 'rolled back')")
    c.rollback()
    assert rows(c) == [(1, "kept"), (3, "committed")]
    c.close()


# Between two batches of an executemany (a batch is 10,000 sets) another cursor of the connection runs
# a DBF statement on the table: every set is written, whether the statement failed or succeeded.
SETS = 10_500
BESIDE = ["ALTER TABLE t DROP nope", "DROP INDEX nope ON t", "PACK t", "REINDEX t", "ALTER TABLE t ADD w INTEGER"]


@pytest.mark.parametrize("mode", MODES)
def test_executemany_goes_on_beside_another_cursors_dbf_statement(tmp_path, mode):
    for n, statement in enumerate(BESIDE):
        folder = tmp_path / str(n)
        folder.mkdir()
        c = connect(folder, mode)
        other = c.cursor()
        other.execute("CREATE TABLE t (id INTEGER, v VARCHAR(20))")
        other.execute("CREATE INDEX iv ON t (v)")
        outcome = []

        def sets():
            for i in range(SETS):
                if i == 10_200:
                    try:
                        other.execute(statement)
                        outcome.append("done")
                    except zibex.Error as e:
                        outcome.append(str(e))
                yield (i, "v%d" % i)

        c.cursor().executemany("INSERT INTO t (id, v) VALUES (?, ?)", sets())
        assert len(outcome) == 1, statement
        assert rows(c, "SELECT count(*), min(id), max(id) FROM t") == [(SETS, 0, SETS - 1)], (statement, outcome)
        c.close()
