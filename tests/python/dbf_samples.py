"""What the pytest files share: the folder of the sample tables ($ZBX_TESTDATA/xbase, by default
tests/data/xbase of the project)."""
import os

TESTDATA = os.environ.get("ZBX_TESTDATA") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")
SAMPLES = os.path.join(TESTDATA, "xbase")
