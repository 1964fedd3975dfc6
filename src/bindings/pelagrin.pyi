"""
optional module docstring
"""
from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['pelagrin']
class pelagrin:
    @typing.overload
    def __init__(self, _filepath: str, _dt: typing.SupportsFloat | typing.SupportsIndex = 10.0, _kw: typing.SupportsFloat | typing.SupportsIndex = 0.5, _kc: typing.SupportsFloat | typing.SupportsIndex = 1.0, _gamma: typing.SupportsFloat | typing.SupportsIndex = 1.0, _flow: typing.SupportsFloat | typing.SupportsIndex = 50.0, _number_of_sources: typing.SupportsInt | typing.SupportsIndex = 3, _max_contamination_value: typing.SupportsInt | typing.SupportsIndex = 5, _source_fuel: typing.SupportsInt | typing.SupportsIndex = 1000, _random_seed: typing.SupportsInt | typing.SupportsIndex = -1, _triangular: bool = False) -> None:
        ...
    @typing.overload
    def __init__(self, base_matrix: typing.Annotated[numpy.typing.ArrayLike, numpy.int32, "[m, n]"], _dt: typing.SupportsFloat | typing.SupportsIndex = 10.0, _kw: typing.SupportsFloat | typing.SupportsIndex = 0.5, _kc: typing.SupportsFloat | typing.SupportsIndex = 1.0, _gamma: typing.SupportsFloat | typing.SupportsIndex = 1.0, _flow: typing.SupportsFloat | typing.SupportsIndex = 50.0, _number_of_sources: typing.SupportsInt | typing.SupportsIndex = 3, _max_contamination_value: typing.SupportsInt | typing.SupportsIndex = 5, _source_fuel: typing.SupportsInt | typing.SupportsIndex = 1000, _random_seed: typing.SupportsInt | typing.SupportsIndex = -1, _triangular: bool = False) -> None:
        ...
    def get_normalized_density(self, gaussian: bool = True) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]"]:
        ...
    def reset(self, _seed: typing.SupportsInt | typing.SupportsIndex = -1, _source_points_pos: typing.Annotated[numpy.typing.ArrayLike, numpy.int32, "[m, n]"] = ..., _v: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"] = ..., _u: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"] = ..., _wind_speed: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"] = ..., _contamination_position: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"] = ...) -> None:
        ...
    def step(self) -> None:
        ...
    @property
    def contamination_position(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def density(self) -> typing.Annotated[numpy.typing.NDArray[numpy.int32], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def source_points(self) -> typing.Annotated[numpy.typing.NDArray[numpy.int32], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def u(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def v(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def wind_speed(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        ...
    @property
    def x(self) -> typing.Annotated[numpy.typing.NDArray[numpy.int32], "[m, n]", "flags.f_contiguous"]:
        ...
    @property
    def y(self) -> typing.Annotated[numpy.typing.NDArray[numpy.int32], "[m, n]", "flags.f_contiguous"]:
        ...
__version__: str = '0.0.3'
