"""What the pytest files share: the folder of the sample folders."""
import os

SAMPLES = os.environ.get("ZBX_TESTDATA", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                                      "testdata", "xbase"))
