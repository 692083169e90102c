import re
import sqlite3

import pytest
import zibex


@pytest.mark.parametrize("expression,expected", [
    ("501 in STRING", True),
    ("'Char' in STRING", True),
    ("'char' in STRING", False),
    ("502 in STRING and 513 in STRING", True),
    ("503 in NUMBER and 'Currency' in NUMBER", True),
    ("507 in NUMBER and 'Logical' in NUMBER", True),
    ("list(NUMBER)[:7]", [(510, "Integer"), (509, "Double"), (503, "Numeric"), (508, "Float"), (551, "Currency"),
                          (552, "Autoincrement"), (507, "Logical")]),
    ("str(NUMBER) == str(NUMBER.values)", True),
    ("sorted(DATETIME.values)[:2]", [504, 505]),
])
def test_membership_with_dbf_codes(expression, expected):
    assert eval(expression, vars(zibex)) == expected


# Each group holds exactly its codes, in this order, named as the engines register them: the DBF
# field types, the SQL engine's types of computed columns, then SQLite's types of the columns of an
# attached database.
@pytest.mark.parametrize("name,items", [
    ("STRING", [(501, "Char"), (513, "VarChar"), (502, "Memo"), (5001, "String"), (5003, "WideString"),
                (5005, "Char"), (5006, "WideChar"), (5032, "Memo"), (5033, "WideMemo"), (5037, "GUID"), (603, "Text"),
                (615, "Char"), (616, "VarChar"), (617, "CLOB"), (633, "GUID")]),
    ("BINARY", [(511, "Blob"), (512, "VarBinary"), (5028, "Bytes"), (5029, "VarBytes"), (5030, "ExtVarBytes"),
                (5031, "BLOB"), (604, "BLOB"), (625, "Binary"), (626, "VarBinary")]),
    ("NUMBER", [(510, "Integer"), (509, "Double"), (503, "Numeric"), (508, "Float"), (551, "Currency"),
                (552, "Autoincrement"), (507, "Logical"), (5007, "TinyInt"), (5008, "Byte"), (5009, "SmallInt"),
                (5010, "Integer"), (5011, "Word"), (5012, "LongWord"), (5013, "Int64"), (5014, "UInt64"),
                (5015, "Single"), (5016, "Float"), (5017, "Extended"), (5018, "Currency"), (5019, "Numeric"),
                (5020, "BCD"), (5021, "FmtBCD"), (5027, "Boolean"), (601, "Integer"), (602, "Real"), (606, "TinyInt"),
                (607, "Int2"), (608, "SmallInt"), (609, "Int"), (610, "MediumInt"), (611, "BigInt"),
                (612, "Unsigned BigInt"), (613, "Int8"), (614, "Int64"), (618, "Float"), (619, "Double"),
                (620, "Numeric"), (621, "Decimal"), (622, "Number"), (623, "Money"), (624, "Bool"), (631, "Bit")]),
    ("DATETIME", [(504, "Date"), (505, "Time"), (5022, "Date"), (5023, "Time"), (5024, "DateTime"),
                  (5025, "Timestamp"), (5026, "TimestampOffset"), (627, "Date"), (628, "Time"), (629, "DateTime"),
                  (630, "Timestamp")]),
    ("ROWID", [(552, "Autoincrement")]),
    ("SPECIFIC", []),
])
def test_group_codes(name, items):
    assert list(getattr(zibex, name).values.items()) == items


# Each column a result can have equals the type object of its kind (the DB-API's test of a type
# code), and no other but NUMBER and ROWID for an autoincrement field. (table format, definition,
# the columns of each kind)
NUMERIC_COLUMNS = [
    ("VisualFoxPro", "i integer, n numeric(6,2), f float(10,2), b double, y currency, a autoinc, "
     "c char(3), d date, t datetime, l logical, m memo, v varchar(4), w varbinary(4), g blob",
     {"NUMBER": "i n f b y a l", "STRING": "c m v", "DATETIME": "d t", "BINARY": "w g"}),
    ("FoxPro2", "n numeric(6,2), c char(3), d date, l logical, m memo",
     {"NUMBER": "n l", "STRING": "c m", "DATETIME": "d", "BINARY": ""}),
    ("dBaseIV", "n numeric(6,2), f float(10,2), c char(3), d date, l logical, m memo",
     {"NUMBER": "n f l", "STRING": "c m", "DATETIME": "d", "BINARY": ""}),
    ("dBaseVII", "i integer, n numeric(6,2), f float(10,2), o double, a autoinc, c char(3), d date, "
     "t timestamp, l logical, b binary", {"NUMBER": "i n f o a l", "STRING": "c", "DATETIME": "d t", "BINARY": "b"}),
]
# Computed columns of every kind SQLite gives: numbers (an integer, a real, a bound number, a count,
# a comparison), text (a literal, a bound str, a concatenation), bytes (a literal, a bound bytes).
COMPUTED = {"NUMBER": "1 + 1, 2.5 * 2, ?, count(*), 1 < 2", "STRING": "'x', ?, 'a' || 'b'", "BINARY": "x'00', ?",
            "DATETIME": ""}
