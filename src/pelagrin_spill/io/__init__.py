"""The files a run reads and writes: the map file, run.nc, trajectories.nc, run.npz, the GeoTIFFs and
the manifest, each appearing whole or not at all."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.io.all_or_nothing import OutputFiles as OutputFiles
    from pelagrin_spill.io.all_or_nothing import check_file_writable as check_file_writable
    from pelagrin_spill.io.all_or_nothing import check_folder_could_be_made as check_folder_could_be_made
    from pelagrin_spill.io.all_or_nothing import check_folder_writable as check_folder_writable
    from pelagrin_spill.io.all_or_nothing import output_file as output_file
    from pelagrin_spill.io.all_or_nothing import remove_stale_partials as remove_stale_partials
    from pelagrin_spill.io.geotiff import write_geotiff as write_geotiff
    from pelagrin_spill.io.manifest import add_manifest as add_manifest
    from pelagrin_spill.io.manifest import sha256_of as sha256_of
    from pelagrin_spill.io.manifest import write_manifest as write_manifest
    from pelagrin_spill.io.map_file import cell_units_map_path as cell_units_map_path
    from pelagrin_spill.io.map_file import default_map_path as default_map_path
    from pelagrin_spill.io.map_file import georeference_lines as georeference_lines
    from pelagrin_spill.io.map_file import parse_map as parse_map
    from pelagrin_spill.io.map_file import require_sea as require_sea
    from pelagrin_spill.io.map_file import write_map as write_map
    from pelagrin_spill.io.netcdf import append_dataset as append_dataset
    from pelagrin_spill.io.netcdf import ensemble_dataset as ensemble_dataset
    from pelagrin_spill.io.netcdf import flat_attributes as flat_attributes
    from pelagrin_spill.io.netcdf import global_attributes as global_attributes
    from pelagrin_spill.io.netcdf import grid_dims as grid_dims
    from pelagrin_spill.io.netcdf import run_end_variables as run_end_variables
    from pelagrin_spill.io.netcdf import run_start_dataset as run_start_dataset
    from pelagrin_spill.io.netcdf import run_start_layout as run_start_layout
    from pelagrin_spill.io.netcdf import time_dim as time_dim
    from pelagrin_spill.io.netcdf import write_dataset as write_dataset
    from pelagrin_spill.io.npz import NoNpz as NoNpz
    from pelagrin_spill.io.npz import NpzWriter as NpzWriter
    from pelagrin_spill.io.streamed_run import StreamedRunFile as StreamedRunFile
    from pelagrin_spill.io.trajectories import TrajectoryFile as TrajectoryFile
    from pelagrin_spill.io.trajectories import epoch_seconds as epoch_seconds
    from pelagrin_spill.io.trajectories import trajectory_bytes as trajectory_bytes

# Each public name and the module that defines it.
_WHERE = {
    "NoNpz": "npz",
    "NpzWriter": "npz",
    "OutputFiles": "all_or_nothing",
    "StreamedRunFile": "streamed_run",
    "TrajectoryFile": "trajectories",
    "add_manifest": "manifest",
    "append_dataset": "netcdf",
    "cell_units_map_path": "map_file",
    "check_file_writable": "all_or_nothing",
    "check_folder_could_be_made": "all_or_nothing",
    "check_folder_writable": "all_or_nothing",
    "default_map_path": "map_file",
    "ensemble_dataset": "netcdf",
    "epoch_seconds": "trajectories",
    "flat_attributes": "netcdf",
    "georeference_lines": "map_file",
    "global_attributes": "netcdf",
    "grid_dims": "netcdf",
    "output_file": "all_or_nothing",
    "parse_map": "map_file",
    "remove_stale_partials": "all_or_nothing",
    "require_sea": "map_file",
    "run_end_variables": "netcdf",
    "run_start_dataset": "netcdf",
    "run_start_layout": "netcdf",
    "sha256_of": "manifest",
    "time_dim": "netcdf",
    "trajectory_bytes": "trajectories",
    "write_dataset": "netcdf",
    "write_geotiff": "geotiff",
    "write_manifest": "manifest",
    "write_map": "map_file",
}

__all__ = [
    "NoNpz",
    "NpzWriter",
    "OutputFiles",
    "StreamedRunFile",
    "TrajectoryFile",
    "add_manifest",
    "append_dataset",
    "cell_units_map_path",
    "check_file_writable",
    "check_folder_could_be_made",
    "check_folder_writable",
    "default_map_path",
    "ensemble_dataset",
    "epoch_seconds",
    "flat_attributes",
    "georeference_lines",
    "global_attributes",
    "grid_dims",
    "output_file",
    "parse_map",
    "remove_stale_partials",
    "require_sea",
    "run_end_variables",
    "run_start_dataset",
    "run_start_layout",
    "sha256_of",
    "time_dim",
    "trajectory_bytes",
    "write_dataset",
    "write_geotiff",
    "write_manifest",
    "write_map",
]

__getattr__ = lazy_names(__name__, _WHERE)
