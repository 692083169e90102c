import re

import pytest
import zibex


@pytest.mark.parametrize("expression,expected", [
    ("501 in STRING", True),
    ("'Char' in STRING", True),
    ("'char' in STRING", False),
    ("502 in STRING and 513 in STRING", True),
    ("503 in NUMBER and 'Currency' in NUMBER", True),
    ("507 in NUMBER or 'Logical' in NUMBER", False),
    ("list(NUMBER)[:6]", [(510, "Integer"), (509, "Double"), (503, "Numeric"), (508, "Float"), (551, "Currency"),
                          (552, "Autoincrement")]),
    ("str(NUMBER) == str(NUMBER.values)", True),
    ("sorted(DATETIME.values)", [504, 505]),
])
def test_membership_with_dbf_codes(expression, expected):
    assert eval(expression, vars(zibex)) == expected


# Each group holds exactly its codes, in this order, named as the engines register them: NUMBER
# every numeric DBF field type, then the SQL engine's numeric types of computed columns; Logical,
# Blob and VarBinary belong to none.
@pytest.mark.parametrize("name,items", [
    ("STRING", [(501, "Char"), (513, "VarChar"), (502, "Memo")]),
    ("NUMBER", [(510, "Integer"), (509, "Double"), (503, "Numeric"), (508, "Float"), (551, "Currency"),
                (552, "Autoincrement"), (5007, "TinyInt"), (5008, "Byte"), (5009, "SmallInt"), (5010, "Integer"),
                (5011, "Word"), (5012, "LongWord"), (5013, "Int64"), (5014, "UInt64"), (5015, "Single"),
                (5016, "Float"), (5017, "Extended"), (5018, "Currency"), (5019, "Numeric"), (5020, "BCD"),
                (5021, "FmtBCD")]),
    ("DATETIME", [(504, "Date"), (505, "Time")]),
    ("BINARY", []),
    ("ROWID", []),
    ("SPECIFIC", []),
])
def test_group_codes(name, items):
    assert list(getattr(zibex, name).values.items()) == items


# Every numeric column a result can have equals NUMBER (the DB-API's test of a type code); no
# other column does. (table format, definition, numeric columns, other columns)
NUMERIC_COLUMNS = [
    ("VisualFoxPro", "i integer, n numeric(6,2), f float(10,2), b double, y currency, a autoinc, "
     "c char(3), d date, t datetime, l logical, m memo, v varchar(4), w varbinary(4)",
     "i n f b y a", "c d t l m v w"),
    ("FoxPro2", "n numeric(6,2), c char(3), d date, l logical, m memo", "n", "c d l m"),
    ("dBaseIV", "n numeric(6,2), f float(10,2), c char(3), d date, l logical, m memo", "n f", "c d l m"),
    ("dBaseVII", "i integer, n numeric(6,2), f float(10,2), o double, a autoinc, c char(3), d date, "
     "t timestamp, l logical", "i n f o a", "c d t l"),
]


@pytest.mark.parametrize("fmt,definition,numeric,other", NUMERIC_COLUMNS, ids=[c[0] for c in NUMERIC_COLUMNS])
def test_every_numeric_column_equals_number(tmp_path, fmt, definition, numeric, other):
    conn = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = conn.cursor()
    cur.execute(f"create table t ({definition})")
    cur.execute("insert into t (c) values ('x')")
    # Computed columns of every numeric kind SQLite gives: an integer, a real, a bound number, a count.
    cur.execute(f"select {', '.join(numeric.split())}, 1 + 1, 2.5 * 2, ?, count(*), "
                f"{', '.join(other.split())}, 'x' from t", (7,))
    codes = [(d[0].lower(), d[1]) for d in cur.description]
    computed = len(numeric.split()) + 4
    assert [name for name, code in codes if code == zibex.NUMBER] == [name for name, _ in codes[:computed]]
    assert [name for name, code in codes if code != zibex.NUMBER] == [name for name, _ in codes[computed:]]
    conn.close()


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
