"""Constructor parameters shared by the tests that compare two simulators.

Slow particles, so that a few steps keep them on the map, and values with exact
int and float32 spellings, so conversions of them can be compared exactly.
"""

RUN = dict(
    _dt=1.0,
    _kw=0.5,
    _kc=1.0,
    _gamma=0.5,
    _flow=2.0,
    _number_of_sources=2,
    _max_contamination_value=3,
    _source_fuel=6,
    _random_seed=4,
    _triangular=False,
)
