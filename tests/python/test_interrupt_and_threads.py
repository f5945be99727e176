"""Ctrl-C stops a long solve, and solves run from several Python threads at
once, without the interpreter lock, with the same bits as one after another."""

import concurrent.futures
import os
import subprocess
import textwrap
import threading

import numpy as np
import pytest

import varek
from varek_testing import PYTHON, bits, lognormal

CHILD = textwrap.dedent("""
    import os, signal, sys, threading, time
    import numpy as np
    import varek

    threads, entry = int(sys.argv[1]), sys.argv[2]
    small = np.exp(np.random.default_rng(1).standard_normal((3, 5, 7))).astype(np.float32)
    before = varek.simulate(small).flow
    if entry == "lopsided":
        # One layer, long blocks in y: the x solve ends within a fifth of a
        # second, the y solve goes on for seconds, to the iteration limit.
        k = np.exp(3.0 * np.random.default_rng(7).standard_normal((1, 900, 900)))
        block_size = (1, 90, 1)
    else:
        # Uncorrelated, sigma 3, long blocks in x: solves of several seconds.
        k = np.exp(3.0 * np.random.default_rng(7).standard_normal((20, 200, 200)))
        block_size = (40, 1, 1)
    k = k.astype(np.float32)
    if entry == "run":
        varek.write_data("long.dat", "long", ["k"], k[None])
        with open("long.par", "w") as f:
            f.write("START\\nlong.dat\\n1\\nlong_ti.out\\n200 200 20\\n0 0 0\\n40 1 1\\n0.1\\n")
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Timer(0.5, interrupt).start()
    start = time.monotonic()
    try:
        if entry == "run":
            varek.run("long.par", threads=threads)
        elif entry == "converged":
            # Half the model: the multigrid levels are made before the first
            # iteration, and only iterations can be stopped.
            varek.simulate(k[:, :100], block_size, threads=threads, solver="converged")
        else:
            varek.simulate(k, block_size, threads=threads)
        print("finished", time.monotonic() - start)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic() - sent[0])
    after = varek.simulate(small).flow
    print("same" if np.array_equal(before.view(np.uint32), after.view(np.uint32)) else "differs")
    print(sorted(os.listdir(".")))
""")


@pytest.mark.parametrize("threads,entry", [(1, "simulate"), (3, "simulate"), (3, "run"),
                                           (2, "lopsided"), (1, "converged")])
def test_ctrl_c_stops_a_long_solve_at_once(tmp_path, threads, entry):
    # threads 1: the solves one after another; 2 or 3: the first two side by
    # side, each on threads of its own; lopsided: the signal comes when one of
    # them has ended and the other goes on; converged: the double-precision
    # solve, stopped between two of its iterations.
    # At once: well before the solve would end (it takes several seconds),
    # with room for a machine shared with other work, where a sweep can take
    # far longer than alone; a second try is allowed too.
    tries = []
    for _ in range(2):
        done = subprocess.run([PYTHON, "-c", CHILD, str(threads), entry], capture_output=True,
                              timeout=120, cwd=tmp_path, env=os.environ)
        assert done.returncode == 0, done.stderr.decode()
        lines = done.stdout.decode().split("\n")
        tries.append(lines[0])
        what, seconds = lines[0].split()
        assert what == "interrupted", lines
        # The solver is whole afterwards, and a stopped run left no file behind.
        assert lines[1] == "same", lines
        assert ".long_ti.out" not in lines[2] and "'long_ti.out'" not in lines[2], lines
        if float(seconds) < 2.0:
            break
    else:
        pytest.fail(f"no try stopped within two seconds: {tries}")


MODELS = [((4, 9, 13), (1, 1, 1)), ((1, 30, 40), (2, 1, 1)), ((6, 1, 20), (1, 1, 4)),
          ((5, 12, 12), (8, 1, 1)), ((3, 7, 9), (640, 1, 1)), ((2, 2, 2), (1, 1, 1))]


@pytest.mark.filterwarnings("ignore::varek.ConvergenceWarning")
def test_solves_from_several_threads_at_once_give_the_same_bits():
    models = [lognormal(shape, seed=i, sigma=2.0) for i, (shape, _) in enumerate(MODELS)]
    alone = [varek.simulate(k, bs, threads=2) for k, (_, bs) in zip(models, MODELS)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = [pool.submit(varek.simulate, k, bs, 2)
                   for _ in range(3) for k, (_, bs) in zip(models, MODELS)]
        together = [f.result() for f in futures]
    for i, got in enumerate(together):
        expected = alone[i % len(MODELS)]
        assert np.array_equal(bits(got.flow), bits(expected.flow))
        assert np.array_equal(bits(got.pressure), bits(expected.pressure))
        assert got.sweeps == expected.sweeps and got.messages == expected.messages


def test_the_solve_leaves_the_interpreter_to_other_threads():
    k = lognormal((10, 100, 100), seed=4, sigma=3.0)
    running = threading.Event()
    finished = threading.Event()

    def solve():
        running.set()
        varek.simulate(k, (40, 1, 1), threads=1)
        finished.set()

    worker = threading.Thread(target=solve)
    worker.start()
    running.wait()
    turns = 0
    while not finished.is_set():
        turns += 1
    worker.join()
    # Held through the solve, the lock would have let this loop run only
    # around the solve's start and end.
    assert turns > 10000


def test_runs_from_several_threads_at_once_write_the_programs_files(tmp_path):
    # Each run's files in a folder of its own, named from the folder every
    # thread shares; the training images and consoles are the program's.
    from varek_testing import run_program, write_model
    models = []
    for i, (shape, block_size) in enumerate(MODELS):
        folder = tmp_path / f"m{i}"
        folder.mkdir()
        k = lognormal(shape, seed=40 + i, sigma=1.5)
        par = write_model(folder, "m", k, block_size)
        stdout, _, ti = run_program(par)
        # The same model named from tmp_path: m<i>/m.dat, m<i>/m_ti.out.
        text = par.read_text().replace("m.dat ", f"m{i}/m.dat ").replace(
            "m_ti.out ", f"m{i}/own_ti.out ")
        (tmp_path / f"m{i}.par").write_text(text)
        models.append((tmp_path / f"m{i}.par", folder / "own_ti.out", ti, stdout))
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = [pool.submit(varek.run, par.name, 2) for par, *_ in models]
            results = [f.result() for f in futures]
    finally:
        os.chdir(cwd)
    for (_, own_ti, program_ti, stdout), result in zip(models, results):
        assert own_ti.read_bytes() == program_ti
        # The console past the echo of the names, which differ.
        def after_names(text):
            return text[text.index(" number of blocks"):]
        assert after_names(result.console) == after_names(stdout)
