"""Checks that a source distribution holds what a build needs and nothing else.

Usage: check_sdist.py SDIST.tar.gz. Prints the listing; exits non-zero, naming
the members, if one is out of place or a needed file is missing.
"""

import sys
import tarfile

NEEDED = ["PKG-INFO", "pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE"]
SOURCE_FOLDER = "src/"
# Byproducts that have no place in a source distribution even under src/.
FORBIDDEN_PARTS = {"__pycache__", "build", "dist", ".venv", ".git"}
FORBIDDEN_ENDINGS = (".so", ".o", ".a", ".pyc", ".whl", ".tar.gz")


def misplaced(name):
    parts = name.split("/")
    if FORBIDDEN_PARTS.intersection(parts) or name.endswith(FORBIDDEN_ENDINGS):
        return True
    return name not in NEEDED and not name.startswith(SOURCE_FOLDER)


def main(path):
    with tarfile.open(path) as sdist:
        members = [member.name for member in sdist.getmembers() if member.isfile()]
    top = members[0].split("/")[0] + "/"
    names = sorted(name.removeprefix(top) for name in members)
    print("\n".join(names))
    wrong = [name for name in names if misplaced(name)]
    missing = [name for name in NEEDED if name not in names]
    if wrong or missing:
        sys.exit(f"{path}: out of place: {wrong}; missing: {missing}")
    print(f"{path}: {len(names)} files, all needed for a build")


if __name__ == "__main__":
    main(*sys.argv[1:])
