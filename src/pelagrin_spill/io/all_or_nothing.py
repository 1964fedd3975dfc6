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

A folder the set had to create is removed again when nothing was committed
to it, so an interrupted run into a new folder leaves no trace. A process
killed outright (``kill -9``, a lost node) leaves its temporary files: their
names carry the writer's process id, so that a later set in the folder can
tell them from those of a run still going and remove them
(``remove_stale_partials``).
"""

from __future__ import annotations

import errno
import os
import re
import secrets
from collections.abc import Iterator
from contextlib import contextmanager
from types import TracebackType
from pathlib import Path

from pelagrin_spill.errors import PelagrinError

_PARTIAL = ".partial-"
# A temporary name: "." stem ".partial-" writer's pid "-" random hex, then the real suffix.
_PARTIAL_NAME = re.compile(r"\..*\.partial-(\d+)-[0-9a-f]+(\.[^.]*)?")


def _reason(error: OSError) -> str:
    return error.strerror or str(error)


def check_folder_could_be_made(folder: Path) -> None:
    """Refuses in one line a ``folder`` that cannot hold files, without creating anything.

    For the first checks of a command, before its options are all known to be
    sound: a refused command must leave no new folder behind.
    """
    folder = Path(folder)
    if folder.exists() and not folder.is_dir():
        raise PelagrinError(f"cannot write to {folder}: it is a file, not a folder")
    existing = folder
    while not existing.exists() and existing != existing.parent:
        existing = existing.parent
    if existing != folder and not existing.is_dir():
        raise PelagrinError(f"cannot write to {folder}: part of that path is a file, not a folder")
    if existing.is_dir() and not os.access(existing, os.W_OK | os.X_OK):
        raise PelagrinError(f"cannot write to {folder}: {os.strerror(_why_not_writable(existing))}")


def _why_not_writable(folder: Path) -> int:
    """The errno of a folder ``os.access`` calls unwritable: a read-only file system, or permissions."""
    try:
        read_only = bool(os.statvfs(folder).f_flag & os.ST_RDONLY)
    except OSError:
        read_only = False
    return errno.EROFS if read_only else errno.EACCES


def _missing_folders(folder: Path) -> list[Path]:
    """``folder`` and those of its parents that do not exist yet, the deepest first."""
    missing = []
    while not folder.exists() and folder != folder.parent:
        missing.append(folder)
        folder = folder.parent
    return missing


def check_folder_writable(folder: Path) -> list[Path]:
    """Creates ``folder`` if needed and proves a file can be made in it; refuses in one line if not.

    Run before any computing, so a bad output folder costs the user no waiting.
    Returns the folders it created, the deepest first.
    """
    folder = Path(folder)
    if folder.exists() and not folder.is_dir():
        raise PelagrinError(f"cannot write to {folder}: it is a file, not a folder")
    created = _missing_folders(folder)
    try:
        folder.mkdir(parents=True, exist_ok=True)
        probe = folder / f".pelagrin-write-test-{secrets.token_hex(4)}"
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        probe.unlink()
    except NotADirectoryError:
        raise PelagrinError(f"cannot write to {folder}: part of that path is a file, not a folder") from None
    except OSError as error:
        raise PelagrinError(f"cannot write to {folder}: {_reason(error)}") from None
    return created


def check_file_writable(path: Path) -> None:
    """The folder of ``path`` is writable and ``path`` itself is not a folder."""
    path = Path(path)
    if path.is_dir():
        raise PelagrinError(f"cannot write {path}: it is a folder")
    check_folder_writable(path.parent)


def _process_gone(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False  # it exists, owned by someone else
    # A killed process whose parent has not collected it yet (a zombie) writes nothing more either.
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rpartition(b")")[2].split()[0] == b"Z"
    except (OSError, IndexError):
        return False


def remove_stale_partials(folder: Path) -> list[str]:
    """Removes the temporary files in ``folder`` whose writing process is gone; returns their names, sorted.

    Those of a process still running, a run writing into the same folder, stay.
    """
    try:
        entries = list(os.scandir(folder))
    except (FileNotFoundError, NotADirectoryError):
        return []
    removed = []
    for entry in entries:
        match = _PARTIAL_NAME.fullmatch(entry.name)
        if match is None or not entry.is_file(follow_symlinks=False) or not _process_gone(int(match.group(1))):
            continue
        try:
            os.unlink(entry.path)
        except FileNotFoundError:
            continue  # another run cleaned it up first
        removed.append(entry.name)
    return sorted(removed)


class OutputFiles:
    """Files written in one folder under temporary names and renamed together on success."""

    def __init__(self, folder: Path) -> None:
        self.folder = Path(folder)
        self._written: dict[Path, Path] = {}  # final path -> temporary path
        self._created: list[Path] = []  # folders made for this set, the deepest first
        self.committed: list[Path] = []

    def check(self, *names: str) -> None:
        """Refuses before any work if the folder cannot take ``names``."""
        self._created = check_folder_writable(self.folder)
        for name in names:
            if (self.folder / name).is_dir():
                raise PelagrinError(f"cannot write {self.folder / name}: it is a folder")

    def reserve(self, name: str) -> Path:
        """The temporary path ``name`` is written to, created empty and taken into the set."""
        final = self.folder / name
        if final in self._written:
            raise ValueError(f"{name} is already written in this set")
        temporary = self.folder / f".{final.stem}{_PARTIAL}{os.getpid()}-{secrets.token_hex(4)}{final.suffix}"
        self._written[final] = temporary
        try:
            # Made here, not by the writer, so that an existing file of that name is never touched.
            os.close(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        except OSError as error:
            raise PelagrinError(f"cannot write {final}: {_reason(error)}") from None
        return temporary

    def drop(self, name: str) -> None:
        """Takes ``name`` out of the set again: it will not be written, and an older file of that name stays."""
        temporary = self._written.pop(self.folder / name)
        temporary.unlink(missing_ok=True)

    def pending(self) -> dict[str, Path]:
        """Real name -> temporary path of every file in the set, in the order they were added."""
        return {final.name: temporary for final, temporary in self._written.items()}

    @contextmanager
    def file(self, name: str) -> Iterator[Path]:
        """Yields the temporary path to write ``name`` to; a failed write names ``name``."""
        temporary = self.reserve(name)
        try:
            yield temporary
        except OSError as error:
            raise PelagrinError(f"cannot write {self.folder / name}: {_reason(error)}") from None

    def commit(self) -> list[Path]:
        """Gives every file its real name; returns the real paths."""
        done = []
        try:
            for final, temporary in self._written.items():
                os.replace(temporary, final)
                done.append(final)
        except OSError as error:
            raise PelagrinError(f"cannot write {final}: {_reason(error)}") from None
        finally:
            # A rename that failed half way must not leave a mixed set behind.
            if len(done) < len(self._written):
                for final in done:
                    final.unlink(missing_ok=True)
        self._written.clear()
        self.committed = done
        return done

    def older_files(self) -> list[str]:
        """Names of the files in the folder that the last commit did not write (hidden ones aside), sorted."""
        ours = {path.name for path in self.committed}
        return sorted(
            entry.name
            for entry in os.scandir(self.folder)
            if entry.is_file() and entry.name not in ours and not entry.name.startswith(".")
        )

    def discard(self) -> None:
        for temporary in self._written.values():
            try:
                temporary.unlink(missing_ok=True)
            except OSError:
                pass  # the folder itself went away or turned read-only: nothing more to do
        self._written.clear()
        for folder in self._created:
            try:
                folder.rmdir()  # only ever removes an empty folder
            except OSError:
                break  # something else is in it now: it and its parents stay
        self._created = []

    def __enter__(self) -> OutputFiles:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        if kind is None:
            try:
                self.commit()
                self._created = []  # the folders now hold results
            finally:
                self.discard()
        else:
            full = isinstance(error, (OSError, RuntimeError)) and _disk_full(self.folder, error)
            self.discard()
            if full:
                raise PelagrinError(f"cannot write to {self.folder}: {os.strerror(errno.ENOSPC)}") from None


# Writers that go through a library of their own (HDF5 under NetCDF) report a
# full disk only as their own failure; with less room than this left, that is
# what it was.
_NEARLY_FULL_BYTES = 1 << 20


def _disk_full(folder: Path, error: BaseException) -> bool:
    if isinstance(error, OSError) and error.errno == errno.ENOSPC:
        return True
    try:
        room = os.statvfs(folder)
    except OSError:
        return False
    return room.f_bavail * room.f_frsize < _NEARLY_FULL_BYTES


@contextmanager
def output_file(path: Path) -> Iterator[Path]:
    """One file written whole or not at all: yields a temporary path beside ``path``."""
    path = Path(path)
    with OutputFiles(path.parent) as outputs, outputs.file(path.name) as temporary:
        yield temporary
