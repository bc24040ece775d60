import pytest

from leakcheck import assert_no_leak

pytestmark = pytest.mark.leak


def test_a_leak_is_reported():
    kept = []
    with pytest.raises(AssertionError, match="reference count grew"):
        assert_no_leak(lambda: kept.append(object()))


def test_steady_state_passes():
    assert_no_leak(lambda: [object() for _ in range(10)])
