"""Parameters beside Python's sqlite3: the containers executemany and execute take, and values of the
kinds sqlite3 binds (bytes of every type, times and date-times with their microseconds)."""
import collections
import datetime
import sqlite3

import pytest

import zibex


class Rows:
    """An iterable of its own class: __iter__ only."""

    def __init__(self, rows):
        self.rows = rows

    def __iter__(self):
        return iter(self.rows)


def pairs():
    return [(1, "a"), (2, "b"), (3, "c")]


# executemany iterates any iterable of parameter sets, as sqlite3 does. (name, a new argument)
ITERABLES = [
    ("list", pairs),
    ("tuple", lambda: tuple(pairs())),
    ("deque", lambda: collections.deque(pairs())),
    ("set", lambda: set(pairs())),
    ("frozenset", lambda: frozenset(pairs())),
    ("dict keys", lambda: dict.fromkeys(pairs()).keys()),
    ("dict values", lambda: dict(enumerate(pairs())).values()),
    ("dict items", lambda: dict(pairs()).items()),
    ("generator", lambda: (p for p in pairs())),
    ("map", lambda: map(tuple, pairs())),
    ("iterable class", lambda: Rows(pairs())),
    ("deque of deques", lambda: collections.deque(collections.deque(p) for p in pairs())),
]


@pytest.fixture
def both(tmp_path):
    ours = zibex.connect(Database=str(tmp_path), DBFFormat="VisualFoxPro")
    ours.cursor().execute("create table t (n numeric(5), s char(3))")
    theirs = sqlite3.connect(":memory:")
    theirs.execute("create table t (n, s)")
    yield ours.cursor(), theirs
    ours.close()


@pytest.mark.parametrize("name, make", ITERABLES, ids=[c[0] for c in ITERABLES])
def test_executemany_takes_any_iterable_as_sqlite3(both, name, make):
    cur, ref = both
    cur.executemany("insert into t values (?, ?)", make())
    assert cur.rowcount == ref.executemany("insert into t values (?, ?)", make()).rowcount == 3
    assert sorted(cur.execute("select n, s from t").fetchall()) == sorted(ref.execute("select n, s from t")) == pairs()


@pytest.mark.parametrize("argument", [5, None, 2.5, object()], ids=["int", "None", "float", "object"])
def test_executemany_refuses_what_cannot_be_iterated(both, argument):
    cur, ref = both
    with pytest.raises(TypeError):
        ref.executemany("insert into t values (?, ?)", argument)
    with pytest.raises(zibex.ProgrammingError, match=r"^executemany takes an iterable of parameter sets; '.*' is not "
                                                     r"iterable$"):
        cur.executemany("insert into t values (?, ?)", argument)
    assert cur.execute("select count(*) from t").fetchone() == (0,)


def test_executemany_takes_the_rows_of_a_2d_array(both):
    numpy = pytest.importorskip("numpy")
    cur, ref = both
    values = numpy.array([[1.0, 2.5], [3.0, -4.25]])
    cur.execute("create table f (a numeric(6,2), b numeric(6,2))")
    ref.execute("create table f (a, b)")
    cur.executemany("insert into f values (?, ?)", values)
    ref.executemany("insert into f values (?, ?)", values)
    assert cur.execute("select a, b from f").fetchall() == ref.execute("select a, b from f").fetchall() == [
        (1, 2.5), (3, -4.25)]


def test_a_parameter_set_is_a_sequence_or_a_mapping(both):
    cur, ref = both
    for params in (collections.deque([1, "x"]), range(2)):
        assert cur.execute("select ?, ?", params).fetchall() == ref.execute("select ?, ?", params).fetchall()
    # A set or a dict view has no order by which its items would be the parameters: sqlite3
    # refuses them too.
    for params in ({1, 2}, frozenset({1, 2}), {1: 2, 3: 4}.values()):
        with pytest.raises(sqlite3.ProgrammingError):
            ref.execute("select ?, ?", params)
        with pytest.raises(zibex.ProgrammingError, match=f"the parameters are a '{type(params).__name__}', which is "
                                                         "no sequence"):
            cur.execute("select ?, ?", params)
        with pytest.raises(zibex.ProgrammingError, match="which is no sequence"):
            cur.executemany("insert into t values (?, ?)", [params])


