"""What a run's or an ensemble's files and memory depend on, known before its physics is worked out.

On a large map of square cells the physics takes seconds and a gigabyte
(every cell's projection factors); a run whose files or memory would not fit
is refused before that, from these few numbers.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any


@dataclass(frozen=True)
class RunSize:
    grid_shape: tuple[int, int]  # cols, rows
    steps: int
    seed: int
    number_of_sources: int
    source_fuel: int
    oil: bool  # a named oil, whose layers the files also hold
    projected: bool  # a map of square cells on a projected plane

    @classmethod
    def of(cls, scenario: Any) -> RunSize:
        """The size of a ``Scenario`` already built."""
        return cls(
            grid_shape=scenario.grid.shape,
            steps=scenario.steps,
            seed=scenario.seed,
            number_of_sources=scenario.parameters.number_of_sources,
            source_fuel=scenario.parameters.source_fuel,
            oil=scenario.physical is not None and scenario.physical.spilled is not None,
            projected=scenario.georeference is not None and scenario.georeference.projected,
        )

    @property
    def cells(self) -> int:
        return self.grid_shape[0] * self.grid_shape[1]

    @property
    def releasable_particles(self) -> int:
        """Every particle a run can release: one on each source, then the fuel."""
        return self.number_of_sources + max(self.source_fuel, 0)
