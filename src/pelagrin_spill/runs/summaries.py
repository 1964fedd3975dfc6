"""What a command's summary records with its results, and what it only tells the user."""

from __future__ import annotations

from dataclasses import asdict
from typing import Any

# Known only once the results are committed, and about this machine's folder, not about the run.
TOLD_ONLY = ("native_notes", "older_files", "fates", "oil_budget", "particles_stranded", "particles_refloated",
             "stranding", "release", "outside_forcing", "released_when")


def recorded(summary: Any) -> dict[str, Any]:
    """The summary dataclass as stored in the result files."""
    return {key: value for key, value in asdict(summary).items() if key not in TOLD_ONLY}