def test_a_sequence_of_another_length_reads_none_of_its_items(both):
    # As sqlite3, the len() of a parameter set of the caller's class (or a deque) is compared with
    # the statement's first: a set of the wrong length reads no item.
    class Proxy:
        def __init__(self, length):
            self.length, self.asked = length, 0

        def __len__(self):
            return self.length

        def __getitem__(self, i):
            self.asked += 1
            return i

    cur, ref = both
    for length in (10 ** 7, 1):
        ours, theirs = Proxy(length), Proxy(length)
        with pytest.raises(sqlite3.ProgrammingError, match="Incorrect number of bindings"):
            ref.execute("select ?, ?", theirs)
        with pytest.raises(zibex.ProgrammingError, match=f"^incorrect number of parameter values, expected 2, got "
                                                         f"{length}$"):
            cur.execute("select ?, ?", ours)
        assert ours.asked == theirs.asked == 0
        with pytest.raises(zibex.ProgrammingError, match="expected 2"):
            cur.executemany("insert into t values (?, ?)", [Proxy(length)])


# Values as sqlite3 binds them, read back through SELECT ? and through a TEXT column of an attached
# database: bytes of every type as blobs, times and date-times with their microseconds.
VALUES = [
    bytearray(b"\x00ab"), memoryview(b"cd\xff"), memoryview(bytearray(b"ef")),
    datetime.datetime(2024, 3, 5, 3, 4, 5, 6), datetime.datetime(2024, 3, 5, 7, 8, 9, 654321),
    datetime.datetime(1, 1, 1), datetime.datetime(9999, 12, 31, 23, 59, 59, 999999),
]


def plain(value):
    return bytes(value) if isinstance(value, zibex.binary) else value


def test_values_bind_as_in_sqlite3(tmp_path):
    lite = sqlite3.connect(str(tmp_path / "x.db"))
    lite.execute("create table t (id INTEGER, v TEXT)")
    lite.commit()
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.execute(f"attach database '{tmp_path / 'x.db'}' as x")
    for i, value in enumerate(VALUES):
        want = lite.execute("select ?", (value,)).fetchone()[0]
        assert plain(cur.execute("select ?", (value,)).fetchone()[0]) == want, value
        cur.execute("insert into x.t values (?, ?)", (i, value))
        stored = lite.execute("select v from t where id = ?", (i,)).fetchone()[0]
        if isinstance(value, datetime.datetime):
            # sqlite3 writes six digits of a fraction, the module the digits it has.
            assert datetime.datetime.fromisoformat(stored) == value
        else:
            assert stored == want
    # sqlite3 binds no time; the module its text, microseconds kept.
    assert cur.execute("select ?", (datetime.time(3, 4, 5, 6),)).fetchone() == ("03:04:05.000006",)


def test_a_date_time_field_keeps_the_millisecond(tmp_path):
    # A DBF date-time keeps milliseconds: the digits past them are dropped as it stores them.
    cur = zibex.connect(f"Database={tmp_path};DBFFormat=VisualFoxPro").cursor()
    cur.execute("create table d (t datetime)")
    cur.execute("insert into d values (?)", (datetime.datetime(2024, 3, 5, 7, 8, 9, 654321),))
    assert cur.execute("select t from d").fetchall() == [(datetime.datetime(2024, 3, 5, 7, 8, 9, 654000),)]


def test_a_declared_date_time_converts_other_kinds_and_keeps_the_microseconds(tmp_path):
    # setinputsizes(datetime) binds a date or a text as the timestamp it converts to (and refuses
    # what converts to none); a datetime binds its text whole.
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.setinputsizes(datetime.datetime)
    for value, bound in [(datetime.date(2024, 1, 2), "2024-01-02 00:00:00"), ("2024-01-02 03:04", "2024-01-02 03:04:00"),
                         (datetime.datetime(2024, 1, 2, 3, 4, 5, 6), "2024-01-02 03:04:05.000006")]:
        assert cur.execute("select ?", (value,)).fetchall() == [(bound,)], value
    with pytest.raises(zibex.DataError, match="the int value of row 1 does not convert to the declared datetime"):
        cur.execute("select ?", (5,))
