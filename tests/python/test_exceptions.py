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
