"""Varek from Python: permeability models as numpy arrays in, the run's bits out.

Conventions, the same in every call:

- Arrays of blocks are indexed ``[iz, iy, ix]`` by default (``order="zyx"``):
  x varies fastest in memory, as the blocks follow one another in the data
  file and in the training image. Every call that takes or gives such an
  array also takes ``order="xyz"`` for arrays indexed ``[ix, iy, iz]``, as
  many geostatistics packages make them, and gives its arrays back in the
  order it was given (views of the same values, bit for bit). A ``shape``
  is the array's own, in its order.
- Tuples of counts, sizes and per-axis figures are ``(x, y, z)`` whatever
  the order: ``block_size=(xsize, ysize, zsize)``, ``TrainingImage.counts``
  = (nx, ny, nz), ``Result.sweeps`` for the solves along x, y and z.
- A vein share is a fraction from 0 to 1 (``Summary.vein_share``,
  ``threshold_for_share(flow, share=0.15)``); ``threshold_for_share``'s
  old ``percent`` still works, with a DeprecationWarning.
- Flow runs from the inlet face (pressure 100) to the outlet face
  (pressure 0) of the x axis in the program; ``simulate(direction="y")``
  or ``"z"`` gives the flows of the solve along that axis instead, and
  ``summary`` and ``spanning_threshold`` take the same ``direction`` for the
  faces a vein cluster must join (``"x"`` unless told; ``Result.summary``
  and ``Result.spanning_threshold`` take the Result's own).

The solves report their progress to ``simulate(progress=callable)``, called
with a ``Progress`` (axis, sweep, dmax, tolerance, max_sweeps) a few times a
second on the calling thread, and to the logger ``"varek"``: DEBUG records
of the same, at most one a second for each solve, and an INFO record as
each solve ends. For ``solver="converged"`` a sweep is a conjugate-gradient
iteration, dmax the relative residual after it, tolerance the 1e-10 the
solve aims at and max_sweeps its most iterations.

Permeabilities and flows are 32-bit floats. An array of another float or
integer dtype is rounded to float32 once, to nearest with ties to even (as
``numpy.ndarray.astype(numpy.float32)`` rounds), which keeps every float32
and every integer up to 2**24 exactly; a value beyond the float32 range is
refused, and so are NaN and infinite permeabilities. Bool, complex, text and
object arrays are refused.

Bad input raises ``ValueError``; a file that cannot be read or written raises
``OSError`` (``FileNotFoundError``, ``PermissionError``) with the program's
own line as its message and the file's name in ``filename``; want of memory
raises ``MemoryError``. Nothing ends the interpreter.

The line solver stops at a largest change of 0.006 a sweep, which on slowly
converging models is far from the solution. ``Result.flow_uncertainty`` is
the program's own estimate of how far the flows may be from converged
(relative, from the first solve's last sweeps and the balance of its flows),
and ``Result.indicators_at_risk(threshold)`` the blocks whose indicator that
may change; ``run`` gives the program's warning about it as a
``VarekWarning`` when the indicators may well differ.
"""

import collections
import dataclasses
import decimal
import logging
import operator
import os
import re
import sys
import time
import warnings
from typing import Callable, List, Optional, Tuple

import numpy as np

from . import _core

__all__ = [
    "ConvergenceWarning", "DataFile", "FileError", "FileIsAFolder", "FileNotFound",
    "FilePermissionError", "NonFiniteFlowError", "Progress", "Result", "Summary", "TrainingImage",
    "VarekWarning", "TRAINING_IMAGE_LAYOUTS",
    "read_data", "read_model", "read_training_image", "run", "simulate", "spanning_threshold", "summary",
    "threshold_for_share", "training_image", "write_data", "write_training_image",
]

__version__ = _core.version

#: The solves take a permeability below this (and none that is not a number) as this.
SOLVE_PERMEABILITY_FLOOR = float(_core.solve_permeability_floor)

_log = logging.getLogger("varek")

#: A solve's progress, as simulate(progress=...) is given it: the solve's axis
#: ("x", "y" or "z"), its latest sweep (from 1), that sweep's largest change,
#: the tolerance the solve stops at, and the most sweeps it makes. For
#: solver="converged": the iterations done, the relative residual after them
#: (as the iteration carries it; the last report, the residual measured again,
#: is Result.dmax), 1e-10 and the most iterations.
Progress = collections.namedtuple("Progress", "axis sweep dmax tolerance max_sweeps")


