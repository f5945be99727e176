#!/usr/bin/python3
"""examples/cluster/dask_ensemble.py on worker processes started here: the
ensemble of make_models.sh (six models, the fourth without its data file) run
through the test's own LocalCluster, through the script's --local workers and
from this process, each checked against plain runs of the programs: every
training image byte for byte, every summary line for line, the failed model
named with its status, collect.sh's table.

    dask_ensemble_test.py PACKAGE_FOLDER PROGRAM_FOLDER WORK_FOLDER

PACKAGE_FOLDER holds the built package varek (build/python), PROGRAM_FOLDER
varek and varek-picture. Exit status 77 (skipped) when distributed or the
module cannot be imported.
"""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import threading
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
RECIPES = REPO / "examples" / "cluster"
SCRIPT = RECIPES / "dask_ensemble.py"
PYTHON = "/usr/bin/python3"

# Every wait here is bounded; the whole test takes a few seconds.
WAIT = 60

MISSING = 4  # the task whose data file make_models.sh never writes


def run(command, cwd=None, env=None, timeout=WAIT):
    """Runs a command in a process group of its own; on timeout the whole group
    (a script's workers too) is killed and the test fails."""
    process = subprocess.Popen([str(c) for c in command], cwd=cwd, env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise AssertionError(f"{command} did not end within {timeout} s")
    return process.returncode, out.decode(), err.decode()


def summary_part(picture_output):
    """The summary of varek-picture's output: its lines before the pictures'."""
    lines = picture_output.splitlines(keepends=True)
    end = next((i for i, line in enumerate(lines) if line.startswith("wrote ")), len(lines))
    return "".join(lines[:end])


def layout(name):
    """A fresh layout of the ensemble under WORK/name: its folders, in task order."""
    code, out, err = run(["sh", RECIPES / "layout.sh", WORK / "models" / "template.par",
                          WORK / "models" / "datafiles.txt", WORK / name])
    assert code == 0, err
    return (WORK / name / "folders.txt").read_text().splitlines()


def plain_run(folder):
    """The programs' run in a folder, as run_array.sbatch makes it: the exit
    status, the log (standard output and error), the training image and the
    summary (None without a training image)."""
    status, out, err = run([VAREK, "model.par"], cwd=folder,
                           env=dict(os.environ, VAREK_THREADS="1"))
    ti = pathlib.Path(folder) / "ti.out"
    entry = {"status": status, "stdout": out, "stderr": err, "ti": None, "summary": None}
    if ti.exists():
        code, picture_out, picture_err = run([PICTURE, "ti.out"], cwd=folder)
        assert code == 0, picture_err
        entry["ti"], entry["summary"] = ti.read_bytes(), summary_part(picture_out)
    return entry


reference = {}  # task -> the plain run of the ensemble's folder


def setUpModule():
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    code, _, err = run(["sh", REPO / "tests" / "cluster" / "make_models.sh", WORK / "models"])
    assert code == 0, err
    # The plain runs: each folder as run_array.sbatch runs it, by the programs.
    for task, folder in enumerate(layout("plain"), start=1):
        reference[task] = plain_run(folder)
    assert [reference[t]["status"] for t in range(1, 7)] == [0, 0, 0, 29, 0, 0], reference
    assert reference[MISSING]["stderr"] == \
        "varek: severe (29): file not found, unit 1, file m4.dat\n"

    global cluster, client
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    unittest.addModuleCleanup(cluster.close)
    client = distributed.Client(cluster, timeout=WAIT)
    unittest.addModuleCleanup(client.close)
    client.wait_for_workers(2, timeout=WAIT)


def figures(summary_text):
    """collect.sh's columns read from a summary, here by regular expressions."""
    vein = re.search(r"^  vein blocks \(indicator 1\): (\d+) \(([\d.]+) %\)$", summary_text, re.M)
    clusters = re.search(r"^  vein clusters joined through faces: (\d+), the largest of (\d+) "
                         r"blocks$", summary_text, re.M)
    joins = re.search(r"^  a vein cluster joins the faces ix = 1 and ix = 40: (yes|no)$",
                      summary_text, re.M)
    return [vein[1], vein[2], clusters[1], clusters[2], joins[1]]


class EnsembleFiles:
    """What every way of running the ensemble must leave in its folders."""

    def check_folders(self, folders, references=None):
        for task, folder in enumerate(folders, start=1):
            folder = pathlib.Path(folder)
            with self.subTest(task=task):
                expected = (references or reference)[task]
                self.assertEqual((folder / "status").read_text(), f"{expected['status']}\n")
                self.assertFalse((folder / "picture.status").exists())
                if expected["ti"] is None:
                    self.assertFalse((folder / "ti.out").exists())
                    self.assertFalse((folder / "summary.txt").exists())
                else:
                    self.assertEqual((folder / "ti.out").read_bytes(), expected["ti"])
                    self.assertEqual((folder / "summary.txt").read_text(), expected["summary"])
                # A finished run's log is the program's, console and warnings; a
                # failed one's the line that ended it.
                self.assertEqual((folder / "run.log").read_text(),
                                 expected["stdout"] + expected["stderr"] if expected["status"] == 0
                                 else expected["stderr"])

    def check_report(self, code, out, err, folders, list_file):
        self.assertEqual(code, 1, err)
        self.assertEqual(err, f"failed: task 4 ({folders[MISSING - 1]}): status 29: "
                              "varek: severe (29): file not found, unit 1, file m4.dat\n")
        self.assertEqual(out, "6 models: 5 finished, 1 failed; the table: "
                              f"collect.sh {list_file}\n")


class OnTheTestsCluster(EnsembleFiles, unittest.TestCase):
    """The script joins the scheduler of the LocalCluster this test started."""

    @classmethod
    def setUpClass(cls):
        cls.folders = layout("scheduler")
        cls.list_file = WORK / "scheduler" / "folders.txt"
        cls.result = run([PYTHON, SCRIPT, cls.list_file, "--scheduler", cluster.scheduler_address])

    def test_training_images_and_summaries_are_the_programs(self):
        self.check_folders(self.folders)

    def test_the_failed_model_is_named_with_its_status(self):
        self.check_report(*self.result, self.folders, self.list_file)

    def test_collect_builds_its_table(self):
        code, out, err = run(["sh", RECIPES / "collect.sh", self.list_file])
        self.assertEqual(code, 1)
        rows = ["task\tstatus\tslurm\tvein_blocks\tvein_share\tclusters\tlargest\tjoins\tfolder"]
        for task, folder in enumerate(self.folders, start=1):
            summary = reference[task]["summary"]
            columns = figures(summary) if summary else ["-"] * 5
            rows.append("\t".join([str(task), str(reference[task]["status"]), "-"] + columns +
                                  [folder]))
        self.assertEqual(out, "\n".join(rows) + "\n")
        self.assertEqual(err, f"failed: task 4 ({self.folders[MISSING - 1]}): status 29\n")
        # The figures are those of the channel models: one cluster that joins the faces.
        self.assertEqual([r.split("\t")[5] for r in rows[1:]], ["1", "1", "1", "-", "1", "1"])

    def test_a_second_run_replaces_the_first_ones_files(self):
        folders = layout("again")
        list_file = WORK / "again" / "folders.txt"
        stale = pathlib.Path(folders[MISSING - 1])
        (stale / "summary.txt").write_text("from an earlier run\n")
        (stale / "picture.status").write_text("0\n")
        (pathlib.Path(folders[0]) / "status").write_text("29\n")
        code, out, err = run([PYTHON, SCRIPT, list_file, "--scheduler", cluster.scheduler_address,
                              "--threads", "3"])
        self.check_report(code, out, err, folders, list_file)
        self.check_folders(folders)


class OtherEnds(EnsembleFiles, unittest.TestCase):
    """Models that end otherwise, through the test's cluster: each folder's
    status, log and files those of the program's run in a copy of it."""

    # The template's value lines changed for each folder (None: no model.par).
    CASES = [
        ("refused", {"1 1 1 ": "0 1 1 "}),
        ("no_parameters", None),
        ("no_ti_folder", {"ti.out    ": "no/ti.out "}),
        ("column_beyond", {"2     " + " " * 26 + "-column": "3     " + " " * 26 + "-column"}),
        ("bare_run", {}),
    ]

    def test_statuses_logs_and_files_are_the_programs(self):
        template = (WORK / "models" / "template.par").read_text()
        data = (WORK / "models" / "data" / "m2.dat").read_bytes()
        folders, references = [], {}
        for task, (name, changes) in enumerate(self.CASES, start=1):
            for kind in ("plain-other", "other"):
                folder = WORK / kind / name
                folder.mkdir(parents=True)
                (folder / "model.dat").write_bytes(data)
                if changes is not None:
                    text = template
                    for old, new in changes.items():
                        self.assertIn(old, text)
                        text = text.replace(old, new)
                    (folder / "model.par").write_text(text)
            references[task] = plain_run(WORK / "plain-other" / name)
            folders.append(str(WORK / "other" / name))
        self.assertEqual([references[t]["status"] for t in range(1, 6)], [1, 1, 30, 0, 0])
        self.assertIn("warning", references[4]["stderr"])
        (WORK / "other" / "folders.txt").write_text("".join(f + "\n" for f in folders))
        code, out, err = run([PYTHON, SCRIPT, WORK / "other" / "folders.txt", "--scheduler",
                              cluster.scheduler_address])
        self.assertEqual(code, 1)
        self.assertEqual(err, "".join(f"failed: task {t} ({folders[t - 1]}): status "
                                      f"{references[t]['status']}: {references[t]['stderr']}"
                                      for t in (1, 2, 3)))
        self.check_folders(folders, references)


class OnTheScriptsLocalWorkers(EnsembleFiles, unittest.TestCase):
    """The script starts worker processes of its own and saves the arrays."""

    @classmethod
    def setUpClass(cls):
        cls.folders = layout("local")
        cls.list_file = WORK / "local" / "folders.txt"
        cls.arrays = WORK / "local" / "ensemble.npz"
        cls.result = run([PYTHON, SCRIPT, cls.list_file, "--local", "2", "--arrays", cls.arrays])

    def test_training_images_and_summaries_are_the_programs(self):
        self.check_folders(self.folders)

    def test_the_failed_model_is_named_with_its_status(self):
        self.check_report(*self.result, self.folders, self.list_file)

    def test_the_arrays_write_the_programs_training_images(self):
        with np.load(self.arrays) as saved:
            self.assertEqual(saved["status"].tolist(), [0, 0, 0, 29, 0, 0])
            self.assertEqual(saved["folder"].tolist(), self.folders)
            self.assertNotIn(f"flow_{MISSING}", saved.files)
            for task in (1, 2, 3, 5, 6):
                with self.subTest(task=task):
                    flow, indicator = saved[f"flow_{task}"], saved[f"indicator_{task}"]
                    self.assertEqual((flow.dtype, indicator.dtype, flow.shape),
                                     (np.float32, np.uint8, (4, 40, 40)))
                    written = WORK / "local" / f"rewritten_{task}.out"
                    varek.write_training_image(written, indicator, flow)
                    self.assertEqual(written.read_bytes(), reference[task]["ti"])


class FromThisProcess(unittest.TestCase):
    """run_ensemble called here, its outcomes gathered from the test's workers."""

    def test_outcomes_hold_statuses_summaries_and_arrays(self):
        folders = layout("inprocess")
        gathered = []
        worker = threading.Thread(target=lambda: gathered.extend(
            dask_ensemble.run_ensemble(client, folders, arrays=True)), daemon=True)
        worker.start()
        worker.join(WAIT)
        self.assertFalse(worker.is_alive(), "the ensemble did not end in time")
        self.assertEqual(sorted(n for n, _ in gathered), [1, 2, 3, 4, 5, 6])
        for task, outcome in gathered:
            with self.subTest(task=task):
                self.assertEqual(outcome["folder"], folders[task - 1])
                self.assertEqual(outcome["status"], reference[task]["status"])
                if task == MISSING:
                    self.assertEqual(outcome["message"] + "\n", reference[task]["stderr"])
                    self.assertIsNone(outcome["summary"])
                    self.assertIsNone(outcome["flow"])
                    continue
                s = outcome["summary"]
                vein, share, clusters, largest, joins = figures(reference[task]["summary"])
                self.assertEqual((s.blocks, s.vein_blocks, "%.2f" % (100 * s.vein_share),
                                  s.clusters, s.largest_cluster, s.spanning),
                                 (6400, int(vein), share, int(clusters), int(largest),
                                  joins == "yes"))
                image = varek.read_training_image(pathlib.Path(folders[task - 1]) / "ti.out")
                np.testing.assert_array_equal(outcome["indicator"], image.indicator)
                # The flows as computed; the file holds each to 7 or 8 digits.
                self.assertEqual(outcome["flow"].dtype, np.float32)
                self.assertEqual([dask_ensemble.real_text(f) for f in outcome["flow"].ravel()],
                                 [dask_ensemble.real_text(f) for f in image.flow.ravel()])


class Refusals(unittest.TestCase):

    def test_workers_of_two_threads_are_refused(self):
        with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=True,
                                      dashboard_address=":0") as crowded:
            folders = layout("crowded")
            code, out, err = run([PYTHON, SCRIPT, WORK / "crowded" / "folders.txt",
                                  "--scheduler", crowded.scheduler_address])
            worker = next(iter(crowded.scheduler_info["workers"]))
        self.assertEqual(code, 2)
        self.assertEqual(out, "")
        self.assertEqual(err, f"dask_ensemble.py: worker {worker} runs 2 threads\n"
                              "dask_ensemble.py: a model runs in its own folder: start the "
                              "workers with --nthreads 1\n")
        self.assertFalse((pathlib.Path(folders[0]) / "status").exists())

    def test_a_task_on_a_worker_of_two_threads_refuses_to_run(self):
        with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=True,
                                      dashboard_address=":0") as crowded, \
                distributed.Client(crowded, timeout=WAIT) as crowded_client:
            folders = layout("crowded-task")
            outcomes = dict(dask_ensemble.run_ensemble(crowded_client, folders[:1]))
        self.assertEqual(outcomes[1]["status"], None)
        self.assertEqual(outcomes[1]["message"],
                         "the task raised RuntimeError: this worker runs 2 tasks at once, but a "
                         "model runs in its own folder: start workers with --nthreads 1")
        self.assertFalse((pathlib.Path(folders[0]) / "status").exists())

    def test_lists_and_command_lines(self):
        (WORK / "empty.txt").write_text("\n\n")
        cases = [
            (["--local", "1", WORK / "no-such.txt"],
             f"dask_ensemble.py: {WORK}/no-such.txt: No such file or directory\n"),
            (["--local", "1", WORK / "empty.txt"],
             f"dask_ensemble.py: {WORK}/empty.txt names no folder\n"),
            (["--local", "0", WORK / "empty.txt"],
             "--local takes a number of workers of 1 or more"),
            ([WORK / "empty.txt"], "one of the arguments --local --scheduler is required"),
            (["--local", "1", "--scheduler", "tcp://127.0.0.1:1", WORK / "empty.txt"],
             "not allowed with argument"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                code, out, err = run([PYTHON, SCRIPT] + arguments)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                if message.endswith("\n"):
                    self.assertEqual(err, message)
                else:
                    self.assertIn(message, err)


    def test_a_client_without_the_module_is_refused(self):
        layout("no-module")
        code, out, err = run([PYTHON, SCRIPT, WORK / "no-module" / "folders.txt", "--local", "1"],
                             env=dict(os.environ, PYTHONPATH=str(RECIPES)))
        self.assertEqual((code, out), (2, ""))
        self.assertEqual(err, "dask_ensemble.py: the module varek cannot be imported here (No "
                              "module named 'varek'); the client needs it as the workers do "
                              "(PYTHONPATH=/path/to/varek/build/python)\n")


class TheSummarysText(unittest.TestCase):
    """The script's summary.txt and its figures' digits against the programs' own
    writers, on cases the ensemble does not meet."""

    # A 32-bit value (as hex where it matters) and its text, worked out by hand.
    REALS = [
        (0.0, "0.0000000E+00"),
        (-0.0, "0.0000000E+00"),                   # zero has no sign
        (float.fromhex("0x1.99999ap-4"), "0.1000000"),       # 0.1f: the fixed form's first
        (float.fromhex("0x1.999998p-4"), "9.9999994E-02"),   # the float below 0.1f
        (-0.5, "-0.5000000"),
        (float.fromhex("0x1.fffffep-1"), "0.9999999"),       # the float below 1
        (123.456, "123.4560"),
        (9999999.0, "9999999."),                   # the fixed form's last
        (1.0e7, "1.0000000E+07"),
        (0.006, "6.0000001E-03"),                  # 0.006f is 0.0060000000521...
        (float.fromhex("0x1.fffffep127"), "3.4028235E+38"),  # the largest float
        (float.fromhex("0x1p-149"), "1.4012985E-45"),        # the smallest
        (float("nan"), "NaN"),
        (float("inf"), "Infinity"),
        (float("-inf"), "-Infinity"),
    ]

    def test_reals_of_the_table(self):
        flows = np.array([v for v, _ in self.REALS], dtype=np.float32)
        path = WORK / "table.out"
        varek.write_training_image(path, np.zeros((1, 1, flows.size), np.uint8),
                                   flows.reshape(1, 1, -1))
        written = [line.split()[1] for line in path.read_text().splitlines()[4:]]
        for (value, text), by_program, flow in zip(self.REALS, written, flows):
            with self.subTest(value=value):
                self.assertEqual(dask_ensemble.real_text(flow), text)
                self.assertEqual(by_program, text)

    def test_reals_as_the_training_image_writes_them(self):
        table = [v for v, _ in self.REALS] + [0.1, -0.1, 0.5, 999999.94, -3.4028235e38,
                                              1.17549435e-38, 1.2345678e-30, 4.0293220e-05]
        rng = np.random.default_rng(16)
        bits = rng.integers(0, 2**32, size=20000, dtype=np.uint64).astype(np.uint32)
        spread = bits.view(np.float32)
        flows = np.concatenate([np.array(table, dtype=np.float32), spread[np.isfinite(spread)],
                                rng.uniform(0.05, 2.0e7, size=5000).astype(np.float32)])
        path = WORK / "reals.out"
        varek.write_training_image(path, np.zeros((1, 1, flows.size), np.uint8),
                                   flows.reshape(1, 1, -1))
        written = [line.split()[1] for line in path.read_text().splitlines()[4:]]
        self.assertEqual(len(written), flows.size)
        mismatched = [(float(f), w, dask_ensemble.real_text(f))
                      for f, w in zip(flows, written) if dask_ensemble.real_text(f) != w]
        self.assertEqual(mismatched, [])

    def test_summary_lines_are_the_picture_tools(self):
        rng = np.random.default_rng(7)
        flow = rng.uniform(1e-6, 1e-4, size=(2, 3, 4)).astype(np.float32)
        big = rng.uniform(0.2, 5e6, size=(2, 3, 4)).astype(np.float32)
        stripes = np.zeros((1, 3, 4), np.uint8)
        stripes[0, 0, :] = stripes[0, 2, :] = 1
        stripe_flow = np.where(stripes == 1, 2.0, 1.0).astype(np.float32)
        nan_flow = flow.copy()
        nan_flow[0, 0, :2] = np.nan
        mixed = (flow > np.median(flow)).astype(np.uint8)
        mixed[0, 0, 0] = 1 - mixed[0, 0, 0]
        cases = {
            "no_vein": (np.zeros_like(flow, np.uint8), flow),
            "all_vein": (np.ones_like(flow, np.uint8), flow),
            "fixed_digits": ((big > 1e6).astype(np.uint8), big),
            "negative": ((flow > 5e-5).astype(np.uint8), -flow),
            "two_joining": (stripes, stripe_flow),
            "not_joining": ((np.arange(24).reshape(2, 3, 4) % 4 == 1).astype(np.uint8), flow),
            "not_a_number": ((nan_flow > 5e-5).astype(np.uint8), nan_flow),
            "no_one_threshold": (mixed, flow),
        }
        folder = WORK / "summaries"
        folder.mkdir(exist_ok=True)
        for name, (indicator, values) in cases.items():
            with self.subTest(case=name):
                varek.write_training_image(folder / f"{name}.out", indicator, values)
                code, out, err = run([PICTURE, f"{name}.out"], cwd=folder)
                self.assertEqual(code, 0, err)
                image = varek.read_training_image(folder / f"{name}.out")
                lines = dask_ensemble.summary_lines(f"{name}.out", image.counts,
                                                    varek.summary(image.indicator, image.flow))
                self.assertEqual("".join(line + "\n" for line in lines), summary_part(out))
        # The branches asked for were met.
        texts = "".join(summary_part(run([PICTURE, f"{n}.out"], cwd=folder)[1]) for n in cases)
        for phrase in ("no vein block, so t >=", "every block is a vein block", "2 such clusters",
                       "ix = 4: no", "not a number: 2", "do not follow one threshold",
                       "vein clusters joined through faces: none"):
            self.assertIn(phrase, texts)
        self.assertRegex(texts, r"max   \d{2,7}\.\d*\n")


def main():
    """Finds what the test needs (or skips), then runs the tests. Worker
    processes are started as fresh interpreters that import this file under
    another name, so nothing happens here at import."""
    global PACKAGE, PROGRAMS, WORK, VAREK, PICTURE, np, varek, distributed, dask_ensemble
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    PACKAGE, PROGRAMS, WORK = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    VAREK, PICTURE = str(PROGRAMS / "varek"), str(PROGRAMS / "varek-picture")
    try:
        import distributed
    except ImportError:
        print("SKIPPED: distributed cannot be imported (apt-get install python3-distributed)")
        return 77
    if not (PACKAGE / "varek").is_dir():
        print(f"SKIPPED: the Python module varek was not built (no {PACKAGE}/varek)")
        return 77
    sys.path[:0] = [str(PACKAGE), str(RECIPES)]
    try:
        import numpy as np
        import varek
    except ImportError as error:
        print(f"SKIPPED: the module varek cannot be imported ({error})")
        return 77
    import dask_ensemble
    # The script's processes and the workers (spawned interpreters) find the
    # module and the script as this process does.
    os.environ["PYTHONPATH"] = os.pathsep.join(
        [str(PACKAGE), str(RECIPES)]
        + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
    # The workers' scratch folders go into the work folder, here and in the
    # script's processes.
    os.environ["DASK_TEMPORARY_DIRECTORY"] = str(WORK / "dask-scratch")
    import dask
    dask.config.set({"temporary-directory": str(WORK / "dask-scratch")})
    program = unittest.main(argv=sys.argv[:1], verbosity=2, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
