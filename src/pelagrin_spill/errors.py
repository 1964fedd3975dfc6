"""The one exception type for what a user can fix: the command prints it as one line.

A message names the library's own fields (``at``, ``duration``, ``volume_m3``...). Written with
:meth:`PelagrinError.about`, it marks them as ``{field}``, so that the command, which takes the same
values under its own option names, can name its options instead through one table.
"""

from __future__ import annotations

import re
import string
from collections.abc import Callable, Mapping
from typing import Any

# Exit codes: 2 follows argparse for a bad command line, 1 is everything
# the user can fix outside the command line (files, map content).
USAGE = 2
FAILURE = 1

_FIELD = re.compile(r"[a-z][a-z0-9_]*")
# Fields that are several arguments in the library, named as those.
_LIBRARY_WORDING = {"bbox": "the box (lat_min, lat_max, lon_min, lon_max)"}


def library_name(field: str) -> str:
    return _LIBRARY_WORDING.get(field, field)


class PelagrinError(Exception):
    """A user error: a spill, map, file or option that cannot work; the command exits with ``exit_code``."""

    def __init__(self, message: str, exit_code: int = FAILURE) -> None:
        super().__init__(message)
        self.exit_code = exit_code
        self.template: str | None = None
        self.values: dict[str, Any] = {}

    @classmethod
    def about(cls, template: str, exit_code: int = USAGE, **values: Any) -> PelagrinError:
        """An error whose ``template`` names fields as ``{field}`` and fills the other ``{name}`` from ``values``.

        ``"{at} {lat:g} {lon:g} falls on land"`` with ``lat`` and ``lon`` reads "at 60.2 5 falls on land"
        here, and names the command's own option for ``at`` there.
        """
        error = cls(_filled(template, values, library_name), exit_code)
        error.template, error.values = template, values
        return error

    @property
    def fields(self) -> list[str]:
        """The fields the message names, in order."""
        if self.template is None:
            return []
        named = (name for _, name, _, _ in string.Formatter().parse(self.template) if name)
        return [name for name in named if name not in self.values and _FIELD.fullmatch(name)]

    def worded(self, name_of: Callable[[str], str]) -> str:
        """The message with each field it names as ``name_of(field)`` (a command's option, for instance)."""
        if self.template is None:
            return str(self)
        return _filled(self.template, self.values, name_of)

    def __reduce__(self) -> tuple[Any, ...]:
        # Errors cross to worker processes and back: the template and exit code go with them.
        return (_rebuilt, (str(self), self.exit_code, self.template, self.values))


class _Names(dict):  # type: ignore[type-arg]
    def __init__(self, values: Mapping[str, Any], name_of: Callable[[str], str]) -> None:
        super().__init__(values)
        self.name_of = name_of

    def __missing__(self, key: str) -> str:
        return self.name_of(key)


def _filled(template: str, values: Mapping[str, Any], name_of: Callable[[str], str]) -> str:
    return template.format_map(_Names(values, name_of))


def _rebuilt(message: str, exit_code: int, template: str | None, values: dict[str, Any]) -> PelagrinError:
    error = PelagrinError(message, exit_code)
    error.template, error.values = template, values
    return error
