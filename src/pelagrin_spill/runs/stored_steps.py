"""Which steps a run stores, and a bound on how large the stored data may grow.

A run of many steps on a large map would otherwise write a file that needs
more memory to load than the machine has; the command estimates the size
before it starts and refuses above ``OUTPUT_LIMIT`` unless asked not to.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from pelagrin_spill.errors import USAGE, PelagrinError
from pelagrin_spill.model.largest_values import OUTPUT_LIMIT



@dataclass(frozen=True)
class SaveSchedule:
    """Steps ``every``, ``2 * every``, ... are stored, and the last step always is."""

    steps: int
    every: int = 1

    @property
    def count(self) -> int:
        return self.steps // self.every + (self.steps % self.every != 0)

    def includes(self, step: int) -> bool:
        return step % self.every == 0 or step == self.steps

    def saved_steps(self) -> np.ndarray:
        """The stored step numbers, in order (int64)."""
        regular = np.arange(self.every, self.steps + 1, self.every, dtype=np.int64)
        if self.steps % self.every:
            regular = np.append(regular, np.int64(self.steps))
        return regular


def size_text(nbytes: float) -> str:
    """A byte count for people: "12.5 GB" (powers of 1000, as disks are labelled)."""
    for unit in ("bytes", "kB", "MB", "GB", "TB"):
        if nbytes < 1000 or unit == "TB":
            return f"{nbytes:.0f} {unit}" if unit == "bytes" else f"{nbytes:.1f} {unit}"
        nbytes /= 1000
    raise AssertionError("unreachable")


@dataclass(frozen=True)
class SizeProblem:
    """A result, or a command's memory, over its limit: what says so, what would help, and what the option does."""

    what: str  # "run.npz would need 7.3 GB of memory to load (...), more than the limit of 2.0 GB"
    hint: str  # "store fewer steps with {save_every} N, or " (may be empty; names fields as PelagrinError.about does)
    anyway: str  # "write it anyway"


def output_size_problem(
    file_name: str,
    nbytes: int,
    detail: str,
    hint: str = "",
    purpose: str = "to load",
    anyway: str = "write it anyway",
    limit: int | None = None,
) -> SizeProblem | None:
    """The problem when a result would hold more than ``limit`` (``OUTPUT_LIMIT``) bytes, else None."""
    limit = OUTPUT_LIMIT if limit is None else limit
    if nbytes <= limit:
        return None
    return SizeProblem(
        f"{file_name} would need {size_text(nbytes)} of memory {purpose} ({detail}), "
        f"more than the limit of {size_text(limit)}",
        hint,
        anyway,
    )


def refuse_sizes(problems: list[SizeProblem | None], allowed: bool) -> None:
    """Refuses in one line every problem found, together, unless ``allowed``: a user fixes them in one go."""
    found = [problem for problem in problems if problem is not None]
    if not found or allowed:
        return
    hints = "".join(dict.fromkeys(problem.hint for problem in found))
    # The last problem's words: the run's memory comes last, and running it anyway writes its files too.
    raise PelagrinError.about(
        "{what}; " + hints + "pass {allow_large_output} to {anyway}",
        USAGE,
        what="; ".join(problem.what for problem in found),
        anyway=found[-1].anyway,
    )

