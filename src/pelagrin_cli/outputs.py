"""Result files that appear whole or not at all.

A command's results are written under temporary names in their own folder
and renamed to their real names only once every one of them is complete, so
an interrupt, a full disk or a refused write never leaves a truncated file,
or a finished-looking file beside a missing one. The temporary names start
with a dot and keep the real suffix, because writers such as matplotlib and
Pillow choose the format from it.

    with OutputFiles(folder) as outputs:
        with outputs.file("run.npz") as path:
            write_npz(path)
        with outputs.file("density.png") as path:
            figure.savefig(path)
    # both files now exist under their names; on any error, neither does
"""

from __future__ import annotations

import os
import secrets
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

from pelagrin_cli.errors import CliError

_PARTIAL = ".partial-"


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def check_folder_writable(folder: Path) -> None:
    """Creates ``folder`` if needed and proves a file can be made in it; refuses in one line if not.

    Run before any computing, so a bad ``--out`` costs the user no waiting.
    """
    folder = Path(folder)
    if folder.exists() and not folder.is_dir():
        raise CliError(f"cannot write to {folder}: it is a file, not a folder")
    try:
        folder.mkdir(parents=True, exist_ok=True)
        probe = folder / f".pelagrin-write-test-{secrets.token_hex(4)}"
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        probe.unlink()
    except NotADirectoryError:
        raise CliError(f"cannot write to {folder}: part of that path is a file, not a folder") from None
    except OSError as error:
        raise CliError(f"cannot write to {folder}: {_reason(error)}") from None


def check_file_writable(path: Path) -> None:
    """The folder of ``path`` is writable and ``path`` itself is not a folder."""
    path = Path(path)
    if path.is_dir():
        raise CliError(f"cannot write {path}: it is a folder")
    check_folder_writable(path.parent)


class OutputFiles:
    """Files written in one folder under temporary names and renamed together on success."""

    def __init__(self, folder: Path) -> None:
        self.folder = Path(folder)
        self._written: dict[Path, Path] = {}  # final path -> temporary path

    def check(self, *names: str) -> None:
        """Refuses before any work if the folder cannot take ``names``."""
        check_folder_writable(self.folder)
        for name in names:
            if (self.folder / name).is_dir():
                raise CliError(f"cannot write {self.folder / name}: it is a folder")

    @contextmanager
    def file(self, name: str) -> Iterator[Path]:
        """Yields the temporary path to write ``name`` to; a failed write names ``name``."""
        final = self.folder / name
        if final in self._written:
            raise ValueError(f"{name} is already written in this set")
        temporary = self.folder / f".{final.stem}{_PARTIAL}{secrets.token_hex(4)}{final.suffix}"
        self._written[final] = temporary
        try:
            # Made here, not by the writer, so that an existing file of that name is never touched.
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
            yield temporary
        except OSError as error:
            raise CliError(f"cannot write {final}: {_reason(error)}") from None

    def commit(self) -> list[Path]:
        """Gives every file its real name; returns the real paths."""
        done = []
        try:
            for final, temporary in self._written.items():
                os.replace(temporary, final)
                done.append(final)
        except OSError as error:
            raise CliError(f"cannot write {final}: {_reason(error)}") from None
        finally:
            # A rename that failed half way must not leave a mixed set behind.
            if len(done) < len(self._written):
                for final in done:
                    final.unlink(missing_ok=True)
        self._written.clear()
        return done

    def discard(self) -> None:
        for temporary in self._written.values():
            try:
                temporary.unlink(missing_ok=True)
            except OSError:
                pass  # the folder itself went away or turned read-only: nothing more to do
        self._written.clear()

    def __enter__(self) -> OutputFiles:
        return self

    def __exit__(self, kind, error, traceback) -> None:
        if kind is None:
            try:
                self.commit()
            finally:
                self.discard()
        else:
            self.discard()


@contextmanager
def output_file(path: Path) -> Iterator[Path]:
    """One file written whole or not at all: yields a temporary path beside ``path``."""
    path = Path(path)
    with OutputFiles(path.parent) as outputs, outputs.file(path.name) as temporary:
        yield temporary