class VarekWarning(UserWarning):
    """What the program would say on standard error about a run that finished."""


class ConvergenceWarning(VarekWarning):
    """A solve reached the iteration limit (the program's non-convergence message)."""


class NonFiniteFlowError(ArithmeticError):
    """Some block flows are not a number or are infinite.

    The message says which solve stopped being finite and why (the spread of
    the permeabilities, a value near the largest 32-bit real, neighbours of
    equal size and opposite sign). Nothing is lost: ``result`` holds the
    Result all the same, and for run() the training image was written, as
    the program writes it before ending with status 3.
    """

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


class _ProgramMessage:
    """An exception whose text is the program's own line, file name and all."""

    def __str__(self):
        return self.args[0] if self.args else ""


class FileError(_ProgramMessage, OSError):
    """A file that could not be read or written (the program's fatal line)."""


class FileNotFound(_ProgramMessage, FileNotFoundError):
    """A file that does not exist."""


class FilePermissionError(_ProgramMessage, PermissionError):
    """A file that may not be read or written."""


class FileIsAFolder(_ProgramMessage, IsADirectoryError):
    """A folder where a file was expected."""


def _file_error(line, filename, error=None, unit=None, kind=None):
    """The exception for a fatal condition of the text layer (error N, unit)."""
    if kind is None:
        kind = {29: FileNotFound, 9: FilePermissionError}.get(error, FileError)
    exception = kind(line)
    exception.filename = filename.decode("utf-8", "surrogateescape") if isinstance(
        filename, bytes) else filename
    exception.varek_error = error
    exception.unit = unit
    return exception


@dataclasses.dataclass
class Result:
    """What a simulation leaves.

    flow          float32 [iz, iy, ix]: every block's total flow
    pressure      float32 [iz, iy, ix]: the pressures the flows come from,
                  those of the solve along ``direction`` (for the program's
                  run, along x unless the grid is one block long in x); zero
                  where nothing was solved
    permeability  float32 [iz, iy, ix]: the permeability as the run took it
    sweeps, converged, dmax
                  for the axes (x, y, z): the sweeps of each solve, whether it
                  converged, and its last largest change; 0, None and None for
                  an axis of one block, which is not solved
    messages      the non-convergence lines the program writes on its console
    flow_uncertainty
                  how far the flows may be from those of the converged
                  solution, relative (0.04: about 4 %), as the program
                  estimates it after its run from the first solve's last
                  sweeps and the balance of its flows; None when nothing was
                  solved. indicators_at_risk(threshold) counts the blocks
                  whose indicator it may change
    console       for run(): every console line of the run; else ""
    warnings      for run(): the program's warning lines; else []
    threshold, ti_file, data_file
                  for run(): the parameter file's threshold and files
    direction     the axis of the solve the pressures and flows come from
                  ("x", "y" or "z"; None when nothing was solved)
    order         "zyx" or "xyz": how the arrays are indexed
    """

    flow: np.ndarray
    pressure: np.ndarray
    permeability: np.ndarray
    sweeps: Tuple[int, int, int]
    converged: Tuple[Optional[bool], Optional[bool], Optional[bool]]
    dmax: Tuple[Optional[float], Optional[float], Optional[float]]
    block_size: Tuple[int, int, int]
    messages: List[str]
    flow_uncertainty: Optional[float] = None
    console: str = ""
    warnings: List[str] = dataclasses.field(default_factory=list)
    threshold: Optional[float] = None
    ti_file: Optional[str] = None
    data_file: Optional[str] = None
    direction: Optional[str] = None
    order: str = "zyx"

    @property
    def pressure_axis(self) -> Optional[str]:
        """The axis of the solve whose pressures ``pressure`` holds."""
        if self.direction is not None:
            return self.direction
        for axis, sweeps in zip("xyz", self.sweeps):
            if sweeps:
                return axis
        return None

    def training_image(self, threshold: float) -> np.ndarray:
        """The indicators of ``threshold`` (uint8, 1 where flow > threshold)."""
        return training_image(self.flow, threshold)

    def _faces(self, direction):
        if direction is not None:
            return direction
        return self.direction if self.direction is not None else "x"

    def summary(self, threshold: Optional[float] = None, *,
                direction: Optional[str] = None) -> "Summary":
        """The summary of the training image of ``threshold`` (for run(), the
        parameter file's by default), its clusters joining the faces of the
        axis the flows run along (``direction``; x when nothing was solved)."""
        if threshold is None:
            threshold = self.threshold
        if threshold is None:
            raise ValueError("Result.summary needs a threshold")
        return summary(self.training_image(threshold), self.flow, direction=self._faces(direction),
                       order=self.order)

    def spanning_threshold(self, *, direction: Optional[str] = None) -> Optional[Tuple[float, int]]:
        """spanning_threshold of the flows, between the faces of the axis
        they run along (``direction``; x when nothing was solved)."""
        return spanning_threshold(self.flow, direction=self._faces(direction), order=self.order)

    def indicators_at_risk(self, threshold: Optional[float] = None) -> int:
        """The blocks whose converged flow may lie on the other side of
        ``threshold`` (for run(), the parameter file's by default): those
        whose flow f has |f - threshold| <= flow_uncertainty * f, every block
        when flow_uncertainty is 1 (no bound). Their indicators may differ
        from those of the converged solution: the count the program's warning
        gives. 0 when nothing was solved."""
        if threshold is None:
            threshold = self.threshold
        if threshold is None:
            raise ValueError("indicators_at_risk needs a threshold")
        if self.flow_uncertainty is None:
            return 0
        return _core.indicators_at_risk(self.flow, _threshold(threshold), self.flow_uncertainty)


