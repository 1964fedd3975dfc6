"""Cost of the Python layer: one step() call on a tiny map with no particles,
against a bare Python method call measured in the same run."""

import time

import numpy as np

import pelagrin


def per_call_us(function, calls):
    start = time.perf_counter()
    for _ in range(calls):
        function()
    return (time.perf_counter() - start) * 1e6 / calls


class Nothing:
    def step(self):
        pass


def main():
    sim = pelagrin.pelagrin(np.ones((4, 4), dtype=np.int32), _number_of_sources=0, _source_fuel=0, _random_seed=1)
    sim.reset(1)
    calls = 200_000
    per_step = min(per_call_us(sim.step, calls) for _ in range(3))
    per_python_call = min(per_call_us(Nothing().step, calls) for _ in range(3))
    per_view = min(per_call_us(lambda: sim.density, calls // 4) for _ in range(3))
    print("Python layer, 4 x 4 map, no particles")
    print(f"  step() call          {per_step:6.3f} us ({per_step / per_python_call:.1f} x an empty Python method call)")
    print(f"  attribute view read  {per_view:6.3f} us")


if __name__ == "__main__":
    main()
