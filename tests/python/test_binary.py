import re

import pytest
import zibex


@pytest.mark.parametrize("source,content", [
    (b"ab", b"ab"),
    (bytearray(b"ab"), b"ab"),
    (memoryview(b"xaby")[1:3], b"ab"),
    ("ab", b"ab"),
    ("a\x00b", b"a"),
    ("\u00e9", "\u00e9".encode()),
    (b"", b""),
])
def test_construction(source, content):
    b = zibex.binary(source)
    assert b.value == content and type(b.value) is bytes
    assert bytes(b) == content
    assert memoryview(b).tobytes() == content
    assert zibex.binary(value=source) == content


@pytest.mark.parametrize("other,equal", [
    (b"ab", True),
    ("ab", True),
    (zibex.binary(b"ab"), True),
    (b"abc", False),
    ("a", False),
    (zibex.binary(b"b"), False),
    (bytearray(b"ab"), True),  # bytearray compares through the buffer interface
    (1, False),
])
def test_comparison(other, equal):
    b = zibex.binary(b"ab")
    assert (b == other) is equal
    assert (b != other) is (not equal)


@pytest.mark.parametrize("other", [b"ab", "ab", zibex.binary(b"ab")])
def test_ordering_is_not_supported(other):
    with pytest.raises(TypeError):
        zibex.binary(b"ab") < other


@pytest.mark.parametrize("args,kwargs", [((), {}), ((1, 2), {}), ((b"a",), {"value": b"b"})])
def test_wrong_argument_count(args, kwargs):
    with pytest.raises(zibex.ProgrammingError, match="^incorrect number of arguments$"):
        zibex.binary(*args, **kwargs)


@pytest.mark.parametrize("value", [5, None, [1]])
def test_value_without_buffer(value):
    with pytest.raises(TypeError):
        zibex.binary(value)
    b = zibex.binary(b"ab")
    with pytest.raises(TypeError):
        b.value = value
    assert b.value is None
    assert str(b) == "b''"
    assert re.fullmatch(r"<zibex\.binary object at 0x[0-9a-f]+; value=b''>", repr(b))
    assert b != b"ab"
    with pytest.raises(BufferError):
        bytes(b)


def test_value_setter_and_text_forms():
    b = zibex.binary(b"ab")
    b.value = "xy"
    assert b.value == b"xy"
    assert str(b) == str(b"xy")
    assert re.fullmatch(r"<zibex\.binary object at 0x[0-9a-f]+; value=b'xy'>", repr(b))
    assert ("%x" % id(b)) in repr(b)


def test_buffer_is_read_only():
    view = memoryview(zibex.binary(b"ab"))
    assert view.readonly
    with pytest.raises(TypeError):
        view[0] = 1
