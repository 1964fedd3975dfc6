"""Spill scenarios drawn from a seed, and their split into a training and a held-out set.

An episode's scenario is a library ``Spill`` on a georeferenced map: a spill
site, a start time, an amount of a named oil released at once, and what
drives it, either forcing files (the start then lies within their period) or
a uniform wind and current drawn for the episode.

The split keeps what a policy is scored on out of what it trained on, by
place and by period:

- sites: the map is cut into square blocks of ``block_km`` from its
  south-west corner; a block whose indices (bx, by) have
  ``(bx + 2 * by) % 3 == 0`` is held out (a third of the blocks, spread over
  the whole map, so both sets see coast and open sea). A cell belongs to the
  block of its middle, so a finer map of the same coast splits it alike.
  Sites are sea cells with no land within ``offshore_km`` along either axis
  and, with ``coast_within_km``, some within that (spills that can reach
  the coast within an episode, for the task of protecting it);
- periods: with forcing files, the starts of training episodes lie in the
  first half of the files' period and those of held-out episodes in the
  second half (each episode fits inside its half); with a drawn wind, the
  start only sets the time of day and both sets draw it alike.

Drawn (per episode, from the environment's generator): the site, uniformly
over its set's sea cells; the start; the amount, log-uniform in
``volume_m3``; the oil, from ``oils``; without forcing files the wind speed
(uniform in ``wind_speed_m_s``) and the direction it blows from (uniform),
and the current (speed uniform in ``current_speed_m_s``, direction uniform).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone

import numpy as np
import pelagrin_spill as ps
from pelagrin_spill.model.physical import ground_cell_size

SPLITS = ("train", "held_out")
# The forcing the package ships: three days from 2010-04-22 00:00 UTC around the default map's well.
SHIPPED_PERIOD_START = datetime(2010, 4, 22, tzinfo=timezone.utc)
SHIPPED_PERIOD_HOURS = 72.0
# Without forcing, a start time only sets the time of day.
UNFORCED_START = datetime(2024, 6, 1, tzinfo=timezone.utc)


@dataclass(frozen=True)
class ScenarioSet:
    """What episodes are drawn from; ``ScenarioSet()`` is the default map under the shipped forcing."""

    map: str | None = None  # a georeferenced map file; None: the map installed with pelagrin
    currents: tuple[str, ...] | None = None  # forcing files; None with winds None: the shipped example
    winds: tuple[str, ...] | None = None
    period_start: datetime = SHIPPED_PERIOD_START  # the forcing files' first time
    period_hours: float = SHIPPED_PERIOD_HOURS  # how long they cover
    forced: bool = True  # False: a uniform wind and current drawn per episode
    volume_m3: tuple[float, float] = (50.0, 2000.0)
    oils: tuple[str, ...] = ("brent", "arabian-heavy", "ifo-180", "diesel")
    wind_speed_m_s: tuple[float, float] = (2.0, 12.0)
    current_speed_m_s: tuple[float, float] = (0.0, 0.3)
    block_km: float = 28.0
    offshore_km: float = 5.0
    coast_within_km: float | None = None
    particles: int = 500
    strand_after_h: float = 1.0

    def forcing_files(self) -> tuple[list[str] | None, list[str] | None]:
        if not self.forced:
            return None, None
        if self.currents is None and self.winds is None:
            from pelagrin_spill.forcing.example import shipped_example_forcing

            currents, winds = shipped_example_forcing()
            return [str(currents)], [str(winds)]
        return (None if self.currents is None else list(self.currents),
                None if self.winds is None else list(self.winds))


def site_cells(
    sea: np.ndarray, split: str, cell_size_m: tuple[float, float], block_km: float, offshore_km: float,
    coast_within_km: float | None = None,
) -> np.ndarray:
    """(n, 2) cells (x, y) where the spills of ``split`` start."""
    if split not in SPLITS:
        raise ValueError(f"split must be one of {SPLITS}, got {split!r}")
    offshore = _away_from_land(sea, _cells_in(offshore_km, cell_size_m))
    if coast_within_km is not None:
        offshore &= ~_away_from_land(sea, _cells_in(coast_within_km, cell_size_m))
    x, y = np.indices(sea.shape)
    block_m = block_km * 1000.0
    bx = np.floor((x + 0.5) * cell_size_m[0] / block_m).astype(np.int64)
    by = np.floor((y + 0.5) * cell_size_m[1] / block_m).astype(np.int64)
    held_out = (bx + 2 * by) % 3 == 0
    chosen = offshore & (held_out if split == "held_out" else ~held_out)
    cells = np.argwhere(chosen)
    if len(cells) == 0:
        raise ValueError(f"the map has no sea cell {offshore_km:g} km off the coast in the {split} set")
    return cells


def _cells_in(km: float, cell_size_m: tuple[float, float]) -> int:
    return int(math.ceil(km * 1000.0 / min(cell_size_m) - 1e-9))


def _away_from_land(sea: np.ndarray, cells: int) -> np.ndarray:
    """Sea cells with no land within ``cells`` cells along either axis (a square reach); the map's edge is no land."""
    padded = np.pad(sea, cells, constant_values=True)
    width, height = sea.shape
    away = np.ones_like(sea)
    for dx in range(2 * cells + 1):
        for dy in range(2 * cells + 1):
            away &= padded[dx : dx + width, dy : dy + height]
    return away


