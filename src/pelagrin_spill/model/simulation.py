"""Building and starting a simulator from the command's parameters.

The defaults here are the defaults of the class ``pelagrin.pelagrin``; the
one exception is the seed, which the commands always pass explicitly so that
every run can be repeated and the module never falls back to a random seed.
"""

from __future__ import annotations

from dataclasses import asdict, dataclass
from types import ModuleType
from typing import Any, Protocol

import numpy as np

from pelagrin_spill.errors import PelagrinError
from pelagrin_spill.maps.georef import Georeference
from pelagrin_spill.oil.shore import DEFAULT_REFLOAT_HALF_LIFE_S
from pelagrin_spill.model.physical import Clock, PhysicalSetup
from pelagrin_spill.maps.projected_grid import ProjectedGrid
from pelagrin_spill.model.largest_values import INT32_MAX
from pelagrin_spill.model.release import Release


@dataclass(frozen=True)
class Parameters:
    """Constructor parameters of ``pelagrin.pelagrin`` (keyword names without the underscore)."""

    dt: float = 10.0
    kw: float = 0.5
    kc: float = 1.0
    gamma: float = 1.0
    flow: float = 50.0
    number_of_sources: int = 3
    max_contamination_value: int = 5
    source_fuel: int = 1000
    triangular: bool = False

    def as_dict(self) -> dict[str, Any]:
        return asdict(self)


class Forcing(Protocol):
    """Something that changes the simulator's wind or currents as the run goes on.

    ``first_fields(sim, seed)`` gives the ``reset`` arguments of the fields a
    run on ``sim`` starts with (``seed`` is the run's, so ensemble members can
    differ); ``before_step(sim, step)`` is called before step ``step`` (1, 2,
    ...) of that run; ``describe()`` is recorded with the results.
    """

    def first_fields(self, sim: Any, seed: int) -> dict[str, np.ndarray]: ...

    def before_step(self, sim: Any, step: int) -> None: ...

    def describe(self) -> dict[str, Any]: ...

    def currents_at(self, step: float) -> tuple[np.ndarray, np.ndarray] | None:
        """The current files' east and north components (m/s, [row y, column x]) at ``step``; None without them."""
        ...

    def winds_at(self, step: float) -> tuple[np.ndarray, np.ndarray] | None:
        """The wind files' east and north components (m/s, [row y, column x]) at ``step``; None without them."""
        ...

    def outside_cells(self) -> np.ndarray | None:
        """The cells beyond the forcing's coverage (bool, [row y, column x]); None when it covers the map."""
        ...

    def outside_note(self, share: float) -> str:
        """One line for the user: ``share`` of the particles' time was spent beyond the coverage."""
        ...

    def announce(self) -> str:
        """One line for the user: what forces the run."""
        ...


@dataclass(frozen=True)
class Scenario:
    """Everything that decides one run: the map, the parameters, the seed, wind and sources.

    ``wind`` None and ``sources`` None mean: drawn by the simulator from the seed.
    ``wind`` is in the simulator's units (cells per time unit, towards x and y).
    ``sources`` is an int32 (2, n) array, row 0 x, row 1 y, as ``reset`` takes it.
    ``physical`` is set when the run was described in physical units; it then
    also fixes the currents (uniform, in m/s). ``georeference`` is the map's.
    """

    grid: np.ndarray
    parameters: Parameters
    steps: int
    seed: int
    wind: tuple[float, float] | None = None
    sources: np.ndarray | None = None
    map_name: str = "map"
    georeference: Georeference | ProjectedGrid | None = None
    physical: PhysicalSetup | None = None
    forcing: Forcing | None = None
    strand_after_s: float | None = None  # time against the coast after which a particle strands; None: never
    # Half-life of stranded oil on the shore before it floats off again (pelagrin_spill.oil.shore); None: never.
    refloat_half_life_s: float | None = DEFAULT_REFLOAT_HALF_LIFE_S
    # How a physical run puts its oil on the water (pelagrin_spill.model.release); None: the sources emit, in cell units.
    release: Release | None = None

    def describe(self) -> dict[str, Any]:
        """JSON-ready record of the scenario, stored beside the results."""
        record = {
            "map": self.map_name,
            "map_shape": list(self.grid.shape),
            "steps": self.steps,
            "seed": self.seed,
            "wind": None if self.wind is None else list(self.wind),
            "sources": None if self.sources is None else self.sources.T.tolist(),
            **self.parameters.as_dict(),
        }
        if self.physical is not None:
            record.update(self.physical.describe())
        if self.forcing is not None:
            record.update(self.forcing.describe())
        if self.strand_after_s is not None:
            record["strand_after_s"] = self.strand_after_s
            record["refloat_half_life_s"] = self.refloat_half_life_s
        if self.release is not None:
            record.update(self.release.describe())
        return record

    @property
    def clock(self) -> Clock | None:
        """Model time, for a run in physical units; None for one in steps."""
        return None if self.physical is None else self.physical.clock

    def before_step(self, sim: Any, step: int) -> None:
        """Before step ``step`` (1, 2, ...): the forcing's fields, then the particles released at its start."""
        if self.forcing is not None:
            self.forcing.before_step(sim, step)
        # The first batch went out with the start.
        if self.release is not None and step > 1:
            self.release.put_out(sim, step - 1)


