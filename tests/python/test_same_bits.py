"""The module's flows and files against the program's, on the shipped models
and on generated ones: every training-image byte, the console lines, and
every flow bit between the module's solves, its run of a parameter file and
the straightforward kernel."""

import os
import subprocess

import numpy as np
import pytest

import varek
from varek_testing import (PROGRAM, bits, copy_example, lognormal, parameters, run_program,
                           write_model)


def module_ti(tmp_path, flow, threshold):
    out = tmp_path / "module_ti.out"
    varek.write_training_image(out, varek.training_image(flow, threshold), flow)
    return out.read_bytes()


@pytest.mark.parametrize("example", ["channels", "block3d"])
def test_shipped_models_give_the_programs_training_image(tmp_path, example):
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    par = copy_example(example, program_dir)
    stdout, _, program_ti = run_program(par)
    p = parameters(par)
    nx, ny, nz = p["counts"]
    data = varek.read_data(program_dir / p["data"], (nz, ny, nx))
    permeability = data.values[p["column"] - 1]
    result = varek.simulate(permeability, p["block_size"])
    assert module_ti(tmp_path, result.flow, p["threshold"]) == program_ti
    assert False not in result.converged

    # The same run in-process: its files, its console, and the same flow bits.
    module_dir = tmp_path / "module"
    module_dir.mkdir()
    par = copy_example(example, module_dir)
    cwd = os.getcwd()
    os.chdir(module_dir)
    try:
        ran = varek.run(par.name)
    finally:
        os.chdir(cwd)
    assert (module_dir / p["ti"]).read_bytes() == program_ti
    assert ran.console == stdout
    assert np.array_equal(bits(ran.flow), bits(result.flow))
    assert np.array_equal(bits(ran.pressure), bits(result.pressure))
    assert np.array_equal(bits(ran.permeability), bits(permeability))
    assert ran.sweeps == result.sweeps and ran.dmax == result.dmax


# (nz, ny, nx), block sizes, sigma: one-block axes in every position, thin and
# thick grids, long blocks.
GENERATED = [
    ((1, 1, 1), (1, 1, 1), 1.0),
    ((1, 1, 7), (1, 1, 1), 1.0),
    ((1, 6, 1), (1, 2, 1), 1.0),
    ((5, 1, 1), (1, 1, 3), 1.0),
    ((1, 9, 13), (2, 1, 1), 1.5),
    ((4, 1, 11), (1, 1, 1), 1.0),
    ((3, 8, 1), (1, 1, 1), 1.0),
    ((6, 10, 12), (1, 1, 1), 2.0),
    ((7, 19, 23), (3, 2, 1), 1.0),
]


@pytest.mark.parametrize("shape,block_size,sigma", GENERATED)
def test_generated_models_give_the_programs_training_image(tmp_path, shape, block_size, sigma):
    k = lognormal(shape, seed=sum(shape) * 31 + block_size[0], sigma=sigma)
    par = write_model(tmp_path, "gen", k, block_size, threshold="0.0002")
    _, _, program_ti = run_program(par)
    result = varek.simulate(k, block_size)
    assert module_ti(tmp_path, result.flow, 0.0002) == program_ti
    for axis, n in enumerate(reversed(shape)):
        # An axis of one block is not solved.
        assert (result.sweeps[axis] == 0) == (n == 1)
        assert (result.converged[axis] is None) == (n == 1)


def test_a_solve_at_the_iteration_limit_reports_as_the_program_does(tmp_path):
    # Uncorrelated, sigma 3, blocks 640 long in x: the x solve reaches the limit.
    k = lognormal((3, 7, 9), seed=7, sigma=3.0)
    par = write_model(tmp_path, "limit", k, (640, 1, 1))
    stdout, _, program_ti = run_program(par)
    with pytest.warns(varek.ConvergenceWarning) as caught:
        result = varek.simulate(k, (640, 1, 1))
    assert result.sweeps[0] == 2500 and result.converged == (False, True, True)
    program_lines = [line for line in stdout.split("\n") if line.strip()]
    at = next(i for i, line in enumerate(program_lines) if "CONVERGENCE(LSOR)" in line)
    assert result.messages == program_lines[at:at + 2]
    assert str(caught[0].message) == "\n".join(program_lines[at:at + 2])
    assert module_ti(tmp_path, result.flow, 0.000015) == program_ti


def test_flows_that_overflow_are_the_programs_too(tmp_path, monkeypatch):
    # A few permeabilities near the float32 maximum overflow the flows (NaN
    # and infinite flows); they are written as the program writes them.
    k = lognormal((3, 7, 9), seed=11, sigma=1.0)
    k.reshape(-1)[5::17] = np.float32(3e38)
    par = write_model(tmp_path, "over", k)
    _, stderr, program_ti = run_program(par, status=3)
    assert "overflow the solve's 32-bit equations" in stderr
    with pytest.raises(varek.NonFiniteFlowError, match="stopped being finite") as caught:
        varek.simulate(k)
    result = caught.value.result
    assert not np.isfinite(result.flow).all()
    assert module_ti(tmp_path, result.flow, 0.000015) == program_ti
    monkeypatch.chdir(tmp_path)
    with pytest.raises(varek.NonFiniteFlowError, match="exit status 3") as caught:
        varek.run(par)
    assert np.array_equal(bits(caught.value.result.flow), bits(result.flow))