class ScenarioSampler:
    """Draws the ``Spill`` of an episode of ``episode_hours`` in steps of ``time_step_s``."""

    def __init__(self, scenarios: ScenarioSet, split: str, episode_hours: float, time_step_s: float) -> None:
        self.scenarios = scenarios
        self.split = split
        self.episode_hours = float(episode_hours)
        self.time_step_s = float(time_step_s)
        self.map = ps.load_map(scenarios.map)
        if self.map.georeference is None:
            raise ValueError(f"map {self.map.name} has no georeference: a physical scenario needs cell sizes")
        self.sea = np.asarray(self.map.grid) == 1
        self.cell_size_m = ground_cell_size(self.map.georeference)
        self.sites = site_cells(self.sea, split, self.cell_size_m, scenarios.block_km, scenarios.offshore_km,
                                scenarios.coast_within_km)
        self.currents, self.winds = scenarios.forcing_files()
        half = scenarios.period_hours / 2
        if scenarios.forced and self.episode_hours > half:
            raise ValueError(f"an episode of {self.episode_hours:g} h does not fit in half the forcing's "
                             f"{scenarios.period_hours:g} h, where each set's starts lie")

    def start_window_h(self) -> tuple[float, float]:
        """Hours after the period's start between which episodes of this split start."""
        if not self.scenarios.forced:
            return 0.0, 24.0
        half = self.scenarios.period_hours / 2
        offset = 0.0 if self.split == "train" else half
        return offset, offset + half - self.episode_hours

    def draw(self, rng: np.random.Generator, seed: int) -> ps.Spill:
        s = self.scenarios
        x, y = self.sites[rng.integers(len(self.sites))]
        low, high = self.start_window_h()
        # Whole steps after the period's start, so forcing times and steps line up.
        step_h = self.time_step_s / 3600
        start_h = step_h * int(rng.integers(0, int(math.floor((high - low) / step_h + 1e-9)) + 1)) + low
        period_start = s.period_start if s.forced else UNFORCED_START
        volume = math.exp(rng.uniform(math.log(s.volume_m3[0]), math.log(s.volume_m3[1])))
        oil = s.oils[int(rng.integers(len(s.oils)))]
        spill = ps.Spill(
            cells=[(int(x), int(y))],
            map=self.map,
            start=period_start + timedelta(hours=start_h),
            duration=timedelta(hours=self.episode_hours),
            time_step=timedelta(seconds=self.time_step_s),
            particles=s.particles,
            oil=oil,
            volume_m3=volume,
            strand_after=timedelta(hours=s.strand_after_h),
            seed=seed,
        )
        if s.forced:
            return spill.with_forcing(self.currents, self.winds)
        wind = (rng.uniform(*s.wind_speed_m_s), rng.uniform(0.0, 360.0))
        speed, heading = rng.uniform(*s.current_speed_m_s), rng.uniform(0.0, 2 * math.pi)
        return spill.with_uniform(wind=wind, current=(speed * math.sin(heading), speed * math.cos(heading)))
