"""The installed distribution: one version everywhere, and metadata that tells
the truth about the interpreter running these tests."""

import subprocess
import sys
import sysconfig
from importlib import metadata
from pathlib import Path

import pytest

import pelagrin
import pelagrin_cli

VERSION = metadata.version("pelagrin")


def test_module_and_command_carry_the_distribution_version():
    assert pelagrin.__version__ == VERSION
    assert pelagrin_cli.__version__ == VERSION


@pytest.mark.parametrize(
    "command",
    [
        pytest.param([str(Path(sysconfig.get_path("scripts")) / "pelagrin")], id="console-script"),
        pytest.param([sys.executable, "-m", "pelagrin_cli"], id="python-m"),
    ],
)
def test_version_option_prints_the_version(command):
    result = subprocess.run([*command, "--version"], capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (0, f"pelagrin {VERSION}\n", "")


def test_metadata_names_this_interpreter_and_the_typed_surface():
    meta = metadata.metadata("pelagrin")
    classifiers = meta.get_all("Classifier")
    assert f"Programming Language :: Python :: {sys.version_info.major}.{sys.version_info.minor}" in classifiers
    assert "Typing :: Typed" in classifiers
    assert meta["License-Expression"] == "MIT"
    assert meta["Summary"]