def test_every_kernel_and_thread_count_gives_the_same_bits(monkeypatch):
    k = lognormal((5, 12, 17), seed=3, sigma=2.0)
    expected = varek.simulate(k, (2, 1, 1), threads=1)
    for threads in (2, 3, 5, 8):
        got = varek.simulate(k, (2, 1, 1), threads=threads)
        assert np.array_equal(bits(got.flow), bits(expected.flow)), threads
        assert np.array_equal(bits(got.pressure), bits(expected.pressure)), threads
    monkeypatch.setenv("VAREK_KERNEL", "reference")
    reference = varek.simulate(k, (2, 1, 1), threads=3)
    assert np.array_equal(bits(reference.flow), bits(expected.flow))
    assert reference.sweeps == expected.sweeps and reference.dmax == expected.dmax


def test_arrays_of_other_dtypes_are_rounded_to_float32_once():
    k32 = lognormal((3, 5, 6), seed=5)
    exact = varek.simulate(k32)
    # float64 holding float32 values, non-contiguous and Fortran-ordered
    # arrays: the same model, the same bits.
    for same in (k32.astype(np.float64), np.asfortranarray(k32),
                 np.concatenate([k32, k32], axis=2)[:, :, ::2] * 0 + k32):
        got = varek.simulate(same)
        assert np.array_equal(bits(got.flow), bits(exact.flow))
    # float64 values between float32 values: rounded to nearest, as astype does.
    k64 = k32.astype(np.float64) * (1 + 1e-9)
    assert np.array_equal(bits(varek.simulate(k64).flow),
                          bits(varek.simulate(k64.astype(np.float32)).flow))
    # Integers are taken as their float32 values.
    ki = np.arange(1, 3 * 5 * 6 + 1, dtype=np.int64).reshape(3, 5, 6)
    assert np.array_equal(bits(varek.simulate(ki).permeability), bits(ki.astype(np.float32)))


def test_data_files_written_by_the_module_give_the_programs_run(tmp_path):
    k = lognormal((4, 6, 9), seed=9, sigma=1.5)
    k.reshape(-1)[::7] *= np.float32(-1)  # negative: the solves take them as the floor
    k.reshape(-1)[3] = np.float32(1e-40)  # subnormal
    values = np.stack([np.arange(k.size, dtype=np.float32).reshape(k.shape), k])
    par = write_model(tmp_path, "mod", k, column=2, nvar=2)
    # The data file the module writes in place of the one written here.
    varek.write_data(tmp_path / "mod.dat", "written by the module", ["index", "permeability"],
                     values)
    _, stderr, program_ti = run_program(par)
    assert "negative permeability" in stderr
    negative = int((k < 0).sum())
    with pytest.warns(varek.VarekWarning, match=f"^{negative} blocks with a negative permeability"):
        result = varek.simulate(k)
    assert module_ti(tmp_path, result.flow, 0.000015) == program_ti
    back = varek.read_data(tmp_path / "mod.dat", k.shape)
    assert np.array_equal(bits(back.values), bits(values))
    assert back.title == "written by the module" and back.names == ["index", "permeability"]


def test_a_missing_default_parameter_file_gets_the_programs_template(tmp_path):
    (tmp_path / "program").mkdir()
    (tmp_path / "module").mkdir()
    done = subprocess.run([PROGRAM, "Varek.par"], cwd=tmp_path / "program", capture_output=True,
                          timeout=60)
    assert done.returncode == 0
    cwd = os.getcwd()
    os.chdir(tmp_path / "module")
    try:
        with pytest.raises(FileNotFoundError) as e:
            varek.run("Varek.par")
    finally:
        os.chdir(cwd)
    assert str(e.value) == done.stderr.decode().rstrip("\n")
    assert ((tmp_path / "module" / "Varek.par").read_bytes() ==
            (tmp_path / "program" / "Varek.par").read_bytes())


def test_the_estimate_of_convergence_is_the_programs(tmp_path):
    # The model at the iteration limit above: the program warns that
    # indicators may differ from the converged image; the module's estimate
    # and its count of blocks at risk are the ones in that line, from a run
    # of the parameter file or from simulate alike.
    k = lognormal((3, 7, 9), seed=7, sigma=3.0)
    par = write_model(tmp_path, "limit", k, (640, 1, 1))
    _, stderr, _ = run_program(par)
    assert stderr.startswith("varek: warning: the line solver stopped before the flows converged")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.warns(varek.VarekWarning, match="line solver stopped before"):
            ran = varek.run(par.name)
    finally:
        os.chdir(cwd)
    assert ran.warnings == [stderr.rstrip("\n")]
    with pytest.warns(varek.ConvergenceWarning):
        result = varek.simulate(k, (640, 1, 1))
    assert result.flow_uncertainty == ran.flow_uncertainty and 0 < ran.flow_uncertainty <= 1
    at_risk = ran.indicators_at_risk()
    assert f"({at_risk} blocks) may differ" in stderr
    assert result.indicators_at_risk(0.000015) == at_risk
    sidecar = (tmp_path / "limit_ti.out.convergence").read_text()
    assert f"flow_uncertainty {ran.flow_uncertainty:.6g}\n" in sidecar
