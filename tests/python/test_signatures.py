"""The signature text the binding library generates for the class: parameter
names, annotations and defaults, in order, and the same text in the TypeError
raised for arguments that match no signature.

The expected text is assembled from the parameter tables below. The library
spells a float or int parameter `typing.SupportsFloat` / `typing.SupportsInt`;
newer releases add `| typing.SupportsIndex`, and both spellings are accepted.
"""

import re

import pytest

import pelagrin

Simulator = pelagrin.pelagrin

FLOAT = r"typing\.SupportsFloat(?: \| typing\.SupportsIndex)?"
INT = r"typing\.SupportsInt(?: \| typing\.SupportsIndex)?"
BOOL = re.escape("bool")
SELF = re.escape("self: pelagrin.pelagrin")


def array_argument(dtype, shape):
    return re.escape(f'typing.Annotated[numpy.typing.ArrayLike, numpy.{dtype}, "{shape}"]')


def array_result(dtype, shape, flags=""):
    """A result array; `flags`, a pattern, may follow the shape inside the annotation."""
    return re.escape(f'typing.Annotated[numpy.typing.NDArray[numpy.{dtype}], "{shape}"') + flags + re.escape("]")


def parameters(table):
    """`name: annotation = default` for each (name, annotation pattern, default text or None)."""
    spelled = []
    for name, annotation, default in table:
        text = f"{re.escape(name)}: {annotation}"
        if default is not None:
            text += " = " + re.escape(default)
        spelled.append(text)
    return ", ".join([SELF, *spelled])


CONSTRUCTOR_TAIL = [
    ("_dt", FLOAT, "10.0"),
    ("_kw", FLOAT, "0.5"),
    ("_kc", FLOAT, "1.0"),
    ("_gamma", FLOAT, "1.0"),
    ("_flow", FLOAT, "50.0"),
    ("_number_of_sources", INT, "3"),
    ("_max_contamination_value", INT, "5"),
    ("_source_fuel", INT, "1000"),
    ("_random_seed", INT, "-1"),
    ("_triangular", BOOL, "False"),
]

RESET = [
    ("_seed", INT, "-1"),
    ("_source_points_pos", array_argument("int32", "[m, n]"), "array([], shape=(0, 0), dtype=int32)"),
    ("_v", array_argument("float64", "[m, n]"), "array([], shape=(0, 0), dtype=float64)"),
    ("_u", array_argument("float64", "[m, n]"), "array([], shape=(0, 0), dtype=float64)"),
    ("_wind_speed", array_argument("float64", "[m, 1]"), "array([], dtype=float64)"),
    ("_contamination_position", array_argument("float64", "[m, n]"), "array([], shape=(0, 0), dtype=float64)"),
]

METHODS = {
    "step": parameters([]) + r"\) -> None",
    "reset": parameters(RESET) + r"\) -> None",
    "get_normalized_density": parameters([("gaussian", BOOL, "True")]) + r"\) -> " + array_result("float64", "[m, n]"),
    "add_particles": parameters([("positions", array_argument("float64", "[m, n]"), None)]) + r"\) -> None",
    "remove_particles": parameters([("ids", array_argument("int64", "[m, 1]"), None)]) + r"\) -> None",
}


def test_constructor_signatures():
    overloads = [
        parameters([("_filepath", re.escape("str"), None), *CONSTRUCTOR_TAIL]),
        parameters([("base_matrix", array_argument("int32", "[m, n]"), None), *CONSTRUCTOR_TAIL]),
    ]
    expected = r"__init__\(\*args, \*\*kwargs\)\nOverloaded function\.\n"
    for number, overload in enumerate(overloads, start=1):
        expected += rf"\n{number}\. __init__\({overload}\) -> None\n"
    assert re.fullmatch(expected, Simulator.__init__.__doc__), Simulator.__init__.__doc__


@pytest.mark.parametrize("name", METHODS)
def test_method_signature(name):
    doc = getattr(Simulator, name).__doc__
    assert re.fullmatch(rf"{name}\({METHODS[name]}\n", doc), doc


@pytest.mark.parametrize(
    ("name", "dtype", "shape"),
    [
        ("source_points", "int32", "[m, n]"),
        ("contamination_position", "float64", "[m, n]"),
        ("density", "int32", "[m, n]"),
        ("x", "int32", "[m, n]"),
        ("y", "int32", "[m, n]"),
        ("u", "float64", "[m, n]"),
        ("v", "float64", "[m, n]"),
        ("wind_speed", "float64", "[m, 1]"),
    ],
)
def test_attribute_getter_is_annotated_with_dtype_and_shape(name, dtype, shape):
    # A view may also carry the library's layout flags ("flags.f_contiguous") after its shape.
    doc = getattr(Simulator, name).fget.__doc__
    assert re.search(r"\) -> " + array_result(dtype, shape, r'(?:, "flags\.\w+")*') + r"\n?$", doc), doc


@pytest.mark.parametrize(
    ("name", "arguments", "invoked"),
    [
        pytest.param("step", ((1,), {}), "{sim}, 1", id="step-positional"),
        pytest.param("step", ((), {"gaussian": True}), "{sim}; kwargs: gaussian=True", id="step-keyword"),
        pytest.param("reset", ((), {"seed": 3}), "{sim}; kwargs: seed=3", id="reset-keyword-without-underscore"),
        pytest.param("reset", ((1, *[None] * 6), {}), "{sim}, 1" + ", None" * 6, id="reset-seven-positional"),
        pytest.param(
            "get_normalized_density",
            ((True,), {"gaussian": True}),
            "{sim}, True; kwargs: gaussian=True",
            id="readout-twice",
        ),
    ],
)
def test_type_error_lists_the_signature_and_the_arguments(name, arguments, invoked, small_sim):
    sim = small_sim()
    args, kwargs = arguments
    with pytest.raises(TypeError) as refusal:
        getattr(sim, name)(*args, **kwargs)
    message = str(refusal.value)
    head = rf"{name}\(\): incompatible function arguments\. The following argument types are supported:\n    1\. \("
    tail = r"\n\nInvoked with: " + re.escape(invoked.format(sim=repr(sim)))
    assert re.fullmatch(head + METHODS[name] + tail, message), message
