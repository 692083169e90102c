import os
import site
import sqlite3
import subprocess
import sys
import sysconfig

import pytest

import zibex

# The tests run against the module that pip installed, never a build tree.
_installed = {os.path.realpath(p) for p in [sysconfig.get_paths()["platlib"], *site.getsitepackages()]}
if os.path.realpath(os.path.dirname(zibex.__file__)) not in _installed:
    raise RuntimeError("zibex is not the installed module: %s" % zibex.__file__)


PAGE_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sqlengine", "page_model.py")


@pytest.fixture
def encrypted_database(tmp_path):
    """Makes keyed.db of tmp_path: one row ('TOP-SECRET-TEXT') that Python's sqlite3 wrote, encrypted by the
    page model with the key under the algorithm (its number; "0" TripleDES, the connection's unless one is set)."""
    def make(key, algorithm="0"):
        plain, keyed = str(tmp_path / "plain.db"), str(tmp_path / "keyed.db")
        with sqlite3.connect(plain) as db:
            db.execute("create table t (txt)")
            db.execute("insert into t values ('TOP-SECRET-TEXT')")
        db.close()
        subprocess.run([sys.executable, PAGE_MODEL, "encrypt", algorithm, key.encode().hex(), plain, keyed], check=True)
        return keyed
    return make
