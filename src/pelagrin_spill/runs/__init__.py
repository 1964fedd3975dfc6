"""Running a spill or an ensemble: the step loop, what a run stores and holds, its progress and
summary, and the members of an ensemble."""

from __future__ import annotations

from typing import TYPE_CHECKING

from pelagrin_spill._lazy import lazy_names

if TYPE_CHECKING:
    from pelagrin_spill.runs.ensemble import EnsembleSummary as EnsembleSummary
    from pelagrin_spill.runs.ensemble_oil import MemberOil as MemberOil
    from pelagrin_spill.runs.ensemble_oil import MemberOilRecorder as MemberOilRecorder
    from pelagrin_spill.runs.ensemble_oil import OilTally as OilTally
    from pelagrin_spill.runs.ensemble_oil import codes_reached as codes_reached
    from pelagrin_spill.runs.ensemble_plan import check_ensemble_fits as check_ensemble_fits
    from pelagrin_spill.runs.ensemble_plan import member_seeds as member_seeds
    from pelagrin_spill.runs.ensemble_tally import MemberWindow as MemberWindow
    from pelagrin_spill.runs.ensemble_tally import Tally as Tally
    from pelagrin_spill.runs.executors import ClusterStopFlag as ClusterStopFlag
    from pelagrin_spill.runs.executors import HeldCells as HeldCells
    from pelagrin_spill.runs.executors import MemberResult as MemberResult
    from pelagrin_spill.runs.executors import ProgressBar as ProgressBar
    from pelagrin_spill.runs.executors import default_workers as default_workers
    from pelagrin_spill.runs.executors import holds_the_interpreter as holds_the_interpreter
    from pelagrin_spill.runs.executors import on_dask as on_dask
    from pelagrin_spill.runs.executors import on_local_workers as on_local_workers
    from pelagrin_spill.runs.executors import on_processes as on_processes
    from pelagrin_spill.runs.executors import on_threads as on_threads
    from pelagrin_spill.runs.executors import run_member as run_member
    from pelagrin_spill.runs.from_python import run as run
    from pelagrin_spill.runs.from_python import run_ensemble as run_ensemble
    from pelagrin_spill.runs.in_memory import RunInMemory as RunInMemory
    from pelagrin_spill.runs.memory import ensemble_peak_bytes as ensemble_peak_bytes
    from pelagrin_spill.runs.memory import projected_bytes as projected_bytes
    from pelagrin_spill.runs.memory import run_peak_bytes as run_peak_bytes
    from pelagrin_spill.runs.native_log import NativeLog as NativeLog
    from pelagrin_spill.runs.native_log import native_log_in as native_log_in
    from pelagrin_spill.runs.native_log import native_stdout_anonymous as native_stdout_anonymous
    from pelagrin_spill.runs.native_log import native_stdout_to as native_stdout_to
    from pelagrin_spill.runs.native_log import whole_lines_on_c_stdout as whole_lines_on_c_stdout
    from pelagrin_spill.runs.particle_fates import ParticleFates as ParticleFates
    from pelagrin_spill.runs.picture_recorder import DrawnDensity as DrawnDensity
    from pelagrin_spill.runs.picture_recorder import PicturesRecorder as PicturesRecorder
    from pelagrin_spill.runs.plan import check_run_fits as check_run_fits
    from pelagrin_spill.runs.plan import gif_steps as gif_steps
    from pelagrin_spill.runs.plan import releasable_particles as releasable_particles
    from pelagrin_spill.runs.processes import Fates as Fates
    from pelagrin_spill.runs.processes import FloatingOff as FloatingOff
    from pelagrin_spill.runs.processes import ForcingUpdates as ForcingUpdates
    from pelagrin_spill.runs.processes import Releases as Releases
    from pelagrin_spill.runs.processes import RunParts as RunParts
    from pelagrin_spill.runs.processes import Shore as Shore
    from pelagrin_spill.runs.processes import StopFlag as StopFlag
    from pelagrin_spill.runs.processes import StopWhenAsked as StopWhenAsked
    from pelagrin_spill.runs.processes import Stopped as Stopped
    from pelagrin_spill.runs.processes import Weathering as Weathering
    from pelagrin_spill.runs.processes import oil_in_run as oil_in_run
    from pelagrin_spill.runs.progress import counted as counted
    from pelagrin_spill.runs.progress import progress_bar as progress_bar
    from pelagrin_spill.runs.recorders import GeoTiffRecorder as GeoTiffRecorder
    from pelagrin_spill.runs.recorders import NpzRecorder as NpzRecorder
    from pelagrin_spill.runs.recorders import RunEnd as RunEnd
    from pelagrin_spill.runs.recorders import RunNcRecorder as RunNcRecorder
    from pelagrin_spill.runs.recorders import RunRecorder as RunRecorder
    from pelagrin_spill.runs.recorders import TrajectoryRecorder as TrajectoryRecorder
    from pelagrin_spill.runs.run_summary import RunSummary as RunSummary
    from pelagrin_spill.runs.run_summary import SummaryRecorder as SummaryRecorder
    from pelagrin_spill.runs.size import RunSize as RunSize
    from pelagrin_spill.runs.step_loop import Process as Process
    from pelagrin_spill.runs.step_loop import Recorder as Recorder
    from pelagrin_spill.runs.step_loop import RunState as RunState
    from pelagrin_spill.runs.step_loop import run_steps as run_steps
    from pelagrin_spill.runs.stored_steps import SaveSchedule as SaveSchedule
    from pelagrin_spill.runs.stored_steps import SizeProblem as SizeProblem
    from pelagrin_spill.runs.stored_steps import output_size_problem as output_size_problem
    from pelagrin_spill.runs.stored_steps import refuse_sizes as refuse_sizes
    from pelagrin_spill.runs.stored_steps import size_text as size_text
    from pelagrin_spill.runs.summaries import recorded as recorded
    from pelagrin_spill.runs.with_files import RunResults as RunResults
    from pelagrin_spill.runs.with_files import run_in_memory as run_in_memory
    from pelagrin_spill.runs.with_files import run_into_folder as run_into_folder

