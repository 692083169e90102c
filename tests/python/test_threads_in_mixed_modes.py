"""A long stress, run where ZBX_LONG_VECTORS=all (the long tests run it; ZBX_STRESS_SECONDS sets its length, 20 s
by default): threads of one process write one table in Shared, Unsafe and Exclusive connections at once, beside the
rollbacks that closes keep while another program holds the table (mixed_modes_stress.py). Before, a kept rollback
of an Unsafe connection, tried without the interpreter lock, wrote the table at the same moment as another thread's
Unsafe statement: keys went missing from the tag (or it was reported damaged), and UPDATEs by id changed nothing."""

import json
import os
import subprocess
import sys

import dbfread
import pytest

pytestmark = pytest.mark.skipif(os.environ.get("ZBX_LONG_VECTORS") != "all",
                                reason="a long stress: runs where ZBX_LONG_VECTORS=all")

STRESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mixed_modes_stress.py")


def test_threads_in_mixed_modes_beside_kept_rollbacks(tmp_path):
    folder = tmp_path / "db"
    folder.mkdir()
    results = tmp_path / "results.json"
    seconds = float(os.environ.get("ZBX_STRESS_SECONDS", "20"))
    seed = int.from_bytes(os.urandom(4), "little")
    done = subprocess.run([sys.executable, STRESS, str(folder), str(seconds), str(seed), str(results)],
                          capture_output=True, text=True, timeout=seconds * 4 + 120)
    assert done.returncode == 0, "seed %d: %s" % (seed, done.stderr[-3000:])
    result = json.loads(results.read_text())
    # The run did what it is for: transactions committed, and kept rollbacks tried beside the writers.
    assert result["committed"] > 0 and result["kept_tries"] > 0, result
    assert (result["missed"], result["faults"], result["wrong"], result["left"]) == (0, [], 0, []), \
        "seed %d: %s" % (seed, result)
    # An independent reader finds the rows the module found.
    (path,) = folder.glob("[tT].[dD][bB][fF]")
    assert len(dbfread.DBF(str(path), load=True).records) == result["rows"]
