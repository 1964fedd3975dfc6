"""Every command and Python example of the README and the docs pages runs, exits 0 and prints what the page shows.

Each page's examples run in order in a folder of their own, as a reader would try them from the
repository's root: the shipped `examples/` beside them, the example forcing already written, and
the Python blocks sharing one namespace like a notebook's cells.
"""

from __future__ import annotations

import os
import re
import shlex
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from pelagrin_spill.forcing.example import write_example_forcing

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").rglob("*.md")), *sorted((ROOT / "docs").rglob("*.rst"))]
RST_BLOCK = re.compile(r"^\.\. code-block:: (\w+)\n\n((?:(?: {3}.*)?\n)+)", re.M)
FENCE = re.compile(r"^( *)```(sh|python|text)\n(.*?)^\1```", re.S | re.M)
# A synopsis rather than an example: optional parts, alternatives, or a word in capitals that stands for a value.
PLACEHOLDER = re.compile(r"\[|\s\|\s|\.\.\.|(^|\s)[A-Z][A-Z_]+(\.\w+)?(\s|$)")
# Examples that need an optional extra are skipped where it is not installed (stable-baselines3 comes with `train`).
OPTIONAL_IMPORTS = {"gymnasium": "gymnasium", "pelagrin_gym": "gymnasium", "pettingzoo": "pettingzoo",
                    "sb3_vector": "stable_baselines3"}
# Example scripts whose extra may be missing: the package their page says they need.
SCRIPT_NEEDS = {"examples/observed_slick.py": "geopandas"}
# Long episodes are shortened: what is checked is that the example runs, not how long it plays.
SHORTENED = {"max_episode_steps=120": "max_episode_steps=6", "--runs 32": "--runs 4", "--episodes 20": "--episodes 1"}


def _commands(block: str) -> list[str]:
    """The `pelagrin ...` and `python ...` lines of a shell block, continuation lines joined."""
    lines = re.sub(r"\\\n\s*", " ", block).splitlines()
    commands = [line.split(" #")[0].strip() for line in lines]
    return [c for c in commands if re.match(r"(pelagrin|python) ", c) and not PLACEHOLDER.search(c)]


def _examples(page: Path) -> list[tuple[str, str, list[str]]]:
    """(kind, code, printed lines it shows) of each example; the lines are those of a text block right after it."""
    found: list[tuple[str, str, list[str]]] = []
    text = page.read_text(encoding="utf-8")
    if page.suffix == ".rst":  # its code blocks read as the Markdown fences they stand for
        text = RST_BLOCK.sub(lambda block: f"```{block[1]}\n{textwrap.dedent(block[2]).strip()}\n```\n", text)
    fences = list(FENCE.finditer(text))
    for index, fence in enumerate(fences):
        kind, block = fence.group(2), textwrap.dedent(fence.group(3))
        if kind == "text":
            continue
        for old, new in SHORTENED.items():
            block = block.replace(old, new)
        following = fences[index + 1] if index + 1 < len(fences) else None
        shown: list[str] = []
        if following and following.group(2) == "text" and not text[fence.end() : following.start()].strip():
            shown = [line for line in textwrap.dedent(following.group(3)).splitlines() if line.strip() != "..."]
        if kind == "python":
            found.append(("python", block, []))
        else:
            commands = _commands(block)
            found.extend((kind, command, shown if command == commands[-1] else []) for command in commands)
    return found


PAGE_EXAMPLES = {page.relative_to(ROOT).as_posix(): _examples(page) for page in PAGES}


def _skip_without_optional_packages(code: str) -> None:
    for name, package in OPTIONAL_IMPORTS.items():
        if re.search(rf"\b(import|from)\s+[\w.]*{name}\b", code):
            pytest.importorskip(package)


def _run_command(command: str, folder: Path) -> str:
    words = shlex.split(command)
    if words[0] == "python":
        words[0] = sys.executable
    else:
        words = [sys.executable, "-m", "pelagrin_cli", *words[1:]]
    done = subprocess.run(words, cwd=folder, capture_output=True, text=True, timeout=900,
                          env={**os.environ, "MPLBACKEND": "Agg"})
    assert done.returncode == 0, f"{command}\nexit {done.returncode}\n{done.stdout[-2000:]}\n{done.stderr[-2000:]}"
    return done.stdout


@pytest.mark.parametrize("page", [name for name, examples in PAGE_EXAMPLES.items() if examples])
def test_the_examples_of_each_page_run(page, tmp_path, monkeypatch):
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    write_example_forcing(tmp_path / "pelagrin-out" / "forcing")
    monkeypatch.chdir(tmp_path)
    namespace: dict[str, object] = {"__name__": "__docs_example__"}
    printed: list[str] = []  # since the last output shown, so that one text block can show several commands'
    for kind, code, shown in PAGE_EXAMPLES[page]:
        if kind == "sh":
            for script, package in SCRIPT_NEEDS.items():
                if script in code:
                    pytest.importorskip(package)
            printed += _run_command(code, tmp_path).splitlines()
            stale = [line for line in shown if line not in printed]
            assert not stale, f"{page}: `{code}` and the commands before it no longer print\n" + "\n".join(stale)
            printed = printed if not shown else []
        else:
            _skip_without_optional_packages(code)
            exec(compile(code, page, "exec"), namespace)  # noqa: S102 - our own docs


def test_the_pages_hold_examples_that_run_here():
    """A change to the fences or to the placeholder rule must not quietly leave the tutorial untested."""
    assert {"sh", "python"} <= {kind for kind, _, _ in PAGE_EXAMPLES["README.md"]}
    tutorial = [example for name, examples in PAGE_EXAMPLES.items() if name.startswith("docs/tutorial/") for example in examples]
    assert any(code.startswith("pelagrin run --map") for kind, code, _ in tutorial if kind == "sh")
    # The example spill's printed summary is compared line by line.
    assert any(shown for kind, code, shown in PAGE_EXAMPLES["README.md"] if code == "pelagrin run")


def test_the_package_docstring_examples_run(tmp_path, monkeypatch):
    import doctest

    import pelagrin_spill

    monkeypatch.chdir(tmp_path)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    for example in doctest.DocTestFinder(recurse=False).find(pelagrin_spill):
        runner.run(example)
    assert runner.tries and not runner.failures
