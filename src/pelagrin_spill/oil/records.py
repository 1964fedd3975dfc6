"""The ADIOS Oil Database's records, shipped with the package, found by id or by name.

The records (``data/adios-oil-records.tar.xz``, its source and terms in
``data/adios-oil-records.md``) are read straight from the archive: one pass
over it gives every record's id and name, and a record is read again when it
is wanted. An oil is found by its ADIOS id (``EC02713``), by its exact name
(case aside), or by a part of its name that only one record holds.
"""

from __future__ import annotations

import difflib
import json
import re
import tarfile
from functools import cache
from importlib import resources
from typing import Any

ARCHIVE = "adios-oil-records.tar.xz"
_ID = re.compile(r"[A-Z]{2}\d{5}")
_CLOSEST = 5


@cache
def _records() -> dict[str, tuple[str, str]]:
    # id -> (name, member of the archive)
    found: dict[str, tuple[str, str]] = {}
    with resources.as_file(resources.files("pelagrin_spill.oil") / "data" / ARCHIVE) as path, tarfile.open(path) as tar:
        for member in tar:
            if not (member.isfile() and member.name.endswith(".json")):
                continue
            handle = tar.extractfile(member)
            assert handle is not None
            record = json.loads(handle.read())
            found[record["oil_id"]] = (record["metadata"]["name"], member.name)
    return found


def record_names() -> dict[str, str]:
    """Every shipped record's name, by ADIOS id."""
    return {oil_id: name for oil_id, (name, _) in _records().items()}


def record(oil_id: str) -> dict[str, Any]:
    """The shipped record with this ADIOS id, as its JSON reads; KeyError when there is none."""
    if oil_id not in _records():
        raise KeyError(f"no ADIOS record {oil_id!r}")
    member = _records()[oil_id][1]
    with resources.as_file(resources.files("pelagrin_spill.oil") / "data" / ARCHIVE) as path, tarfile.open(path) as tar:
        handle = tar.extractfile(member)
        assert handle is not None
        loaded: dict[str, Any] = json.loads(handle.read())
        return loaded


def find_record(text: str) -> str:
    """The ADIOS id that ``text`` names: an id, a record's exact name, or a part of one name only.

    Raises KeyError with one line naming the closest records when no record,
    or more than one, fits.
    """
    names = record_names()
    wanted = text.strip()
    if _ID.fullmatch(wanted.upper()) and wanted.upper() in names:
        return wanted.upper()
    folded = wanted.casefold()
    exact = [oil_id for oil_id, name in names.items() if name.casefold() == folded]
    if len(exact) == 1:
        return exact[0]
    holding = exact or [oil_id for oil_id, name in names.items() if folded and folded in name.casefold()]
    if len(holding) == 1:
        return holding[0]
    if holding:
        listed = sorted(holding, key=lambda oil_id: (len(names[oil_id]), oil_id))[:_CLOSEST]
        more = f" and {len(holding) - len(listed)} more" if len(holding) > len(listed) else ""
        raise KeyError(f"{len(holding)} records hold {wanted!r}: " + _listed(listed, names) + more)
    closest = difflib.get_close_matches(folded, {name.casefold(): None for name in names.values()}, n=_CLOSEST, cutoff=0.0)
    by_name = {name.casefold(): oil_id for oil_id, name in names.items()}
    raise KeyError(f"no ADIOS record named {wanted!r}; the closest are " + _listed([by_name[n] for n in closest], names))


def _listed(ids: list[str], names: dict[str, str]) -> str:
    return ", ".join(f"{names[oil_id]} ({oil_id})" for oil_id in ids)