@dataclasses.dataclass
class TrainingImage:
    """A training-image file read back: indicator uint8 and flow float32,
    [iz, iy, ix] (or [ix, iy, iz] when read with order="xyz")."""

    indicator: np.ndarray
    flow: np.ndarray
    counts: Tuple[int, int, int]  # (nx, ny, nz) as the file gives them


@dataclasses.dataclass
class DataFile:
    """A data file read back: values float32 [ivar, iz, iy, ix] (or [ivar, block])."""

    title: str
    names: List[str]
    values: np.ndarray


@dataclasses.dataclass
class Summary:
    """The picture tool's figures for a training image.

    Clusters are vein blocks joined through shared faces; a spanning cluster
    touches both the inlet face (ix = 0) and the outlet face (ix = nx - 1),
    or for ``direction`` "y" or "z" the first and last layer along that axis.
    quantiles maps 0, 0.1, 0.5, 0.9, 0.99 and 1 to the flow of that rank
    (nearest rank over the flows that are numbers). highest_rock_flow and
    lowest_vein_flow bound the thresholds that give these indicators.
    percolation_threshold is the flow f at which the blocks with flow >= f
    first join the inlet to the outlet; spanning_threshold the highest
    threshold that still leaves them joined, with its vein blocks.
    """

    blocks: int
    vein_blocks: int
    vein_share: float
    nan_blocks: int
    clusters: int
    largest_cluster: int
    spanning: bool
    spanning_clusters: int
    largest_spanning_cluster: int
    quantiles: dict
    highest_rock_flow: Optional[float]
    lowest_vein_flow: Optional[float]
    indicators_follow_one_threshold: bool
    percolation_threshold: Optional[float]
    spanning_threshold: Optional[Tuple[float, int]]
    direction: str = "x"


def _path(path) -> str:
    name = os.fsdecode(os.fspath(path))
    # As Python's own file functions say: no file's name can hold a NUL, so
    # the name is wrong, not the file missing.
    if "\0" in name:
        raise ValueError(f"embedded null byte in file name {name!r}")
    return name


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def _axes(solves):
    sweeps, converged, dmax = [0, 0, 0], [None, None, None], [None, None, None]
    for axis, n, last, ok in solves:
        i = "xyz".index(axis)
        sweeps[i], converged[i], dmax[i] = n, bool(ok), float(last)
    return tuple(sweeps), tuple(converged), tuple(dmax)


def _message_lines(text: str) -> List[str]:
    return [line for line in text.split("\n") if line]


def _warn_nonconvergence(messages: List[str]) -> None:
    for i in range(0, len(messages), 2):
        warnings.warn(ConvergenceWarning("\n".join(messages[i:i + 2])), stacklevel=3)


def _threads(threads):
    if threads is None:
        return None
    try:
        if isinstance(threads, (bool, np.bool_)):
            raise TypeError
        return operator.index(threads)
    except TypeError:
        raise ValueError(f"threads must be {_core.thread_range_words} or None") from None


_ORDERS = ("zyx", "xyz")


def _order(order) -> str:
    if order not in _ORDERS:
        raise ValueError('order must be "zyx" (arrays indexed [iz, iy, ix]) or "xyz" '
                         '([ix, iy, iz])')
    return order


