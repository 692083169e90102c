import re

import pytest
import zibex


@pytest.mark.parametrize("expression,expected", [
    ("501 in STRING", True),
    ("'Char' in STRING", True),
    ("'char' in STRING", False),
    ("502 in STRING and 513 in STRING", True),
    ("503 in NUMBER", False),
    ("list(NUMBER)", [(510, "Integer"), (509, "Double")]),
    ("str(NUMBER) == str(NUMBER.values)", True),
    ("sorted(DATETIME.values)", [504, 505]),
])
def test_membership_with_dbf_codes(expression, expected):
    assert eval(expression, vars(zibex)) == expected


# Each group holds exactly its DBF codes, in this order, named as the DBF engine registers them;
# Numeric, Logical, Float, Blob, VarBinary, Currency and Autoincrement belong to none.
@pytest.mark.parametrize("name,items", [
    ("STRING", [(501, "Char"), (513, "VarChar"), (502, "Memo")]),
    ("NUMBER", [(510, "Integer"), (509, "Double")]),
    ("DATETIME", [(504, "Date"), (505, "Time")]),
    ("BINARY", []),
    ("ROWID", []),
    ("SPECIFIC", []),
])
def test_group_codes(name, items):
    assert list(getattr(zibex, name).values.items()) == items


@pytest.mark.parametrize("expression,expected", [
    ("len(BINARY)", 0),
    ("len(ROWID)", 0),
    ("list(BINARY)", []),
    ("501 in BINARY", False),
    ("'Char' in ROWID", False),
    ("STRING.name", "STRING"),
    ("SPECIFIC.name", "SPECIFIC"),
    ("str(BINARY)", "{}"),
    ("type(STRING).__name__", "dbtype"),
])
def test_type_object_shape(expression, expected):
    assert eval(expression, vars(zibex)) == expected


def test_item_out_of_range():
    with pytest.raises(IndexError, match="^index out of range$"):
        zibex.NUMBER[len(zibex.NUMBER)]


@pytest.mark.parametrize("operand", [5.0, None, b"Char", (501,)])
def test_membership_of_other_kinds_is_not_supported(operand):
    with pytest.raises(zibex.NotSupportedError, match="^incorrect argument type$"):
        operand in zibex.STRING


def test_members_are_read_only():
    with pytest.raises(AttributeError):
        zibex.STRING.name = "X"
    with pytest.raises(AttributeError):
        zibex.STRING.values = {}


def test_type_object_made_by_python():
    empty = type(zibex.STRING)()
    assert len(empty) == 0
    assert 501 not in empty and "Char" not in empty
    assert str(empty) == "None"
    assert empty.values is None and empty.name is None
    assert list(empty) == []


@pytest.mark.parametrize("expression,expected", [
    ("NaN == NaN", True),
    ("NaN != NaN", False),
    ("NaN == float('nan')", False),
    ("NaN != float('nan')", True),
    ("NaN == 1", False),
    ("NaN < 1", False),
    ("NaN >= NaN", False),
    ("Infinity == Infinity", True),
    ("Infinity == float('inf')", False),
    ("(-Infinity) is (-Infinity)", True),
    ("type(-Infinity).__name__", "-Infinity"),
    ("type(-Infinity).__module__", "zibex"),
    ("type(NaN)() == NaN", True),
])
def test_special_numbers(expression, expected):
    assert eval(expression, vars(zibex)) == expected


def test_negative_infinity_type_name():
    assert re.fullmatch(r"<class 'zibex\.-Infinity'>", repr(type(-zibex.Infinity)))
    assert type(-zibex.Infinity) is not type(zibex.Infinity)
