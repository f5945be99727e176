#!/usr/bin/python3
"""The ensemble of layout.sh's folders on dask.distributed, one task per model.

    dask_ensemble.py FOLDERS.TXT --local N [--threads T] [--retries R] [--arrays FILE.npz]
    dask_ensemble.py FOLDERS.TXT --scheduler tcp://HOST:8786 [...]

FOLDERS.TXT is the list layout.sh writes: one model folder a line (line N is
task N), each holding model.par and the data file it names. Each task runs
``varek.run("model.par")`` in its folder through the Python module varek:
exactly the run of ``varek model.par`` there, training image and all. It
then reads the training image back and writes, as run_array.sbatch does:

    run.log       the run's console lines and its warning lines, or the
                  line that ended it
    status        the exit status ``varek model.par`` has for this run (0 a
                  finished run, 1 refused input, else the error number of a
                  failed read or write, 29 for a missing data file)
    summary.txt   after a finished run, the picture tool's summary of the
                  training image, from ``varek.summary``, line for line as
                  ``varek-picture`` prints it (no pictures are drawn)

so that ``collect.sh FOLDERS.TXT`` builds its table from them unchanged. The
client gathers each task's status and summary (and with --arrays its flows
and indicators) as the tasks end; then it names every failed task on
standard error, in task order, and with --arrays saves the arrays of the
finished ones in one numpy file.

--local N starts N worker processes on this machine (a LocalCluster, one
thread each) and stops them at the end. --scheduler joins a running
scheduler whose workers were started with ``dask worker ADDRESS --nthreads 1``
on machines that see the folders under the same names (a shared file system)
and can import varek, as this machine must too. A task changes into its
model's folder for the run, so a worker runs one task at a time: workers
with more threads are refused.
--threads gives each run that many solver threads (1 by default); --retries
lets dask run a task again on another worker when its worker died under it.

Exit status: 0 when every model finished, 1 when any failed, 2 for a wrong
command line, a list that cannot be read or no usable worker.
"""

import argparse
import importlib
import math
import os
import sys
import warnings

import numpy as np


# --- on the worker -----------------------------------------------------------

def real_text(value) -> str:
    """A 32-bit real as the text layer writes it in a free-format record, without
    its blanks: seven significant digits in fixed form from 0.1 up to 1e7, else
    eight in exponent form (the flows of the training image, the summary's
    figures)."""
    v = np.float32(value)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "-Infinity" if v < 0 else "Infinity"
    if v == 0:
        return "0.0000000E+00"
    sign = "-" if v < 0 else ""
    magnitude = abs(v)
    if np.float32(0.1) <= magnitude < np.float32(1.0e7):
        # float(magnitude) is the 32-bit value exactly, so this rounds it once.
        mantissa, exponent = ("%.6e" % float(magnitude)).split("e")
        digits = mantissa.replace(".", "")
        exponent = int(exponent)
        if exponent == -1:
            return sign + "0." + digits
        return sign + digits[:exponent + 1] + "." + digits[exponent + 1:]
    return sign + "%.7E" % float(magnitude)


def summary_lines(name, counts, s):
    """The picture tool's summary of a training image NAME of counts (nx, ny, nz)
    from its varek.Summary s, one string a line."""
    nx, ny, nz = counts
    grid = f"{nx} x {ny} x {nz}"
    if s.blocks == 0:
        return [f"{name}: {grid} blocks: the grid has no blocks"]
    lines = [f"{name}: {grid} = {s.blocks} blocks",
             "  vein blocks (indicator 1): %d (%.2f %%)" % (s.vein_blocks,
                                                         100.0 * s.vein_blocks / s.blocks)]
    if s.clusters == 0:
        lines.append("  vein clusters joined through faces: none")
    else:
        lines.append(f"  vein clusters joined through faces: {s.clusters}, "
                     f"the largest of {s.largest_cluster} blocks")
    if s.spanning:
        lines.append(f"  a vein cluster joins the faces ix = 1 and ix = {nx}: yes")
        if s.spanning_clusters == 1:
            lines.append(f"    one such cluster, of {s.largest_spanning_cluster} blocks")
        else:
            lines.append(f"    {s.spanning_clusters} such clusters, the largest of "
                         f"{s.largest_spanning_cluster} blocks")
    else:
        lines.append(f"  a vein cluster joins the faces ix = 1 and ix = {nx}: no")
    if s.quantiles:
        lines.append("  flow per block:")
        names = {0.0: "min ", 0.1: "10 %", 0.5: "50 %", 0.9: "90 %", 0.99: "99 %", 1.0: "max "}
        for p in sorted(s.quantiles):
            lines.append(f"    {names[p]}  {real_text(s.quantiles[p])}")
    if s.nan_blocks > 0:
        lines.append(f"  blocks whose flow is not a number: {s.nan_blocks}")
    if not s.indicators_follow_one_threshold:
        lines.append("  threshold: the indicators do not follow one threshold of the flows")
    elif s.highest_rock_flow is not None and s.lowest_vein_flow is not None:
        lines.append("  threshold: the indicators match any threshold t with")
        lines.append(f"    {real_text(s.highest_rock_flow)} <= t < {real_text(s.lowest_vein_flow)}")
    elif s.highest_rock_flow is not None:
        lines.append(f"  threshold: no vein block, so t >= {real_text(s.highest_rock_flow)}")
    elif s.lowest_vein_flow is not None:
        lines.append(f"  threshold: every block is a vein block, so t < "
                     f"{real_text(s.lowest_vein_flow)}")
    if s.percolation_threshold is not None:
        lines.append(f"  a threshold below {real_text(s.percolation_threshold)} "
                     "leaves vein blocks joining")
        lines.append(f"    the ix = 1 face to the ix = {nx} face; one at or above it does not")
    return lines


