"""Bad input is a Python exception with the program's message, never a crash
or an end of the interpreter: every call runs in a child interpreter, which
must go on to the next call and end normally."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from varek_testing import PYTHON

CHILD = textwrap.dedent("""
    import json, os, sys
    import numpy as np
    import varek

    folder = sys.argv[1]
    os.chdir(folder)
    ok = np.ones((2, 3, 4), dtype=np.float32)
    nan = ok.copy(); nan[1, 2, 3] = np.nan
    inf = ok.copy(); inf[0, 1, 2] = -np.inf
    big = ok.astype(np.float64); big[1, 0, 1] = 1e39
    with open("short.dat", "w") as f:
        f.write("t\\n1\\nk\\n1\\n2\\n")
    with open("short.par", "w") as f:
        f.write("START\\nshort.dat\\n1\\nshort_ti.out\\n2 2 1\\n0 0 0\\n1 1 1\\n0.1\\n")
    with open("nodata.par", "w") as f:
        f.write("START\\nnone.dat\\n1\\nnodata_ti.out\\n2 2 1\\n0 0 0\\n1 1 1\\n0.1\\n")
    with open("zero.par", "w") as f:
        f.write("START\\nshort.dat\\n1\\nzero_ti.out\\n2 2 1\\n0 0 0\\n1 0 1\\n0.1\\n")
    with open("four.dat", "w") as f:
        f.write("t\\n1\\nk\\n1\\n2\\n3\\n4\\n")
    with open("full.par", "w") as f:
        f.write("START\\nfour.dat\\n1\\n/dev/full\\n2 2 1\\n0 0 0\\n1 1 1\\n0.1\\n")
    with open("bad.out", "w") as f:
        f.write("not a training image\\n")
    os.mkdir("folder")

    calls = {
        "2-D": lambda: varek.simulate(np.ones((3, 4))),
        "4-D": lambda: varek.simulate(np.ones((1, 2, 3, 4))),
        "empty": lambda: varek.simulate(np.ones((0, 3, 4))),
        "complex": lambda: varek.simulate(np.ones((2, 3, 4), dtype=complex)),
        "bool": lambda: varek.simulate(np.ones((2, 3, 4), dtype=bool)),
        "text": lambda: varek.simulate(np.full((2, 3, 4), "1")),
        "objects": lambda: varek.simulate(np.full((2, 3, 4), None)),
        "nan": lambda: varek.simulate(nan),
        "infinite": lambda: varek.simulate(inf),
        "beyond float32": lambda: varek.simulate(big),
        "block size 0": lambda: varek.simulate(ok, (1, 0, 1)),
        "block size 1.5": lambda: varek.simulate(ok, (1.5, 1, 1)),
        "two block sizes": lambda: varek.simulate(ok, (1, 1)),
        "threads 0": lambda: varek.simulate(ok, threads=0),
        "missing data file": lambda: varek.read_data("missing.dat"),
        "data folder": lambda: varek.read_data("folder"),
        "short data file": lambda: varek.read_data("short.dat", (1, 2, 2)),
        "data with nan": lambda: varek.write_data("w.dat", "t", ["k"], nan[None]),
        "data names": lambda: varek.write_data("w.dat", "t", ["k", "phi"], ok[None]),
        "data title": lambda: varek.write_data("w.dat", "two\\nlines", ["k"], ok[None]),
        "data 3-D": lambda: varek.write_data("w.dat", "t", ["k"], ok),
        "data into a missing folder": lambda: varek.write_data("no/such/w.dat", "t", ["k"], ok[None]),
        "missing training image": lambda: varek.read_training_image("missing_ti.out"),
        "training image folder": lambda: varek.read_training_image("folder"),
        "malformed training image": lambda: varek.read_training_image("bad.out"),
        "training image into a missing folder":
            lambda: varek.write_training_image("no/ti.out", np.zeros((2, 3, 4), np.uint8), ok),
        "training image onto a full disk":
            lambda: varek.write_training_image("/dev/full", np.zeros((2, 3, 4), np.uint8), ok),
        "data onto a full disk": lambda: varek.write_data("/dev/full", "t", ["k"], ok[None]),
        "a run onto a full disk": lambda: varek.run("full.par"),
        "indicator of 2": lambda: varek.write_training_image(
            "ti.out", np.full((2, 3, 4), 2, np.uint8), ok),
        "indicator shape": lambda: varek.write_training_image(
            "ti.out", np.zeros((2, 3, 5), np.uint8), ok),
        "threshold nan": lambda: varek.training_image(ok, float("nan")),
        "missing parameter file": lambda: varek.run("missing.par"),
        "missing data file of a run": lambda: varek.run("nodata.par"),
        "short data file of a run": lambda: varek.run("short.par"),
        "block size 0 in a run": lambda: varek.run("zero.par"),
        "empty parameter file name": lambda: varek.run(""),
    }
    out = {}
    for what, call in calls.items():
        try:
            call()
            out[what] = ["no exception", ""]
        except Exception as e:
            out[what] = [type(e).__name__ + "/" + "/".join(
                c.__name__ for c in type(e).__mro__ if c.__module__ == "builtins"
                and c not in (object, BaseException, Exception)), str(e),
                getattr(e, "filename", None)]
    # The interpreter is still whole: a run after all this.
    out["after"] = [str(varek.simulate(ok).sweeps), "", None]
    print(json.dumps(out))