def _blocks_in(array, what, order, leading=0):
    """The array of blocks as the compiled part takes it, [..., iz, iy, ix]:
    as given, or for order="xyz" the transposed view of one indexed
    [..., ix, iy, iz] (after `leading` other axes)."""
    if order == "zyx":
        return array
    a = np.asarray(array)
    if a.ndim != leading + 3:
        index = "[" + "ivar, " * leading + "ix, iy, iz]"
        raise ValueError(f"{what} must be a {leading + 3}-D array indexed {index}, not one of "
                         f"{a.ndim} dimension(s) (shape {a.shape})")
    return a.transpose(tuple(range(leading)) + (leading + 2, leading + 1, leading))


def _blocks_out(array, order, leading=0):
    """An array [..., iz, iy, ix] of the compiled part, in the caller's order."""
    if order == "zyx" or array is None:
        return array
    return array.transpose(tuple(range(leading)) + (leading + 2, leading + 1, leading))


_BLOCK_INDEX = re.compile(r"\b(permeability|flow|indicator|values)\[(\d+(?:, \d+)*)\]")
# "shape (nz, ny, nx)", and "flow (nz, ny, nx)" where the indicator's shape
# is set beside the flow's.
_SHAPE = re.compile(r"\b(shape|flow) \((\d+(?:, \d+)*)\)")


class _Indexed:
    """Within it, a ValueError of the compiled part naming a block
    ``name[iz, iy, ix]`` or a shape ``(nz, ny, nx)`` names it in the
    caller's order (the last three axes reversed; a leading ivar stays).
    Arrays are turned into the compiled part's order before it, since what
    that turning refuses is in the caller's order already."""

    def __init__(self, order):
        self.order = order

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if self.order == "zyx" or kind is None or not issubclass(kind, ValueError):
            return False

        def reordered(m):
            index = m.group(2).split(", ")
            if len(index) >= 3:
                index[-3:] = index[-3:][::-1]
            return f"{m.group(1)}[{', '.join(index)}]"

        def reshaped(m):
            counts = m.group(2).split(", ")
            if len(counts) >= 3:
                counts[-3:] = counts[-3:][::-1]
            return f"{m.group(1)} ({', '.join(counts)})"

        text = _SHAPE.sub(reshaped, _BLOCK_INDEX.sub(reordered, str(error)))
        text = text.replace("indexed [iz, iy, ix]", "indexed [ix, iy, iz]")
        text = text.replace("indexed [ivar, iz, iy, ix]", "indexed [ivar, ix, iy, iz]")
        if text == str(error):
            return False
        raise ValueError(text) from None


class _ProgressReports:
    """What simulate hands the compiled part to report each solve's sweeps
    (for the converged solve, its iterations and relative residuals): to the
    caller's callable, and to the logger (DEBUG, at most one record a second
    for each solve); None when neither would take them."""

    def __init__(self, callback, solver):
        self.callback = callback
        self.logged = {}
        self.converged = solver == "converged"
        if self.converged:
            self.tolerance = float(_core.converged_residual)
            self.max_sweeps = int(_core.converged_max_iterations)
        else:
            self.tolerance = float(_core.tolerance)
            self.max_sweeps = int(_core.max_sweeps)

    @classmethod
    def make(cls, callback, solver="line"):
        if callback is not None and not callable(callback):
            raise ValueError("progress must be a callable or None")
        if callback is None and not _log.isEnabledFor(logging.DEBUG):
            return None
        return cls(callback, solver)

    def __call__(self, axis, sweep, dmax):
        p = Progress(axis, int(sweep), float(dmax), self.tolerance, self.max_sweeps)
        now = time.monotonic()
        if _log.isEnabledFor(logging.DEBUG) and now - self.logged.get(axis, -1.0) >= 1.0:
            self.logged[axis] = now
            if self.converged:
                _log.debug("converged solve along %s: iteration %d, relative residual %.4e "
                           "(aim %.0e)", axis, p.sweep, p.dmax, p.tolerance)
            else:
                _log.debug("solve along %s: sweep %d, largest change %.4e (tolerance %.4e)",
                           axis, p.sweep, p.dmax, p.tolerance)
        if self.callback is not None:
            self.callback(p)


def _log_solves(solves):
    for axis, sweeps, dmax, ok in solves:
        _log.info("solve along %s: %d sweeps, largest change %.4e, %s", axis, sweeps, dmax,
                  "converged" if ok else "stopped at the iteration limit")


