import subprocess
import sys

import pytest

import qxencryption
from module_layout import assert_namespace


def test_only_standard_attributes_and_empty_all():
    assert_namespace(qxencryption, ["__all__"])
    assert qxencryption.__all__ == [] and type(qxencryption.__all__) is list
    assert qxencryption.__name__ == "qxencryption" and qxencryption.__package__ == ""
    with pytest.raises(AttributeError):
        qxencryption.encrypt


def test_star_import_binds_nothing_and_needs_nothing_else():
    # A fresh interpreter: the import alone, with no other module of the
    # package loaded first.
    code = ("import sys; before = set(sys.modules); ns = {}; "
            "exec('from qxencryption import *', ns); "
            "print(sorted(k for k in ns if k != '__builtins__')); "
            "print(sorted(m for m in set(sys.modules) - before if m.startswith('qx')))")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                         text=True, cwd="/").stdout.split("\n")
    assert out[:2] == ["[]", "['qxencryption']"]
