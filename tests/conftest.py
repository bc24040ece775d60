def pytest_configure(config):
    config.addinivalue_line("markers", "leak: reference-count checks, run under the debug interpreter")