def _log_converged_solves(solves):
    for axis, iterations, residual, ok in solves:
        _log.info("converged solve along %s: %d iterations, relative residual %.4e, %s", axis,
                  iterations, residual, "reached 1e-10" if ok else "did not reach 1e-10")


def simulate(permeability, block_size=(1, 1, 1), threads=None, solver="line", *,
             order="zyx", direction=None, progress: Optional[Callable] = None) -> Result:
    """Simulates the flow through ``permeability`` (3-D, ``[iz, iy, ix]``, or
    ``[ix, iy, iz]`` with order="xyz"; the arrays of the Result come in the
    same order).

    block_size is (xsize, ysize, zsize), whole numbers as the parameter file
    gives them; threads None takes VAREK_THREADS or one per hardware thread.
    The flows are those ``varek`` computes for the same model, bit for bit.
    The solve runs without the interpreter lock; Ctrl-C stops it within a
    fraction of a second (KeyboardInterrupt). A solve that reaches the
    iteration limit gives a ConvergenceWarning and its lines in messages.

    direction None gives the program's flows (the solve along x, measured
    along x). "x", "y" or "z" gives the flows of the solve along that axis
    (inlet face at index 0 of that axis, outlet at its last), measured with
    that axis's block size: bit for bit those along x of the model with that
    axis and x swapped, block sizes and all. The other solves still run and
    report their sweeps; an axis of one block has no solve to give.

    progress, a callable, is called a few times a second on this thread
    with a Progress (axis, sweep, dmax, tolerance, max_sweeps) while the
    solves run; an exception it raises stops the solves and comes out of
    simulate. The logger "varek" gets the same at DEBUG (at most once a
    second a solve) and each solve's end at INFO. For solver="converged",
    sweep is the conjugate-gradient iteration, dmax the relative residual
    after it (the last report: the residual measured again, as in dmax of
    the Result), tolerance 1e-10 and max_sweeps the most iterations.

    solver="converged" solves instead the pressure equations of the
    direction's axis (the first axis by default) in double precision to a
    relative residual of 1e-10 (the solve of ``varek-check
    --converged-only``; the same flows bit for bit as its training image, on
    any number of threads); sweeps, converged and dmax then hold that
    solve's iterations, whether it reached 1e-10, and its relative residual,
    for that axis alone.
    Flows that are not all finite raise NonFiniteFlowError, whose ``result``
    holds the Result all the same.
    """
    try:
        block_size = tuple(block_size)
    except TypeError:
        raise ValueError("block_size must be three whole numbers (x, y, z)") from None
    if solver not in ("line", "converged"):
        raise ValueError('solver must be "line" or "converged"')
    if direction is not None and direction not in ("x", "y", "z"):
        raise ValueError('direction must be "x", "y", "z" or None')
    order = _order(order)
    reports = _ProgressReports.make(progress, solver)
    permeability = _blocks_in(permeability, "permeability", order)
    with _Indexed(order):
        raw = _core.simulate(permeability, block_size, _threads(threads), solver == "converged",
                             direction, reports)
    sweeps, converged, dmax = _axes(raw["solves"])
    if solver == "line":
        _log_solves(raw["solves"])
    else:
        _log_converged_solves(raw["solves"])
    messages = _message_lines(_text(raw["messages"]))
    for axis, _, residual, ok in (raw["solves"] if solver == "converged" else []):
        if not ok:
            warnings.warn(ConvergenceWarning(
                f"the converged solve along {axis} did not reach a relative residual of 1e-10 "
                f"({residual:.2e})"), stacklevel=2)
    _warn_nonconvergence(messages)
    negative = int(np.count_nonzero(raw["permeability"] < 0))
    if negative:
        warnings.warn(VarekWarning(
            f"{negative} block{'s' if negative > 1 else ''} with a negative permeability "
            f"(-999 is a common no-data value); the solves took them as 0.001"), stacklevel=2)
    result = Result(flow=_blocks_out(raw["flow"], order),
                    pressure=_blocks_out(raw["pressure"], order),
                    permeability=_blocks_out(raw["permeability"], order),
                    sweeps=sweeps, converged=converged, dmax=dmax,
                    block_size=tuple(int(b) for b in block_size), messages=messages,
                    flow_uncertainty=raw["flow_uncertainty"], direction=raw["direction"],
                    order=order)
    if "non_finite" in raw:
        raise NonFiniteFlowError(_text(raw["non_finite"]), result)
    return result


