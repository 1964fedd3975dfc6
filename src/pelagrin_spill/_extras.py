"""How to add a missing optional package, said as a command for this very interpreter.

``pip install 'pelagrin[dask]'`` would leave open which pip is meant, and a
pip of another environment installs into that one; naming the interpreter and
the extra's own requirements (read from pelagrin's installed metadata) installs
them beside the running pelagrin without building it again.
"""

from __future__ import annotations

import shlex
import sys
from importlib import metadata


def requirements_of(extra: str) -> list[str]:
    """The requirements the installed pelagrin declares for ``extra`` ("dask[distributed]>=2024.1", ...)."""
    marker = f'extra == "{extra}"'
    found = []
    for requirement in metadata.requires("pelagrin") or []:
        wanted, _, condition = requirement.partition(";")
        if condition.strip() == marker:
            found.append(wanted.strip())
    return found


def install_command(*requirements: str) -> str:
    """The shell command that installs ``requirements`` into the running interpreter's environment."""
    return " ".join([shlex.quote(sys.executable), "-m", "pip", "install", *map(shlex.quote, requirements)])


def extra_hint(extra: str) -> str:
    return install_command(*(requirements_of(extra) or [f"pelagrin[{extra}]"]))


def require_extra(module: str, extra: str) -> None:
    """Refuses, with the command that installs it, when ``module`` of the optional ``extra`` is missing."""
    from importlib.util import find_spec

    if find_spec(module) is None:
        from pelagrin_spill.errors import PelagrinError

        raise PelagrinError(f"this needs {module} (pelagrin's extra '{extra}'): {extra_hint(extra)}")
