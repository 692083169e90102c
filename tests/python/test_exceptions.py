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
