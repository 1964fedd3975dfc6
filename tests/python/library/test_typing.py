"""The library is typed: mypy --strict passes over it, the examples and the README's example."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
# The reinforcement-learning training scripts belong to pelagrin_gym, outside the library this checks.
GYM_EXAMPLES = {"train_ppo.py", "train_response_ppo.py", "summarise_response_training.py"}


def test_the_library_and_the_examples_pass_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("## Python: the spill library") :]
    example = tmp_path / "readme_example.py"
    example.write_text(re.search(r"```python\n(.*?)```", section, re.S).group(1), encoding="utf-8")
    package = ROOT / "src" / "pelagrin_spill"
    # Every module, the subpackages' too; what they import from elsewhere is checked as it is used (silently),
    # so a wrong type crossing into it still fails here.
    modules = sorted(str(path) for path in package.rglob("*.py"))
    examples = sorted(str(path) for path in (ROOT / "examples").glob("*.py") if path.name not in GYM_EXAMPLES)
    files = [*modules, *examples, str(example)]
    checked = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--follow-imports=silent", "--cache-dir", str(tmp_path / "c"), *files],
        cwd=ROOT,
        env={**os.environ, "MYPYPATH": str(ROOT / "src")},
        capture_output=True,
        text=True,
    )
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_package_says_it_is_typed():
    assert (ROOT / "src" / "pelagrin_spill" / "py.typed").is_file()