def _record(path, text):
    """Writes a small file whole under another name, then renames it, so that a
    reader never sees half of it."""
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def _exit_status(error):
    """The exit status of ``varek model.par`` for a run that the module ended
    with this exception."""
    if isinstance(error, MemoryError):
        return 41
    number = getattr(error, "varek_error", None)
    if number is not None:
        return number
    return 1  # refused parameters, a missing parameter file


def run_model(folder, threads=1, arrays=False):
    """Runs the model of one folder (a dask task) and writes its files there.

    Returns a dict: folder, status, message (the line that ended a failed
    run), warnings, summary (a varek.Summary of the training image as written,
    or None) and with arrays=True flow (float32, the run's flows as computed;
    the file holds them to 7 or 8 digits) and indicator (uint8), [iz, iy, ix].
    """
    import varek

    try:
        import distributed
        worker_threads = distributed.get_worker().state.nthreads
    except (ImportError, ValueError):
        worker_threads = 1  # called outside a worker
    if worker_threads != 1:
        raise RuntimeError(f"this worker runs {worker_threads} tasks at once, but a model runs "
                           "in its own folder: start workers with --nthreads 1")

    folder = os.path.abspath(folder)
    outcome = {"folder": folder, "status": None, "message": "", "warnings": [],
               "summary": None, "flow": None, "indicator": None}
    for name in ("status", "picture.status", "summary.txt"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    # The parameter file names its files relative to the folder the run starts
    # in; this process runs no other task meanwhile.
    before = os.getcwd()
    os.chdir(folder)
    try:
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", varek.VarekWarning)
                result = varek.run("model.par", threads=threads)
        except (OSError, ValueError, MemoryError) as error:
            outcome["status"] = _exit_status(error)
            outcome["message"] = str(error)
            _record("run.log", str(error) + "\n")
            _record("status", f"{outcome['status']}\n")
            return outcome
        log = result.console + "".join(line + "\n" for line in result.warnings)
        _record("run.log", log)
        _record("status", "0\n")
        outcome["status"] = 0
        outcome["warnings"] = result.warnings
        # The summary of the file as written, as the picture tool reads it.
        image = varek.read_training_image(result.ti_file)
        summary = varek.summary(image.indicator, image.flow)
        _record("summary.txt", "".join(line + "\n" for line in
                                       summary_lines(result.ti_file, image.counts, summary)))
        outcome["summary"] = summary
        if arrays:
            outcome["flow"] = result.flow
            outcome["indicator"] = image.indicator
        return outcome
    finally:
        os.chdir(before)


# --- on the client ------------------------------------------------------------

def read_folders(list_file):
    """The folders of a list of layout.sh's, in task order (blank lines left out)."""
    with open(list_file) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def worker_threads(client):
    """The threads of each worker the scheduler knows: {address: nthreads}."""
    return {address: w["nthreads"] for address, w in client.scheduler_info()["workers"].items()}


def run_ensemble(client, folders, threads=1, retries=0, arrays=False):
    """Submits one task per folder and yields (task number, outcome) as the
    tasks end, task N being folders[N - 1]. A task that raised (its worker
    died more often than retries allows, a worker with several threads) gives
    an outcome with status None and the error in message."""
    from distributed import as_completed

    futures = client.map(run_model, folders, threads=threads, arrays=arrays,
                         retries=retries, pure=False)
    task_of = {future.key: n for n, future in enumerate(futures, start=1)}
    for future in as_completed(futures):
        n = task_of[future.key]
        try:
            outcome = future.result()
        except Exception as error:  # noqa: BLE001 - any failure of the task is reported
            outcome = {"folder": os.path.abspath(folders[n - 1]), "status": None,
                       "message": f"the task raised {type(error).__name__}: {error}",
                       "warnings": [], "summary": None, "flow": None, "indicator": None}
        future.release()
        yield n, outcome


def save_arrays(path, outcomes):
    """One numpy file: status and folder for every task (-1 for a task that
    left none), flow_N and indicator_N for every finished task N."""
    n = len(outcomes)
    status = np.array([-1 if outcomes[t]["status"] is None else outcomes[t]["status"]
                       for t in range(1, n + 1)], dtype=np.int32)
    folder = np.array([outcomes[t]["folder"] for t in range(1, n + 1)])
    blocks = {}
    for t in range(1, n + 1):
        if outcomes[t]["flow"] is not None:
            blocks[f"flow_{t}"] = outcomes[t]["flow"]
            blocks[f"indicator_{t}"] = outcomes[t]["indicator"]
    np.savez(path, status=status, folder=folder, **blocks)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="dask_ensemble.py",
        description="Runs the models of layout.sh's folders as dask tasks, one per model.")
    parser.add_argument("folders", metavar="FOLDERS.TXT", help="the list layout.sh wrote")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--local", type=int, metavar="N",
                       help="start N worker processes here, one thread each")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running scheduler, e.g. tcp://host:8786")
    parser.add_argument("--threads", type=int, default=1, metavar="T",
                        help="solver threads of each run (default 1)")
    parser.add_argument("--retries", type=int, default=0, metavar="R",
                        help="times a task runs again after its worker died (default 0)")
    parser.add_argument("--arrays", metavar="FILE.npz",
                        help="save the flows and indicators of the finished models here")
    parser.add_argument("--wait", type=float, default=60, metavar="S",
                        help="seconds to wait for a first worker (default 60)")
    args = parser.parse_args(argv)
    if args.local is not None and args.local < 1:
        parser.error("--local takes a number of workers of 1 or more")
    if args.threads < 1 or args.retries < 0:
        parser.error("--threads takes 1 or more, --retries 0 or more")

    try:
        folders = read_folders(args.folders)
    except OSError as error:
        print(f"dask_ensemble.py: {args.folders}: {error.strerror}", file=sys.stderr)
        return 2
    if not folders:
        print(f"dask_ensemble.py: {args.folders} names no folder", file=sys.stderr)
        return 2

    try:
        importlib.import_module("varek")  # the summaries gathered here are the module's
    except ImportError as error:
        print(f"dask_ensemble.py: the module varek cannot be imported here ({error}); the "
              "client needs it as the workers do (PYTHONPATH=/path/to/varek/build/python)",
              file=sys.stderr)
        return 2
    from distributed import Client, LocalCluster

    cluster = None
    if args.local is not None:
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
    else:
        client = Client(args.scheduler)
    try:
        try:
            client.wait_for_workers(1, timeout=args.wait)
        except TimeoutError:
            print(f"dask_ensemble.py: no worker joined the scheduler within {args.wait:g} s",
                  file=sys.stderr)
            return 2
        crowded = {a: n for a, n in worker_threads(client).items() if n != 1}
        if crowded:
            for address, n in sorted(crowded.items()):
                print(f"dask_ensemble.py: worker {address} runs {n} threads", file=sys.stderr)
            print("dask_ensemble.py: a model runs in its own folder: start the workers with "
                  "--nthreads 1", file=sys.stderr)
            return 2

        outcomes = {}
        for n, outcome in run_ensemble(client, folders, args.threads, args.retries,
                                       arrays=args.arrays is not None):
            outcomes[n] = outcome
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    for n in sorted(outcomes):
        outcome = outcomes[n]
        if outcome["status"] != 0:
            status = "none" if outcome["status"] is None else outcome["status"]
            print(f"failed: task {n} ({outcome['folder']}): status {status}: "
                  f"{outcome['message']}", file=sys.stderr)

    if args.arrays is not None:
        save_arrays(args.arrays, outcomes)
    failed = sum(1 for o in outcomes.values() if o["status"] != 0)
    print(f"{len(folders)} models: {len(folders) - failed} finished, {failed} failed; "
          f"the table: collect.sh {args.folders}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