def run(parameter_file, threads=None, echo=False) -> Result:
    """Runs exactly what ``varek PARAMETER_FILE`` runs, files and all.

    The console lines are returned in ``console`` (and written to
    sys.stdout as well with echo=True); the program's warning lines are in
    ``warnings`` and are given as VarekWarning. Parameters the program
    refuses raise ValueError with its message; a missing parameter file
    raises FileNotFoundError (for the name Varek.par the program's blank
    template is written first, as the program writes it). A run whose flows
    are not all finite writes its training image and raises
    NonFiniteFlowError (the program's status 3), whose ``result`` holds the
    Result all the same.
    """
    name = _path(parameter_file)
    existed = os.path.exists(name)
    raw = _core.run(name, _threads(threads))
    console = _text(raw["console"])
    if echo and console:
        sys.stdout.write(console)
        sys.stdout.flush()
    problems = [_text(p) for p in raw["problems"]]
    if "fatal" in raw:
        line, error, unit, filename = raw["fatal"]
        if error == 41:
            raise MemoryError(line)
        raise _file_error(line, filename, error, unit)
    if not raw["finished"]:
        message = "\n".join(problems) or "varek: the run did not finish"
        if not existed:
            raise _file_error(message, name, kind=FileNotFound)
        raise ValueError(message)
    failure = next((p for p in problems if p.startswith("varek: failure: ")), None)
    for problem in problems:
        if problem is not failure:
            warnings.warn(VarekWarning(problem), stacklevel=2)
    sweeps, converged, dmax = _axes(raw["solves"])
    lines = console.split("\n")
    messages = [line for i, line in enumerate(lines)
                if "CONVERGENCE(LSOR)" in line or (i > 0 and "CONVERGENCE(LSOR)" in lines[i - 1])]
    _warn_nonconvergence(messages)
    result = Result(flow=raw["flow"], pressure=raw["pressure"], permeability=raw["permeability"],
                    sweeps=sweeps, converged=converged, dmax=dmax,
                    block_size=tuple(raw["block_size"]), messages=messages,
                    flow_uncertainty=raw["flow_uncertainty"], console=console,
                    warnings=problems, threshold=float(raw["threshold"]),
                    ti_file=_text(raw["ti_file"]), data_file=_text(raw["data_file"]),
                    direction=next((a for a, n in zip("xyz", sweeps) if n), None))
    if failure is not None:
        raise NonFiniteFlowError(failure, result)
    return result


def _threshold(threshold) -> float:
    t = float(threshold)
    if not np.isfinite(t):
        raise ValueError("a threshold must be a finite number")
    f = np.float32(t)
    if not np.isfinite(f):
        raise ValueError(f"threshold {threshold!r} lies beyond the range of a 32-bit float")
    return float(f)


def training_image(flow, threshold) -> np.ndarray:
    """The indicators of ``threshold``: uint8, 1 where flow > threshold, else 0 (NaN: 0).

    The threshold is rounded to float32 first, as the parameter file's is
    read; the comparison is the program's.
    """
    return _core.training_image(flow, _threshold(threshold))


#: The layouts write_training_image writes: the program's own, then those of
#: varek-export (see docs/export.md).
TRAINING_IMAGE_LAYOUTS = ("varek", "grid", "npy", "npz", "vti")


def write_training_image(path, indicator, flow, layout="varek", *, with_flow=False,
                         origin=None, spacing=None, order="zyx") -> None:
    """Writes a training image with these indicators and flows ([iz, iy, ix],
    or [ix, iy, iz] with order="xyz").

    layout "varek" (the default) writes the program's own file, whose bytes
    are those the program writes: write ``training_image(result.flow,
    threshold)`` and ``result.flow`` to get the very file ``varek`` writes
    for that threshold. The other layouts are those of varek-export, by the
    same code: "grid" (the grid-header text file of Python multiple-point
    tools; the flow as a second variable with with_flow=True), "npy" (the
    indicator as uint8), "npz" (indicator uint8 and flow float32) and "vti".
    origin (the corner of block (1, 1, 1)) and spacing (the block sizes), in
    x, y, z, place the blocks in the layouts that carry them ("grid" and
    "vti"); by default unit blocks from 0 0 0. The file takes the place of an
    earlier one of that name only once it is complete.
    """
    name = _path(path)
    order = _order(order)
    if layout not in TRAINING_IMAGE_LAYOUTS:
        raise ValueError(f"layout must be one of {', '.join(TRAINING_IMAGE_LAYOUTS)}, "
                         f"not {layout!r}")
    indicator = _blocks_in(indicator, "indicator", order)
    flow = _blocks_in(flow, "flow", order)
    with _Indexed(order):
        if layout == "varek":
            if origin is not None or spacing is not None:
                raise ValueError("the program's own training image holds no origin or spacing")
            _core.write_training_image(name, indicator, flow)
            return
        if layout == "npy" and with_flow:
            raise ValueError("a .npy file holds one array, the indicator: the flow goes into a .npz")
        origin = (0.0, 0.0, 0.0) if origin is None else tuple(float(v) for v in origin)
        spacing = (1.0, 1.0, 1.0) if spacing is None else tuple(float(v) for v in spacing)
        if len(origin) != 3 or len(spacing) != 3:
            raise ValueError("origin and spacing each hold three values, for x, y and z")
        failed = _core.write_training_image_in_layout(name, layout, indicator, flow,
                                                      bool(with_flow), origin, spacing)
    if failed is not None:
        message = _text(failed)
        folder = os.path.dirname(name) or "."
        if os.path.isdir(name):
            raise _file_error(message, name, kind=FileIsAFolder)
        if name == "" or not os.path.isdir(folder):
            raise _file_error(message, name, kind=FileNotFound)
        raise _file_error(message, name)


