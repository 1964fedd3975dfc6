"""Prints one list of pyproject.toml, one entry a line, for the shell scripts.

Usage: pyproject_lists.py build-requires | extras | group NAME
"""

import pathlib
import sys

try:
    import tomllib
except ModuleNotFoundError:  # Python 3.10
    import tomli as tomllib

project = tomllib.loads((pathlib.Path(__file__).parent.parent / "pyproject.toml").read_text())
what = sys.argv[1:]
if what == ["build-requires"]:
    entries = project["build-system"]["requires"]
elif what == ["extras"]:
    entries = project["project"].get("optional-dependencies", {})
elif len(what) == 2 and what[0] == "group":
    entries = project["dependency-groups"][what[1]]
else:
    sys.exit(__doc__)
print("\n".join(entries))
