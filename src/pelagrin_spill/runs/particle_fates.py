"""What became of every particle of a run: when it was released and when it left the map.

The simulator gives each particle an id, in order of release, and the step it
entered (``particle_ids``, ``entry_steps``). A run starts from a fresh
simulator whose one reset places a particle on each source, so the ids are
0, 1, ... up to the sources plus the fuel, and an id not afloat after a step
that was afloat before it left the map in that step (particles are dropped
only there). The fates are kept per id, so what they cost does not grow with
the steps.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

import numpy as np

from pelagrin_spill.model.physical import Clock

NOT_YET = -1  # release or leaving step of a particle that has not been released, or has not left
NO_IDS = np.zeros(0, dtype=np.int64)


class ParticleFates:
    """Release and leaving steps of every particle, gathered after each step."""

    def __init__(self, sim: Any, capacity: int, last_seen: bool = True) -> None:
        """``last_seen`` False: the last positions are not kept (only the trajectories need them)."""
        self.capacity = capacity
        self._keeps_positions = last_seen
        self.released = np.full(capacity, NOT_YET, dtype=np.int32)
        self.left = np.full(capacity, NOT_YET, dtype=np.int32)
        self.afloat = np.zeros(capacity, dtype=bool)
        # The last position of each particle afloat, kept for the record of where it was last seen.
        self.last_seen = np.full((2, capacity), np.nan)
        self._ids: bytes | None = None  # the ids afloat after the last step observed, as bytes
        self.observe(sim, 0)

    def observe(self, sim: Any, step: int, stranded: np.ndarray = NO_IDS) -> np.ndarray:
        """Takes the particles afloat after ``step``; returns the ids that left the map in it.

        ``stranded``: ids taken off the water on the coast in the step, which did not leave the map.
        """
        ids = np.asarray(sim.particle_ids)
        afloat = ids.tobytes()  # compared as bytes: a quarter of the cost of comparing the arrays
        if stranded.size == 0 and afloat == self._ids:
            return self._same_particles(sim, ids)  # none left, none came: the common step, made cheap
        self._ids = afloat
        self.afloat[stranded] = False
        if ids.size and ids.max() >= self.capacity:
            raise RuntimeError(f"particle id {ids.max()} beyond the {self.capacity} particles a run can release")
        now = np.zeros(self.capacity, dtype=bool)
        now[ids] = True
        gone = np.flatnonzero(self.afloat & ~now)
        self.left[gone] = step
        new = self.released[ids] == NOT_YET
        self.released[ids[new]] = np.asarray(sim.entry_steps)[new]
        self.afloat = now
        return self._same_particles(sim, ids, gone)

    def _same_particles(self, sim: Any, ids: np.ndarray, gone: np.ndarray = NO_IDS) -> np.ndarray:
        """Where the particles ``ids`` afloat are now, if kept; returns ``gone``."""
        if not self._keeps_positions:
            return gone
        positions = np.asarray(sim.contamination_position)
        # Row by row: the positions come as a strided (2, N) view, which a single two-dimensional
        # assignment gathers several times slower.
        for axis in (0, 1):
            self.last_seen[axis, ids] = positions[axis]
        return gone

    # -- by release time ---------------------------------------------------------------

    def by_release(self) -> dict[str, np.ndarray]:
        """Per release step (ascending): particles released, how many left the map and the
        median steps from release to leaving of those that left (NaN where none did)."""
        seen = self.released != NOT_YET
        steps, inverse = np.unique(self.released[seen], return_inverse=True)
        left = self.left[seen]
        gone = left != NOT_YET
        released = np.bincount(inverse, minlength=steps.size)
        left_count = np.bincount(inverse[gone], minlength=steps.size)
        ages = (left - self.released[seen])[gone]
        median = np.full(steps.size, np.nan)
        for index in np.flatnonzero(left_count):
            median[index] = np.median(ages[inverse[gone] == index])
        return {"release_step": steps.astype(np.int32), "released": released, "left_map": left_count,
                "median_steps_to_leave": median}

    def dataset_variables(self, clock: Clock | None) -> dict[str, Any]:
        """Variables along ``release`` for run.nc: (dims, values, attributes) tuples."""
        table = self.by_release()
        released = table["released"]
        share = np.divide(table["left_map"], released, out=np.zeros(released.size), where=released > 0)
        variables: dict[str, Any] = {
            "release_step": ("release", table["release_step"], {"long_name": "step at whose end the particles "
                                                                 "were first afloat (0: placed at the start)",
                                                                 "units": "1"}),
            "released": ("release", released.astype(np.int32), {"long_name": "particles released", "units": "1"}),
            "left_map": ("release", table["left_map"].astype(np.int32),
                         {"long_name": "particles of the release that drifted off the map", "units": "1"}),
            "left_map_share": ("release", share, {"long_name": "share of the release that drifted off the map",
                                                  "units": "1"}),
        }
        median = table["median_steps_to_leave"]
        if clock is None:
            variables["left_map_median_steps"] = ("release", median, {
                "long_name": "median steps from release to leaving the map, of the particles that left",
                "units": "1"})
        else:
            # Seconds from the start as float64, as the file's time axis is written (CF has no 64-bit integers).
            variables["release_time"] = ("release", table["release_step"] * clock.time_step_s, {
                "standard_name": "time", "long_name": "release time",
                "units": f"seconds since {clock.start:%Y-%m-%d %H:%M:%S}", "calendar": "proleptic_gregorian"})
            variables["left_map_median_hours"] = ("release", median * clock.time_step_s / 3600.0, {
                "long_name": "median time from release to leaving the map, of the particles that left",
                "units": "hours"})
        return variables

    def release_span(self, clock: Clock | None) -> str:
        """When the particles were released: "at T" or "T1 to T2" (steps without a clock); "" if none was."""
        steps = self.released[self.released != NOT_YET]
        return "" if steps.size == 0 else _when(int(steps.min()), int(steps.max()), clock)

    def summary_lines(self, clock: Clock | None, groups: int = 4) -> list[str]:
        """The share that left the map, for the whole run and for up to ``groups`` spans of release time."""
        release_steps = np.unique(self.released[self.released != NOT_YET])
        if release_steps.size == 0:
            return []
        seen = self.released != NOT_YET
        released, left = int(seen.sum()), int((self.left != NOT_YET).sum())
        lines = [f"left the map:        {left} of {released} particles released ({100.0 * left / released:.1f}%)"]
        for span in np.array_split(release_steps, min(groups, release_steps.size)):
            first, last = int(span[0]), int(span[-1])
            members = seen & (self.released >= first) & (self.released <= last)
            gone = members & (self.left != NOT_YET)
            count = int(members.sum())
            text = f"  released {_when(first, last, clock)}: {100.0 * gone.sum() / count:5.1f}% of {count} left the map"
            if gone.any():
                median = float(np.median(self.left[gone] - self.released[gone]))
                text += ", " + (f"a median {median * clock.time_step_s / 3600.0:.1f} h" if clock is not None
                                else f"a median {median:.0f} steps") + " after release"
            lines.append(text)
        return lines


def _when(first: int, last: int, clock: Clock | None) -> str:
    if clock is None:
        return f"at step {first}" if first == last else f"at steps {first}-{last}"
    start, end = clock.times([first, last])
    text: Callable[[np.datetime64], str] = lambda t: np.datetime_as_string(t, unit="m").replace("T", " ")  # noqa: E731
    return f"at {text(start)}" if first == last else f"{text(start)} to {text(end)}"
