import json
import os
import pathlib
import shutil
import subprocess

import pytest

_ROOT = pathlib.Path(__file__).resolve().parents[3]


def _tool():
    # The table engine's test command line, from the sanitizer tree the test command builds or
    # from the normal build tree.
    named = os.environ.get("ZBX_DBF_TOOL")
    candidates = [pathlib.Path(named)] if named else [_ROOT / "build-san/tests/dbf_table_tool",
                                                      _ROOT / "build/tests/dbf_table_tool"]
    for candidate in candidates:
        if candidate.is_file():
            return str(candidate)
    raise RuntimeError("dbf_table_tool not built (looked for %s)" % ", ".join(map(str, candidates)))


class Engine:
    """Drives the table engine through its test command line."""

    def __init__(self, tool):
        self.tool = tool

    def _run(self, *args):
        done = subprocess.run([self.tool, *map(str, args)], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("dbf_table_tool %s failed: %s" % (" ".join(map(str, args)), done.stderr))
        return done.stdout

    def dump(self, path, fmt, code_page=None):
        path = pathlib.Path(path)
        args = ["dump", path.parent, path.name, fmt] + ([code_page] if code_page is not None else [])
        return json.loads(self._run(*args))

    def apply(self, path, fmt, operations, code_page=None):
        path = pathlib.Path(path)
        ops = path.parent / (path.name + ".ops.json")
        ops.write_text(json.dumps(operations, ensure_ascii=False), encoding="utf-8")
        self._run("apply", path.parent, path.name, fmt, ops, *([code_page] if code_page is not None else []))
        ops.unlink()

    def index(self, path, fmt, fields):
        """Creates the table's compound index with a tag per field."""
        path = pathlib.Path(path)
        self._run("index", path.parent, path.name, fmt, ",".join(fields))

    def sql(self, folder, options, *statements):
        """Runs statements through a DBF connection to the folder; the rows of each query."""
        out = self._run("sql", folder, options, *statements)
        return [json.loads(line) for line in out.splitlines() if line.strip()]

    def tags(self, path, fmt, code_page=None):
        """Every tag of the table's compound index: type, descending flag, records in key order."""
        path = pathlib.Path(path)
        args = ["tags", path.parent, path.name, fmt] + ([code_page] if code_page is not None else [])
        return json.loads(self._run(*args))


@pytest.fixture(scope="session")
def engine():
    return Engine(_tool())


@pytest.fixture
def corpus(tmp_path):
    """Copies a folder of the sample tables to a temporary folder and answers the copy."""
    root = pathlib.Path(os.environ.get("ZBX_TESTDATA") or _ROOT / "tests/data") / "xbase"

    def copy(name):
        target = tmp_path / name
        shutil.copytree(root / name, target)
        return target

    return copy
