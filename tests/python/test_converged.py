"""simulate(solver="converged") against varek-check --converged-only: the
same training image byte for byte, the same flow bits on any number of
threads, and the figures of the solve."""

import subprocess

import numpy as np
import pytest

import varek
from varek_testing import CHECK_PROGRAM, bits, lognormal, parameters, write_model


def converged_only_ti(par):
    out = par.parent / "converged_ti.out"
    done = subprocess.run([CHECK_PROGRAM, par.name, "--converged-only", "--write-ti", out.name],
                          cwd=par.parent, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.decode(), out.read_bytes()


def module_ti(folder, flow, threshold):
    out = folder / "module_ti.out"
    varek.write_training_image(out, varek.training_image(flow, threshold), flow)
    return out.read_bytes()


@pytest.mark.parametrize("shape, block_size, axis", [
    ((5, 30, 40), (2, 1, 3), "x"),      # along x, the usual case
    ((4, 25, 1), (1, 2, 1), "y"),       # one block thick in x: the solve along y
])
def test_the_converged_training_image_of_varek_check(tmp_path, shape, block_size, axis):
    k = lognormal(shape, seed=3, sigma=2.5)
    par = write_model(tmp_path, "model", k, block_size)
    report, program_ti = converged_only_ti(par)
    result = varek.simulate(k, block_size, threads=1, solver="converged")
    assert module_ti(tmp_path, result.flow, parameters(par)["threshold"]) == program_ti
    assert result.pressure_axis == axis
    i = "xyz".index(axis)
    assert result.converged[i] is True
    assert result.dmax[i] <= 1e-10            # the relative residual
    assert f": {result.sweeps[i]} iteration" in report
    for threads in (2, 7):
        again = varek.simulate(k, block_size, threads=threads, solver="converged")
        assert np.array_equal(bits(again.flow), bits(result.flow))
        assert np.array_equal(bits(again.pressure), bits(result.pressure))


def test_the_line_solver_stays_the_default_and_other_names_are_refused():
    k = lognormal((2, 6, 8), seed=4)
    line = varek.simulate(k)
    assert np.array_equal(bits(varek.simulate(k, solver="line").flow), bits(line.flow))
    with pytest.raises(ValueError, match="solver"):
        varek.simulate(k, solver="exact")
