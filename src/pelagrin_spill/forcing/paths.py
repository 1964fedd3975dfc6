"""The forcing files a user named: globs expanded, each checked to exist, before any file is read.

Light on purpose: the command checks the names before it imports xarray,
which takes most of a second, so a mistyped name is refused at once.
"""

from __future__ import annotations

import glob
from collections.abc import Sequence
from pathlib import Path

from pelagrin_spill.errors import FAILURE
from pelagrin_spill.forcing.errors import ForcingError
from pelagrin_spill.forcing.kinds import ForcingKind

_GLOB_CHARACTERS = set("*?[")


def expand_paths(patterns: Sequence[str | Path], kind: ForcingKind) -> list[str]:
    """Paths as given, with quoted globs expanded in name order."""
    paths: list[str] = []
    for pattern in map(str, patterns):
        if not Path(pattern).exists() and _GLOB_CHARACTERS & set(pattern):
            matches = sorted(glob.glob(pattern))
            if not matches:
                raise ForcingError.about("{" + kind.files_field + "} {pattern}: no file matches", FAILURE,
                                         pattern=pattern)
            paths.extend(matches)
        else:
            paths.append(pattern)
    if len(set(paths)) != len(paths):
        twice = next(p for p in paths if paths.count(p) > 1)
        raise ForcingError.about("{" + kind.files_field + "} names {twice} twice", FAILURE, twice=twice)
    return paths


def existing_files(patterns: Sequence[str | Path], kind: ForcingKind) -> list[str]:
    """``expand_paths``, refusing a name that is not a file."""
    paths = expand_paths(patterns, kind)
    if not paths:
        raise ForcingError.about("{" + kind.files_field + "} needs at least one file", FAILURE)
    for path in paths:
        require_file(path, kind)
    return paths


def require_file(path: str, kind: ForcingKind) -> None:
    if not Path(path).exists():
        raise ForcingError(f"{kind.name} file {path} does not exist")
    if Path(path).is_dir():
        raise ForcingError(f"{kind.name} file {path} is a directory")


def file_names(paths: Sequence[str]) -> str:
    """The files' names for a message: all of them, or the first and last of many."""
    names = [Path(p).name for p in paths]
    return ", ".join(names) if len(names) <= 3 else f"{names[0]} ... {names[-1]} ({len(names)} files)"


def recorded_files(paths: Sequence[str]) -> tuple[list[str], dict[str, str]]:
    """The files as a run's record names them, and the SHA-256 of those shipped in the package.

    A file the user named is recorded as given. One shipped with the package (the example spill's forcing)
    is recorded relative to the package's folder, ``pelagrin_spill/forcing/data/...``, with its digest: the
    install path says where this machine keeps it, not what it was, and would make every record differ.
    """
    from pelagrin_spill.io.manifest import sha256_of

    package = Path(__file__).resolve().parents[1]
    names: list[str] = []
    digests: dict[str, str] = {}
    for path in paths:
        where = Path(path).resolve()
        if not where.is_relative_to(package):
            names.append(path)
            continue
        name = (Path(package.name) / where.relative_to(package)).as_posix()
        names.append(name)
        digests[name] = sha256_of(where)
    return names, digests
