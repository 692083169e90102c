"""The example of the main job: runs over the project's sample tables and refuses missing folders."""
import os
import shutil
import subprocess
import sys

import pytest

from dbf_samples import SAMPLES

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "sample_tables.py")


def run(*args):
    return subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True, timeout=120)


def test_default_folder_is_the_projects_samples():
    done = run()
    assert done.returncode == 0, done.stderr
    # One line per query of each folder, and rows under them (the indexed lookup finds its SKU).
    assert "cdx_fpt: select SKU, QTY, PRICE from inventory where SKU = 'SKU-0074B'" in done.stdout
    assert "'SKU-0074B'" in done.stdout.split("where SKU = 'SKU-0074B'")[1]
    for folder in ("cdx_fpt", "dbase3_dbt", "cdx_smt", "vfp_cdx", "cp866"):
        assert "\n%s: select" % folder in "\n" + done.stdout


@pytest.mark.parametrize("case", ["root", "one folder"])
def test_missing_folder_fails_naming_it(tmp_path, case):
    if case == "root":
        root = missing = tmp_path / "nowhere"
    else:
        root = tmp_path / "samples"
        shutil.copytree(SAMPLES, root)
        missing = root / "vfp_cdx"
        shutil.rmtree(missing)
    done = run(str(root))
    assert done.returncode == 2
    assert str(missing) in done.stderr
    assert done.stdout == ""
