import importlib
import os
import sys

import pytest

# ./run test builds the probe module into the build tree and names it here.
PROBE_DIR = os.environ.get("QX_PROBE_DIR")
if PROBE_DIR:
    sys.path.insert(0, PROBE_DIR)


@pytest.fixture(scope="session")
def probe():
    if PROBE_DIR:
        return importlib.import_module("_qxprobe")
    return pytest.importorskip("_qxprobe", reason="the probe module is built by ./run test")
