"""The type stub installed with the module: type checkers find it with nothing
set, it describes the module that is installed beside it, and its signatures
are the ones the module reports.

Each check runs a tool of its own in a subprocess against the installed
package, from an empty folder, so that nothing of the source tree is seen.
"""

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import pelagrin

INSTALLED_STUB = Path(pelagrin.__file__).parent / "pelagrin-stubs" / "__init__.pyi"
ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")


def run_tool(args, folder):
    return subprocess.run([sys.executable, *args], cwd=folder, capture_output=True, text=True, timeout=600)


def test_stub_is_shipped_as_a_stub_only_package():
    assert INSTALLED_STUB.is_file()
    # A lone .pyi beside the module would be a second copy that mypy ignores.
    assert not (Path(pelagrin.__file__).parent / "pelagrin.pyi").exists()


def test_stubtest_finds_the_stub_and_agrees_with_the_module(tmp_path):
    result = run_tool(["-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), "pelagrin"], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 1 module" in result.stdout


def test_stub_matches_the_signatures_the_module_reports(tmp_path):
    """pybind11-stubgen writes the stub from the module's own signature texts: a
    signature changed in the bindings but not in the stub shows as a difference."""
    result = run_tool(["-m", "pybind11_stubgen", "--exit-code", "pelagrin", "-o", str(tmp_path)], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (tmp_path / "pelagrin.pyi").read_text() == INSTALLED_STUB.read_text()


def test_type_checker_uses_the_stub_for_user_code(tmp_path):
    user_code = tmp_path / "user.py"
    user_code.write_text(
        textwrap.dedent(
            """\
            import numpy as np
            import pelagrin

            sim = pelagrin.pelagrin("map.csv", _dt=1.0, _random_seed=7)
            sim.reset(_seed=3)
            sim.step()
            level = sim.get_normalized_density(gaussian=False)
            counts: np.ndarray = sim.density
            version: str = pelagrin.__version__
            sim.step(2)
            sim.reset(_seed="three")
            """
        )
    )
    result = run_tool(["-m", "mypy", "--no-incremental", "--strict", "--no-error-summary", str(user_code)], tmp_path)
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert [line.split(":")[1] for line in errors] == ["10", "11"], result.stdout + result.stderr
    assert 'Too many arguments for "step"' in errors[0]
    assert '"reset" of "pelagrin" has incompatible type "str"' in errors[1]
