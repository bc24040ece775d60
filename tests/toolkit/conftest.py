import importlib
import os
import pathlib
import sys

import pytest

# ./run test builds the probe module into the build tree and names it here.
PROBE_DIR = os.environ.get("QX_PROBE_DIR")
if PROBE_DIR:
    sys.path.insert(0, PROBE_DIR)


@pytest.fixture(scope="session")
def probe():
    try:
        return importlib.import_module("_qxprobe")
    except ImportError as e:
        pytest.fail(f"the toolkit's probe module _qxprobe is missing from QX_PROBE_DIR "
                    f"({PROBE_DIR or 'not set'}): ./run test builds it ({e})", pytrace=False)


def pytest_collection_modifyitems(config, items):
    # Every toolkit test also runs on the debug interpreter.
    here = pathlib.Path(__file__).resolve().parent
    for item in items:
        if here in item.path.resolve().parents:
            item.add_marker(pytest.mark.debug)