def read_training_image(path, *, order="zyx") -> TrainingImage:
    """Reads a training-image file into indicator (uint8) and flow (float32),
    [iz, iy, ix] (or [ix, iy, iz] with order="xyz"); counts is (nx, ny, nz)."""
    order = _order(order)
    name = _path(path)
    raw = _core.read_training_image(name)
    if not raw[0]:
        message = _text(raw[1])
        if name == "" or not os.path.exists(name):
            raise _file_error(message, name, kind=FileNotFound)
        if os.path.isdir(name):
            raise _file_error(message, name, kind=FileIsAFolder)
        raise ValueError(message)
    _, counts, indicator, flow = raw
    return TrainingImage(indicator=_blocks_out(indicator, order), flow=_blocks_out(flow, order),
                         counts=tuple(counts))


_DIRECTIONS = ("x", "y", "z")


def _direction(direction) -> str:
    if direction not in _DIRECTIONS:
        raise ValueError('direction must be "x", "y" or "z" (the axis whose first and last '
                         'layers of blocks are the inlet and the outlet)')
    return direction


def summary(indicator, flow, *, direction="x", order="zyx") -> Summary:
    """The picture tool's summary of a training image given as arrays [iz, iy, ix]
    (or [ix, iy, iz] with order="xyz").

    direction is the axis the flows run along, whose first and last layers
    of blocks are the inlet and the outlet face that a spanning cluster
    joins: "x" (the program's, and varek-picture's), or "y" or "z" for the
    flows of simulate(direction=...); ``result.summary(threshold)`` takes the
    Result's own. Arrays carry no direction, so it stays "x" unless told."""
    order = _order(order)
    direction = _direction(direction)
    indicator = _blocks_in(indicator, "indicator", order)
    flow = _blocks_in(flow, "flow", order)
    with _Indexed(order):
        raw = _core.summary(indicator, flow, direction)
    blocks = raw["blocks"]
    return Summary(vein_share=raw["vein_blocks"] / blocks if blocks else 0.0,
                   direction=direction, **raw)


def _share_text(share) -> str:
    if isinstance(share, str):
        return share
    if isinstance(share, (bool, np.bool_)):
        raise ValueError("a vein share is a percentage from 0 to 100")
    if isinstance(share, (int, np.integer)):
        return str(int(share))
    return repr(float(share))


def _percent_of_fraction(share) -> str:
    """A fraction from 0 to 1 as the percentage text the choice takes, exactly
    as written (0.15 is 15, not 15.000000000000002)."""
    if isinstance(share, (bool, np.bool_, str)):
        raise ValueError("a vein share is a fraction from 0 to 1, not " + repr(share))
    try:
        fraction = decimal.Decimal(str(int(share)) if isinstance(share, (int, np.integer))
                                   else repr(float(share)))
    except (TypeError, ValueError, decimal.InvalidOperation):
        raise ValueError("a vein share is a fraction from 0 to 1, not " + repr(share)) from None
    percent = fraction.scaleb(2)
    if not percent.is_finite() or not 0 <= percent <= 100 or percent != percent.quantize(
            decimal.Decimal("1e-6"), context=decimal.Context(prec=60)):
        raise ValueError("a vein share is a fraction from 0 to 1 with at most 8 decimals, not "
                         + repr(share))
    text = format(percent.normalize(), "f")
    return text if "." in text or "E" not in text else str(int(percent))


