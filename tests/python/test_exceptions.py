import sqlite3
import subprocess
import sys
import textwrap

import pytest
import zibex

CLASSES = [
    ("Warning", Exception),
    ("Error", Exception),
    ("InterfaceError", zibex.Error),
    ("DatabaseError", zibex.Error),
    ("DataError", zibex.DatabaseError),
    ("OperationalError", zibex.DatabaseError),
    ("IntegrityError", zibex.DatabaseError),
    ("InternalError", zibex.DatabaseError),
    ("ProgrammingError", zibex.DatabaseError),
    ("NotSupportedError", zibex.DatabaseError),
]


@pytest.mark.parametrize("name,base", CLASSES)
def test_exception_class(name, base):
    cls = getattr(zibex, name)
    assert cls.__bases__ == (base,)
    assert cls.__name__ == name and cls.__module__ == "zibex"
    assert cls.__doc__.endswith("The `%s` exception is a subclass of `%s`." % (name, base.__name__))
    assert "\r\n" in cls.__doc__


def test_hierarchy():
    assert issubclass(zibex.OperationalError, zibex.DatabaseError)
    assert issubclass(zibex.DatabaseError, zibex.Error)
    assert issubclass(zibex.Error, Exception)
    assert issubclass(zibex.Warning, Exception) and not issubclass(zibex.Warning, zibex.Error)


def test_binding_errors_carry_no_error_code():
    with pytest.raises(zibex.ProgrammingError) as info:
        zibex.binary()
    assert info.value.args == ("incorrect number of arguments",)
    assert not hasattr(info.value, "error_code")


def test_a_write_the_system_refuses_gives_its_error_number_and_text(tmp_path):
    # A file-size limit refuses the write past it with EFBIG, as a full disk refuses one with
    # ENOSPC: the message names the file and the system's error as the system does, on one line,
    # and the exception keeps its class.
    child = textwrap.dedent("""
        import resource, signal, sys
        import zibex
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro")
        c.cursor().execute("create table t (NAME char(200))")
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            c.cursor().executemany("insert into t values (?)", [("n%%d" %% i,) for i in range(100)])
        except zibex.OperationalError as e:
            print(str(e))
            sys.exit(3)
    """ % tmp_path)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert done.returncode == 3, done.stdout + done.stderr
    message = done.stdout
    assert 'Cannot write file "%s/t.DBF". System error 27 (EFBIG): File too large' % tmp_path in message, message
    assert "\r" not in message and "OS Code" not in message


class Raised(Exception):
    pass


# Caller code that produces parameters, raising `error` once it has given one set or value.
def _generator(error):
    def sets():
        yield (1,)
        raise error
    return "executemany", sets()


def _getitem(error):
    class Sets:
        def __getitem__(self, i):
            if i == 1:
                raise error
            return (1,)
    return "executemany", Sets()


def _key_eq(error):
    class Key(str):
        def __hash__(self):
            return hash("n")

        def __eq__(self, other):
            raise error
    return "execute", {Key("m"): 1}


@pytest.mark.parametrize("source", [_generator, _getitem, _key_eq], ids=["generator", "getitem", "key_eq"])
@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, MemoryError, ValueError, Raised])
def test_an_exception_of_parameter_code_passes_as_it_is(tmp_path, source, kind):
    # The exception object the caller's code raised reaches the caller, as Python's sqlite3 lets
    # it through; nothing is written and the cursor goes on.
    c = zibex.connect("Database=%s;DBFFormat=VisualFoxPro" % tmp_path)
    cur = c.cursor()
    cur.execute("create table t (n numeric(5))")
    lite = sqlite3.connect(":memory:")
    lite.execute("create table t (n)")
    for runner in (cur, lite):
        error = kind("from the caller")
        method, params = source(error)
        with pytest.raises(kind) as info:
            getattr(runner, method)("insert into t values (:n)", params)
        assert info.value is error, runner
    assert cur.execute("select count(*) from t").fetchone() == (0,)
