"""An instance that holds no simulator: made by __new__ (as pickle and copy make
one before restoring its state), or left so by a refused restore. Every method
and attribute refuses it with one line, at once; none reads memory that no
simulator was built in."""

import copy
import pickle

import numpy as np
import pytest

import pelagrin

NO_SIMULATOR = (r"^this pelagrin instance holds no simulator: it was made by __new__ and not built or restored "
                r"\(build one with pelagrin\.pelagrin\(\.\.\.\), or restore a state with __setstate__\)$")
ATTRIBUTES = ("source_points", "contamination_position", "density", "x", "y", "u", "v", "wind_speed", "particle_ids",
              "entry_steps")
CALLS = {
    "step": lambda sim: sim.step(),
    "reset": lambda sim: sim.reset(),
    "reset_with_ids": lambda sim: sim.reset_with_ids([]),
    "update_fields": lambda sim: sim.update_fields(),
    "add_particles": lambda sim: sim.add_particles([[1.5], [1.5]]),
    "remove_particles": lambda sim: sim.remove_particles([0]),
    "get_normalized_density": lambda sim: sim.get_normalized_density(),
    "__getstate__": lambda sim: sim.__getstate__(),
    "__reduce_ex__": lambda sim: sim.__reduce_ex__(2),
    "copy": copy.copy,
    "deepcopy": copy.deepcopy,
    "pickle": pickle.dumps,
    **{name: (lambda sim, name=name: getattr(sim, name)) for name in ATTRIBUTES},
}


def made_by_new():
    return pelagrin.pelagrin.__new__(pelagrin.pelagrin)


def left_by_a_refused_restore():
    sim = made_by_new()
    state = bytearray(pelagrin.pelagrin(np.ones((3, 3), dtype=np.int32), _random_seed=1).__getstate__())
    state[-1] ^= 0xFF
    with pytest.raises(RuntimeError):
        sim.__setstate__(bytes(state[:-3]))
    return sim


@pytest.mark.parametrize("make", [made_by_new, left_by_a_refused_restore])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_every_call_on_an_instance_without_a_simulator_is_refused(make, call):
    sim = make()
    with pytest.raises(RuntimeError, match=NO_SIMULATOR):
        call(sim)
    with pytest.raises(RuntimeError, match=NO_SIMULATOR):
        call(sim)  # and again: the first refusal left nothing behind


class Bay(pelagrin.pelagrin):
    """A subclass, as user code may make one."""


def test_a_subclass_instance_without_a_simulator_is_refused_too():
    with pytest.raises(RuntimeError, match=NO_SIMULATOR):
        Bay.__new__(Bay).step()
    built = Bay(np.ones((3, 3), dtype=np.int32), _number_of_sources=0, _random_seed=1)
    built.reset()
    assert type(pickle.loads(pickle.dumps(built))) is Bay
    assert type(copy.copy(built)) is Bay