""")

# What each call raises: the exception's builtin kind, and its message (a
# prefix, or the whole message when it ends with "$").
EXPECTED = {
    "2-D": ("ValueError", "permeability must be a 3-D array indexed [iz, iy, ix], not one of 2 dimension(s) (shape (3, 4))$"),
    "4-D": ("ValueError", "permeability must be a 3-D array indexed [iz, iy, ix], not one of 4"),
    "empty": ("ValueError", "permeability must have at least one block along each axis, not shape (0, 3, 4)$"),
    "complex": ("ValueError", "permeability must hold real numbers (float32, or a float or integer dtype that is rounded to float32), not dtype complex128$"),
    "bool": ("ValueError", "permeability must hold real numbers"),
    "text": ("ValueError", "permeability must hold real numbers"),
    "objects": ("ValueError", "permeability must hold real numbers"),
    "nan": ("ValueError", "permeability[1, 2, 3] is not a number$"),
    "infinite": ("ValueError", "permeability[0, 1, 2] is infinite$"),
    "beyond float32": ("ValueError", "permeability[1, 0, 1] = 1e+39 lies beyond the range of a 32-bit float$"),
    "block size 0": ("ValueError", "block_size y of 0 cannot be used$"),
    "block size 1.5": ("ValueError", "block_size x must be a whole number"),
    "two block sizes": ("ValueError", "block_size must be three whole numbers (x, y, z)$"),
    "threads 0": ("ValueError", "threads must be a whole number from 1 to 4096 or None$"),
    "missing data file": ("FileNotFoundError", "varek: severe (29): file not found, unit 1, file missing.dat$", "missing.dat"),
    "data folder": ("OSError", "varek: severe (30): open failure, unit 1, file folder$", "folder"),
    "short data file": ("OSError", "varek: severe (24): end-of-file during read, unit 1, file short.dat$", "short.dat"),
    "data with nan": ("ValueError", "values[0, 1, 2, 3] is not a number$"),
    "data names": ("ValueError", "values holds 1 variables, names 2$"),
    "data title": ("ValueError", "the title must be one line: it holds a line ending$"),
    "data 3-D": ("ValueError", "values must be a 4-D array indexed [ivar, iz, iy, ix]"),
    "data into a missing folder": ("OSError", "varek: severe (30): open failure, unit 1, file no/such/w.dat$", "no/such/w.dat"),
    "missing training image": ("FileNotFoundError", "missing_ti.out: no such file$", "missing_ti.out"),
    "training image folder": ("IsADirectoryError", "folder: is a folder, not a file$", "folder"),
    "malformed training image": ("ValueError", "bad.out, record 2"),
    "training image into a missing folder": ("OSError", "varek: severe (30): open failure, unit 2, file no/ti.out$", "no/ti.out"),
    "training image onto a full disk": ("OSError", "varek: severe (38): error during write, unit 2, file /dev/full$", "/dev/full"),
    "data onto a full disk": ("OSError", "varek: severe (38): error during write, unit 1, file /dev/full$", "/dev/full"),
    "a run onto a full disk": ("OSError", "varek: severe (38): error during write, unit 2, file /dev/full$", "/dev/full"),
    "indicator of 2": ("ValueError", "indicator[0, 0, 0] is 2, not 0 or 1$"),
    "indicator shape": ("ValueError", "indicator has shape (2, 3, 5), flow (2, 3, 4)$"),
    "threshold nan": ("ValueError", "a threshold must be a finite number$"),
    "missing parameter file": ("FileNotFoundError", "varek: parameter file missing.par does not exist$", "missing.par"),
    "missing data file of a run": ("FileNotFoundError", "varek: severe (29): file not found, unit 1, file none.dat$", "none.dat"),
    "short data file of a run": ("OSError", "varek: severe (24): end-of-file during read, unit 1, file short.dat$", "short.dat"),
    "block size 0 in a run": ("ValueError", "varek: parameter file zero.par, value line 6: a block size of 0 cannot be used"),
    "empty parameter file name": ("ValueError", "a parameter file's name must be given"),
}


@pytest.fixture(scope="module")
def child(tmp_path_factory):
    folder = tmp_path_factory.mktemp("refusals")
    done = subprocess.run([PYTHON, "-c", CHILD, str(folder)], capture_output=True,
                          timeout=120, env=os.environ)
    assert done.returncode == 0, done.stderr.decode()
    return json.loads(done.stdout), folder


@pytest.mark.parametrize("what", sorted(EXPECTED))
def test_bad_input_raises_with_the_programs_message(child, what):
    kind, message, *filename = EXPECTED[what]
    raised, text, got_filename = child[0][what]
    assert kind in raised.split("/")
    if message.endswith("$"):
        assert text == message[:-1]
    else:
        assert text.startswith(message)
    if filename:
        assert got_filename == filename[0]


def test_the_interpreter_survives_every_refusal(child):
    outcomes, folder = child
    # A model solved after all of them, along all three axes.
    sweeps = outcomes["after"][0].strip("()").split(",")
    assert len(sweeps) == 3 and all(int(s) > 0 for s in sweeps)
    # Nothing half-written is left behind: no training image of the runs
    # that ended, no file written beside one it was to replace.
    names = {p.name for p in folder.iterdir()}
    assert names == {"bad.out", "folder", "four.dat", "full.par", "nodata.par", "short.dat",
                     "short.par", "zero.par"}