def import_module() -> ModuleType:
    """The extension module, or a clean error when it is not built/installed."""
    try:
        import pelagrin
    except ImportError as error:
        raise PelagrinError(f"the simulator module 'pelagrin' cannot be imported ({error})") from None
    return pelagrin


def start(scenario: Scenario, seed: int | None = None) -> Any:
    """A simulator built on the scenario's map and reset with its seed and wind.

    With a release, the simulator's sources emit nothing: the reset places no particle and the release's
    first batch is added at the spill points themselves. ``seed`` overrides the scenario's seed (the ensemble gives each member its own).
    The map is handed over as the matrix that was checked and will be plotted,
    so the simulator and the pictures cannot disagree about it.
    """
    module = import_module()
    seed = scenario.seed if seed is None else seed
    p = scenario.parameters
    try:
        sim = module.pelagrin(
            np.ascontiguousarray(scenario.grid, dtype=np.int32),
            _dt=p.dt,
            _kw=p.kw,
            _kc=p.kc,
            _gamma=p.gamma,
            _flow=p.flow,
            _number_of_sources=p.number_of_sources,
            _max_contamination_value=p.max_contamination_value,
            _source_fuel=p.source_fuel if scenario.release is None else 0,
            _random_seed=seed,
            _triangular=p.triangular,
        )
        given = {}
        if scenario.wind is not None:
            given["_wind_speed"] = np.asarray(scenario.wind, dtype=np.float64)
        if scenario.sources is not None:
            given["_source_points_pos"] = np.asarray(scenario.sources, dtype=np.int32)
        if scenario.physical is not None and scenario.georeference is not None:
            given["_v"], given["_u"] = scenario.physical.current_fields(scenario.georeference)
        if scenario.forcing is not None:
            given.update(scenario.forcing.first_fields(sim, seed))
        if scenario.release is None:
            sim.reset(_seed=seed, **given)
        else:
            sim.reset_with_ids(np.zeros(0, dtype=np.int64), _seed=seed, _place_on_sources=False, **given)
            scenario.release.put_out(sim, 0)
    except (RuntimeError, ValueError, IndexError) as error:
        raise PelagrinError(f"the simulator refused the scenario: {error}") from None
    return sim


def lone_particle_level(max_contamination_value: int) -> float:
    """The smoothed density that one particle alone in open water gives its own cell.

    Pictures leave cells at or below it uncoloured: such a faint square would
    only repeat, less clearly, the particle's own dot. Measured on a small
    simulator, so it always agrees with the readout's kernel.
    """
    module = import_module()
    side = 9  # the centre cell's 25 neighbours all lie inside the readout's margins
    sim = module.pelagrin(
        np.ones((side, side), dtype=np.int32),
        _number_of_sources=1,
        _max_contamination_value=max_contamination_value,
        _random_seed=1,
    )
    centre = side // 2
    sim.reset(_contamination_position=np.array([[centre + 0.5], [centre + 0.5]]))
    return float(sim.get_normalized_density(gaussian=True)[centre, centre])
