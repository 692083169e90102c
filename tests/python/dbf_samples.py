"""What the pytest files share: the sample folders and whether this build has the DBF connection."""
import os

import pytest

import zibex

SAMPLES = os.environ.get("ZBX_TESTDATA", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                                      "testdata", "xbase"))


def _dbf_connection_available():
    try:
        zibex.connect("Database=.")
    except zibex.OperationalError as e:
        return "not available in this build" not in str(e)
    return True


needs_dbf = pytest.mark.skipif(not _dbf_connection_available(),
                               reason="the DBF connection is not part of this build yet")