def threshold_for_share(flow, percent=None, *, share=None, order="zyx") -> Optional[Tuple[float, int]]:
    """The threshold whose vein share comes closest to ``share`` (a fraction
    from 0 to 1), as ``varek-threshold --share`` chooses it (for the
    percentage 100 * share): (threshold, vein blocks), or None when there
    are no blocks. Its training image by the program leaves no block
    undecided. ``percent`` (0 to 100), the old way to give the share, still
    works, with a DeprecationWarning."""
    order = _order(order)
    if (percent is None) == (share is None):
        raise ValueError("threshold_for_share needs share, a fraction from 0 to 1")
    if percent is not None:
        warnings.warn("threshold_for_share(flow, percent) is deprecated: give "
                      "share=percent / 100, a fraction from 0 to 1 as Summary.vein_share is",
                      DeprecationWarning, stacklevel=2)
        text = _share_text(percent)
        if text.endswith(".0"):
            text = text[:-2]
    else:
        text = _percent_of_fraction(share)
    flow = _blocks_in(flow, "flow", order)
    with _Indexed(order):
        return _core.threshold_for_share(flow, text)


def spanning_threshold(flow, *, direction="x", order="zyx") -> Optional[Tuple[float, int]]:
    """The highest threshold that still leaves a vein cluster joining the inlet
    face to the outlet face, as ``varek-threshold --spanning`` chooses it:
    (threshold, vein blocks), or None when no threshold does. The faces are
    those of ``direction`` ("x" unless told, as for summary;
    ``result.spanning_threshold()`` takes the Result's own)."""
    order = _order(order)
    direction = _direction(direction)
    flow = _blocks_in(flow, "flow", order)
    with _Indexed(order):
        return _core.spanning_threshold(flow, direction)


def read_data(path, shape=None, *, order="zyx") -> DataFile:
    """Reads a data file as the run reads it: every value of every block.

    With shape (nz, ny, nx) (the array's shape: (nx, ny, nz) with
    order="xyz"), the blocks of that grid are read, as a run of that grid
    reads them, into values [ivar, iz, iy, ix] (or [ivar, ix, iy, iz]);
    without, every block until the file ends, into values [ivar, block].
    """
    order = _order(order)
    if shape is not None and order == "xyz":
        shape = tuple(shape)
        if len(shape) != 3:
            raise ValueError("shape must be (nx, ny, nz)")
        shape = shape[::-1]
    title, names, values = _core.read_data(_path(path), None if shape is None else tuple(shape))
    if shape is not None:
        values = _blocks_out(values, order, leading=1)
    return DataFile(title=_text(title), names=[_text(n) for n in names], values=values)


def read_model(path, shape=None, *, order="zyx"):
    """Reads a model file of another tool's layout as the run reads it in place of a
    data file: a GRDECL deck (.grdecl, .GRDECL, .inc, .INC), VTK image data (.vti) or
    a numpy array (.npy). Returns (names, values): the variables' names in file order
    and float32 values [ivar, iz, iy, ix] (or [ivar, ix, iy, iz] with order="xyz").
    shape (nz, ny, nx) (the array's shape: (nx, ny, nz) with order="xyz") gives the
    counts of a GRDECL file of arrays alone (one with SPECGRID or DIMENS must agree
    with it). A file that does not describe its grid raises ValueError with its
    message."""
    order = _order(order)
    if shape is not None:
        shape = tuple(shape)
        if len(shape) != 3:
            raise ValueError("shape must be (nz, ny, nx)" if order == "zyx" else
                             "shape must be (nx, ny, nz)")
        if order == "xyz":
            shape = shape[::-1]
    names, values = _core.read_model(_path(path), shape)
    return [_text(n) for n in names], _blocks_out(values, order, leading=1)


def write_data(path, title, names, values, *, order="zyx") -> None:
    """Writes a data file of values [ivar, iz, iy, ix] (or [ivar, ix, iy, iz]
    with order="xyz") that the program reads back as exactly these float32
    values (see read_data)."""
    order = _order(order)
    if isinstance(names, str):
        names = [names]
    encoded = [str(n).encode("utf-8", "surrogateescape") for n in names]
    values = _blocks_in(values, "values", order, leading=1)
    with _Indexed(order):
        _core.write_data(_path(path), str(title).encode("utf-8", "surrogateescape"), encoded,
                         values)
