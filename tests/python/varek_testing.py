"""What the module's tests share: the programs they compare with, and model
files written here, independently of the module, the way a user writes them."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np

SOURCE_DIR = pathlib.Path(os.environ.get("VAREK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
PROGRAM = os.environ.get("VAREK_PROGRAM", "")
THRESHOLD_PROGRAM = os.environ.get("VAREK_THRESHOLD_PROGRAM", "")
CHECK_PROGRAM = os.environ.get("VAREK_CHECK_PROGRAM", "")
# The interpreter the tests run under: the children import the same module.
PYTHON = sys.executable

PARAMETER_TEMPLATE = """\
                  Varek Parameters
START OF PARAMETERS:
{data}                    -Input datafile with permeability values
{column}                               -column for permeability
{ti}                   -TI output file
{nx} {ny} {nz}                       -size of TI : nx, ny, nz
0.5 0.5 0.5                     -xmin, ymin, zmin of permeablity model
{xs} {ys} {zs}                           -size of permeablity model :xsize, ysize, zsize
{threshold}                        -threshold - vein is flow above this threshold
"""


def write_model(folder, name, permeability, block_size=(1, 1, 1), threshold="0.000015",
                column=1, nvar=1):
    """Writes <name>.dat and <name>.par for an array [iz, iy, ix] of float32:
    each value with 9 significant digits, which read back as the value itself.
    Extra columns, when nvar > 1, hold the block's index. Returns the .par path."""
    folder = pathlib.Path(folder)
    k = np.asarray(permeability, dtype=np.float32)
    nz, ny, nx = k.shape
    lines = [f"generated model {nx} x {ny} x {nz}", str(nvar)]
    lines += ["permeability" if v == column else f"value {v}" for v in range(1, nvar + 1)]
    for b, value in enumerate(k.reshape(-1)):
        row = [str(b)] * nvar
        row[column - 1] = "%.9g" % float(value)
        lines.append(" ".join(row))
    (folder / f"{name}.dat").write_text("\n".join(lines) + "\n")
    par = PARAMETER_TEMPLATE.format(data=f"{name}.dat", column=column, ti=f"{name}_ti.out",
                                    nx=nx, ny=ny, nz=nz, xs=block_size[0], ys=block_size[1],
                                    zs=block_size[2], threshold=threshold)
    (folder / f"{name}.par").write_text(par)
    return folder / f"{name}.par"


def run_program(par, env=None, status=0):
    """Runs varek on a parameter file in its folder: (stdout, stderr, TI bytes)."""
    par = pathlib.Path(par)
    done = subprocess.run([PROGRAM, par.name], cwd=par.parent, capture_output=True, env=env,
                          timeout=120)
    assert done.returncode == status, done.stderr
    return done.stdout.decode(), done.stderr.decode(), (par.parent / parameters(par)["ti"]).read_bytes()


def parameters(par):
    """The values of a parameter file, read here as plainly as a user reads them."""
    lines = pathlib.Path(par).read_text().splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("STAR"))
    v = [line.split() for line in lines[start + 1:start + 8]]
    return {"data": v[0][0], "column": int(v[1][0]), "ti": v[2][0],
            "counts": tuple(int(c) for c in v[3][:3]),
            "block_size": tuple(int(c) for c in v[5][:3]), "threshold": float(v[6][0])}


def copy_example(name, folder):
    """A shipped example's files copied into folder; returns its .par path."""
    source = SOURCE_DIR / "examples" / name
    for f in source.iterdir():
        shutil.copy(f, folder)
    return pathlib.Path(folder) / f"{name}.par"


def lognormal(shape, seed, sigma=1.0, median=100.0):
    """Uncorrelated log-normal permeabilities, float32."""
    rng = np.random.default_rng(seed)
    return np.exp(np.log(median) + sigma * rng.standard_normal(shape)).astype(np.float32)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def fenced_blocks(text, kind):
    """The fenced blocks of a Markdown text whose info string is `kind`, each
    with its final line feed."""
    found, current, info = [], None, None
    for line in text.split("\n"):
        if line.startswith("```"):
            if current is None:
                current, info = [], line[3:].strip()
            else:
                if info == kind:
                    found.append("\n".join(current) + "\n")
                current = None
        elif current is not None:
            current.append(line)
    return found
