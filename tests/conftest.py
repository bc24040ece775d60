def pytest_configure(config):
    config.addinivalue_line("markers", "leak: reference-count checks, run under the debug interpreter")
    config.addinivalue_line(
        "markers", "debug: also run under the debug interpreter, whose assertions check how "
                   "the native code uses the C API")