GROUPS = ["NUMBER", "STRING", "DATETIME", "BINARY", "ROWID"]


def check_groups(description, expected):
    """Each column's type code against every type object: equal to its kind's only."""
    for name, code, *_ in description:
        kinds = [group for group in GROUPS if code == getattr(zibex, group)]
        assert kinds == expected[name.lower()], (name, code)


@pytest.mark.parametrize("fmt,definition,kinds", NUMERIC_COLUMNS, ids=[c[0] for c in NUMERIC_COLUMNS])
def test_every_column_equals_the_type_object_of_its_kind(tmp_path, fmt, definition, kinds):
    conn = zibex.connect(f"Database={tmp_path};DBFFormat={fmt}")
    cur = conn.cursor()
    cur.execute(f"create table t ({definition})")
    cur.execute("insert into t (c) values ('x')")
    fields = [(kind, column) for kind, columns in kinds.items() for column in columns.split()]
    computed = [(kind, item) for kind, items in COMPUTED.items() for item in filter(None, items.split(", "))]
    items = [column for _, column in fields] + [f"{item} as e{i}" for i, (_, item) in enumerate(computed)]
    cur.execute(f"select {', '.join(items)} from t", (7, "text", b"\x01"))
    expected = {column: [kind] + (["ROWID"] if column == "a" else []) for kind, column in fields}
    expected.update({f"e{i}": [kind] for i, (kind, _) in enumerate(computed)})
    check_groups(cur.description, expected)
    conn.close()


# Columns of an attached database, of each of SQLite's type names, equal the type object of what
# they read as.
ATTACHED = {
    "NUMBER": ["INTEGER", "INT", "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "UNSIGNED BIG INT", "INT2", "INT8",
               "REAL", "DOUBLE", "DOUBLE PRECISION", "FLOAT", "NUMERIC", "DECIMAL(10,5)", "BOOLEAN", "MONEY"],
    "STRING": ["CHARACTER(20)", "VARCHAR(255)", "VARYING CHARACTER(255)", "NCHAR(55)", "NATIVE CHARACTER(70)",
               "NVARCHAR(100)", "TEXT", "CLOB", "GUID"],
    "BINARY": ["BLOB", "VARBINARY(8)", "BINARY(4)"],
    "DATETIME": ["DATE", "DATETIME", "TIMESTAMP", "TIME"],
}


def test_attached_columns_equal_the_type_object_of_their_kind(tmp_path):
    declared = [(kind, name) for kind, names in ATTACHED.items() for name in names]
    path = str(tmp_path / "x.db")
    ref = sqlite3.connect(path)
    ref.execute(f"create table t ({', '.join(f'c{i} {name}' for i, (_, name) in enumerate(declared))})")
    ref.close()
    cur = zibex.connect(f"Database={tmp_path}").cursor()
    cur.execute(f"attach database '{path}' as x")
    cur.execute("select * from x.t")
    check_groups(cur.description, {f"c{i}": [kind] for i, (kind, _) in enumerate(declared)})


@pytest.mark.parametrize("expression,expected", [
    ("len(SPECIFIC)", 0),
    ("len(ROWID)", 1),
    ("list(SPECIFIC)", []),
    ("501 in BINARY", False),
    ("'Char' in ROWID", False),
    ("STRING.name", "STRING"),
    ("SPECIFIC.name", "SPECIFIC"),
    ("str(SPECIFIC)", "{}"),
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
