import qxencryption

def test_import():
    assert qxencryption.__all__ == []