# Each public name and the module that defines it.
_WHERE = {
    "ClusterStopFlag": "executors",
    "DrawnDensity": "picture_recorder",
    "EnsembleSummary": "ensemble",
    "Fates": "processes",
    "FloatingOff": "processes",
    "ForcingUpdates": "processes",
    "GeoTiffRecorder": "recorders",
    "HeldCells": "executors",
    "MemberOil": "ensemble_oil",
    "MemberOilRecorder": "ensemble_oil",
    "MemberResult": "executors",
    "MemberWindow": "ensemble_tally",
    "NativeLog": "native_log",
    "NpzRecorder": "recorders",
    "OilTally": "ensemble_oil",
    "ParticleFates": "particle_fates",
    "PicturesRecorder": "picture_recorder",
    "Process": "step_loop",
    "ProgressBar": "executors",
    "Recorder": "step_loop",
    "Releases": "processes",
    "RunEnd": "recorders",
    "RunInMemory": "in_memory",
    "RunNcRecorder": "recorders",
    "RunParts": "processes",
    "RunRecorder": "recorders",
    "RunResults": "with_files",
    "RunSize": "size",
    "RunState": "step_loop",
    "RunSummary": "run_summary",
    "SaveSchedule": "stored_steps",
    "Shore": "processes",
    "SizeProblem": "stored_steps",
    "StopFlag": "processes",
    "StopWhenAsked": "processes",
    "Stopped": "processes",
    "SummaryRecorder": "run_summary",
    "Tally": "ensemble_tally",
    "TrajectoryRecorder": "recorders",
    "Weathering": "processes",
    "check_ensemble_fits": "ensemble_plan",
    "check_run_fits": "plan",
    "codes_reached": "ensemble_oil",
    "counted": "progress",
    "default_workers": "executors",
    "ensemble_peak_bytes": "memory",
    "gif_steps": "plan",
    "holds_the_interpreter": "executors",
    "member_seeds": "ensemble_plan",
    "native_log_in": "native_log",
    "native_stdout_anonymous": "native_log",
    "native_stdout_to": "native_log",
    "oil_in_run": "processes",
    "on_dask": "executors",
    "on_local_workers": "executors",
    "on_processes": "executors",
    "on_threads": "executors",
    "output_size_problem": "stored_steps",
    "progress_bar": "progress",
    "projected_bytes": "memory",
    "recorded": "summaries",
    "refuse_sizes": "stored_steps",
    "releasable_particles": "plan",
    "run": "from_python",
    "run_ensemble": "from_python",
    "run_in_memory": "with_files",
    "run_into_folder": "with_files",
    "run_member": "executors",
    "run_peak_bytes": "memory",
    "run_steps": "step_loop",
    "size_text": "stored_steps",
    "whole_lines_on_c_stdout": "native_log",
}

__all__ = [
    "ClusterStopFlag",
    "DrawnDensity",
    "EnsembleSummary",
    "Fates",
    "FloatingOff",
    "ForcingUpdates",
    "GeoTiffRecorder",
    "HeldCells",
    "MemberOil",
    "MemberOilRecorder",
    "MemberResult",
    "MemberWindow",
    "NativeLog",
    "NpzRecorder",
    "OilTally",
    "ParticleFates",
    "PicturesRecorder",
    "Process",
    "ProgressBar",
    "Recorder",
    "Releases",
    "RunEnd",
    "RunInMemory",
    "RunNcRecorder",
    "RunParts",
    "RunRecorder",
    "RunResults",
    "RunSize",
    "RunState",
    "RunSummary",
    "SaveSchedule",
    "Shore",
    "SizeProblem",
    "StopFlag",
    "StopWhenAsked",
    "Stopped",
    "SummaryRecorder",
    "Tally",
    "TrajectoryRecorder",
    "Weathering",
    "check_ensemble_fits",
    "check_run_fits",
    "codes_reached",
    "counted",
    "default_workers",
    "ensemble_peak_bytes",
    "gif_steps",
    "holds_the_interpreter",
    "member_seeds",
    "native_log_in",
    "native_stdout_anonymous",
    "native_stdout_to",
    "oil_in_run",
    "on_dask",
    "on_local_workers",
    "on_processes",
    "on_threads",
    "output_size_problem",
    "progress_bar",
    "projected_bytes",
    "recorded",
    "refuse_sizes",
    "releasable_particles",
    "run",
    "run_ensemble",
    "run_in_memory",
    "run_into_folder",
    "run_member",
    "run_peak_bytes",
    "run_steps",
    "size_text",
    "whole_lines_on_c_stdout",
]

__getattr__ = lazy_names(__name__, _WHERE)
