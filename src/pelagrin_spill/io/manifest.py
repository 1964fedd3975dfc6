"""A record of the files one command wrote: their names, sizes and SHA-256 hashes, and the command.

It is written last into the same whole-or-nothing set as the results, so it
always describes the files beside it; a file in the folder that it does not
list is not from that run. Nothing in it depends on the time or the machine,
so the same command writes the same bytes again.
"""

from __future__ import annotations

import hashlib
import json
from collections.abc import Mapping, Sequence
from pathlib import Path

from pelagrin_spill import __version__
from pelagrin_spill.io.all_or_nothing import OutputFiles

MANIFEST = "manifest.json"
_BLOCK = 1 << 20


def sha256_of(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(_BLOCK):
            digest.update(block)
    return digest.hexdigest()


def write_manifest(path: Path, files: Mapping[str, Path], command: Sequence[str] | None) -> None:
    """``files``: each file's real name -> where its content is now (its temporary path)."""
    record = {
        "command": None if command is None else list(command),
        "pelagrin": __version__,
        "files": {
            name: {"bytes": Path(content).stat().st_size, "sha256": sha256_of(Path(content))}
            for name, content in sorted(files.items())
        },
    }
    Path(path).write_text(json.dumps(record, indent=2) + "\n", encoding="utf-8")


def add_manifest(outputs: OutputFiles, command: Sequence[str] | None) -> None:
    """Writes the manifest of every file now in the result set ``outputs`` (an ``OutputFiles``) into it."""
    files = outputs.pending()
    with outputs.file(MANIFEST) as path:
        write_manifest(path, files, command)
