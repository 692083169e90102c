import re
import subprocess
import sys

import pytest
import zibex


def test_constants():
    assert (zibex.apilevel, zibex.threadsafety, zibex.paramstyle, zibex.version) == ("2.0", 2, "named", "1.3.0")


def test_module_doc():
    doc = zibex.__doc__
    assert doc.startswith("Tobrel Python DB-API module for Zibex\r\n")
    assert "Version: 1.3.0" in doc
    assert re.search(r"Homepage:\r\n    https?://\S+/python/zibex$", doc)


FUNCTIONS = ["Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_docs_follow_the_help_layout(name):
    lines = getattr(zibex, name).__doc__.split("\r\n")
    assert lines[0] and not lines[0].startswith(" ")
    headings = [line for line in lines if line and not line.startswith(" ")][1:]
    assert headings[:3] == ["SYNTAX", "ARGUMENTS", "RETURN VALUE"]
    assert set(headings[3:]) <= {"REMARKS"}
    syntax = lines[lines.index("SYNTAX") + 1]
    assert syntax.startswith("    " + name + "(")


def test_public_names():
    expected = {"Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary",
                "apilevel", "threadsafety", "paramstyle", "version",
                "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError",
                "IntegrityError", "InternalError", "ProgrammingError", "NotSupportedError",
                "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID", "SPECIFIC", "binary", "NaN", "Infinity"}
    assert {n for n in dir(zibex) if not n.startswith("__")} == expected


def test_binary_function_builds_the_type():
    b = zibex.Binary(b"ab")
    assert type(b) is zibex.binary
    assert b == zibex.binary(b"ab")


def test_fresh_interpreter_imports_and_exits_cleanly():
    code = ("import threading, zibex; zibex.Binary(b'x'); zibex.TimestampFromTicks(0); "
            "assert threading.active_count() == 1, threading.enumerate()")
    result = subprocess.run([sys.executable, "-X", "dev", "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
