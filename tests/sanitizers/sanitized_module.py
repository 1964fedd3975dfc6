"""pytest plugin for the sanitizer runs.

The tests must import the sanitized build: run.sh puts its install folder first on
the path and names it in PELAGRIN_SANITIZED_BUILD; a module found anywhere else
(the one installed in the virtual environment, say) would run the tests without
the sanitizers and pass silently, so the session stops before the first test
instead. The module's file is shown in the header of the run.

Reports must survive pytest's capture of standard error, which is lost when a
report ends the process: run.sh sends them to files in SANITIZER_REPORTS. The
undefined-behaviour runtime ignores the log_path option when it runs beside
AddressSanitizer, so its report path is set here, through its own interface.
"""

import ctypes
import os

import pytest


def loaded_module_file():
    import pelagrin

    return os.path.realpath(pelagrin.__file__)


def pytest_configure(config):
    expected = os.path.realpath(os.environ["PELAGRIN_SANITIZED_BUILD"])
    loaded = loaded_module_file()
    if os.path.dirname(loaded) != expected:
        raise pytest.UsageError(f"the tests import {loaded}, not the sanitized module of {expected}")
    send_undefined_behaviour_reports_to(os.path.join(os.environ["SANITIZER_REPORTS"], "ubsan"))


def send_undefined_behaviour_reports_to(path):
    try:
        runtime = ctypes.CDLL("libubsan.so.1", mode=os.RTLD_NOLOAD)  # only if the module brought it in
    except OSError:
        return
    runtime.__sanitizer_set_report_path(path.encode())


def pytest_report_header(config):
    return f"pelagrin module under test: {loaded_module_file()}"
