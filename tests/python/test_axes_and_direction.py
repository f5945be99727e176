"""Axes said out loud: order="xyz" for arrays indexed [ix, iy, iz], flow
along any axis (the solve along y or z is, bit for bit, the solve along x of
the model with that axis and x swapped, as the program runs it), the solves'
progress to a callable and to the logger, and the vein share as a fraction."""

import logging
import subprocess
import threading
import time

import numpy as np
import pytest

import varek
from varek_testing import CHECK_PROGRAM, bits, lognormal, parameters, run_program, write_model

# [iz, iy, ix]: every axis of its own length, so that a wrong axis shows.
K = lognormal((4, 6, 9), seed=11, sigma=1.5)
BLOCK_SIZE = (2, 3, 5)


def xyz(a):
    """An [iz, iy, ix] array as the [ix, iy, iz] array of the same blocks."""
    return np.ascontiguousarray(np.asarray(a).transpose(2, 1, 0))


def test_order_xyz_gives_the_transposed_results_bit_for_bit(tmp_path):
    zyx_result = varek.simulate(K, BLOCK_SIZE)
    xyz_result = varek.simulate(xyz(K), BLOCK_SIZE, order="xyz")
    assert xyz_result.order == "xyz" and xyz_result.flow.shape == (9, 6, 4)
    for name in ("flow", "pressure", "permeability"):
        assert np.array_equal(bits(getattr(xyz_result, name)), bits(xyz(getattr(zyx_result, name))))
    assert xyz_result.sweeps == zyx_result.sweeps
    assert xyz_result.flow_uncertainty == zyx_result.flow_uncertainty

    # The files: the same bytes from either order, read back in either.
    threshold = float(np.median(zyx_result.flow))
    indicator = varek.training_image(zyx_result.flow, threshold)
    varek.write_training_image(tmp_path / "zyx_ti.out", indicator, zyx_result.flow)
    varek.write_training_image(tmp_path / "xyz_ti.out", xyz(indicator), xyz_result.flow,
                               order="xyz")
    assert (tmp_path / "zyx_ti.out").read_bytes() == (tmp_path / "xyz_ti.out").read_bytes()
    back = varek.read_training_image(tmp_path / "zyx_ti.out", order="xyz")
    assert back.counts == (9, 6, 4)  # (nx, ny, nz) in either order
    assert np.array_equal(back.indicator, xyz(indicator))
    assert np.array_equal(bits(back.flow), bits(xyz_result.flow))

    varek.write_data(tmp_path / "k.dat", "k", ["k"], xyz(K)[None], order="xyz")
    data = varek.read_data(tmp_path / "k.dat", (9, 6, 4), order="xyz")
    assert np.array_equal(bits(data.values[0]), bits(xyz(K)))
    assert np.array_equal(bits(varek.read_data(tmp_path / "k.dat", K.shape).values[0]), bits(K))

    assert varek.summary(xyz(indicator), xyz_result.flow, order="xyz") == varek.summary(
        indicator, zyx_result.flow)
    assert varek.spanning_threshold(xyz_result.flow, order="xyz") == varek.spanning_threshold(
        zyx_result.flow)


@pytest.mark.parametrize("call, message", [
    (lambda k: varek.simulate(k, order="xyz"), r"permeability\[7, 2, 1\] is not a number"),
    (lambda k: varek.simulate(k[0], order="xyz"),
     r"permeability must be a 3-D array indexed \[ix, iy, iz\]"),
    (lambda k: varek.simulate(k, order="yxz"), r'order must be "zyx"'),
])
def test_refusals_name_blocks_in_the_callers_order(call, message):
    k = xyz(K).copy()
    k[7, 2, 1] = np.nan
    with pytest.raises(ValueError, match=message):
        call(k)


def swapped(k, block_size, axis):
    """The model with `axis` and x swapped ([iz, iy, ix] arrays), block sizes too."""
    xs, ys, zs = block_size
    if axis == "y":
        return k.transpose(0, 2, 1), (ys, xs, zs)
    return k.transpose(2, 1, 0), (zs, ys, xs)


@pytest.mark.parametrize("axis", ["y", "z"])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_direction_is_the_solve_along_x_of_the_swapped_model(tmp_path, axis, threads):
    along = varek.simulate(K, BLOCK_SIZE, threads=threads, direction=axis)
    k_swapped, size_swapped = swapped(K, BLOCK_SIZE, axis)
    along_x = varek.simulate(np.ascontiguousarray(k_swapped), size_swapped, threads=1)
    assert along.direction == axis and along.pressure_axis == axis
    back, _ = swapped(along_x.pressure, size_swapped, axis)  # swapping twice is the identity
    assert np.array_equal(bits(along.pressure), bits(back))
    back, _ = swapped(along_x.flow, size_swapped, axis)
    assert np.array_equal(bits(along.flow), bits(back))
    i = "xyz".index(axis)
    assert along.sweeps[i] == along_x.sweeps[0] and along.dmax[i] == along_x.dmax[0]
    assert along.flow_uncertainty == along_x.flow_uncertainty
    # The other solves still run and report.
    assert along.sweeps == varek.simulate(K, BLOCK_SIZE).sweeps

    # The program on the swapped model's data file: its training image, byte
    # for byte, from the flows along `axis`.
    par = write_model(tmp_path, "swapped", k_swapped, block_size=size_swapped)
    _, _, program_ti = run_program(par)
    threshold = parameters(par)["threshold"]
    flows = np.ascontiguousarray(swapped(along.flow, BLOCK_SIZE, axis)[0])
    varek.write_training_image(tmp_path / "module_ti.out",
                               varek.training_image(flows, threshold), flows)
    assert (tmp_path / "module_ti.out").read_bytes() == program_ti


@pytest.mark.parametrize("axis", ["y", "z"])
def test_the_converged_flows_along_an_axis_and_the_checks(tmp_path, axis):
    along = varek.simulate(K, BLOCK_SIZE, solver="converged", direction=axis)
    k_swapped, size_swapped = swapped(K, BLOCK_SIZE, axis)
    along_x = varek.simulate(np.ascontiguousarray(k_swapped), size_swapped, solver="converged")
    assert np.array_equal(bits(along.flow), bits(swapped(along_x.flow, size_swapped, axis)[0]))
    assert along.direction == axis and along.converged[0] is None

    # varek-check --direction writes the converged image of the same flows.
    par = write_model(tmp_path, "model", K, block_size=BLOCK_SIZE)
    done = subprocess.run([CHECK_PROGRAM, par.name, "--converged-only", "--direction", axis,
                           "--write-ti", "check_ti.out"], cwd=tmp_path, capture_output=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"solve along {axis} (its pressures give the block flows)" in done.stdout.decode()
    threshold = parameters(par)["threshold"]
    varek.write_training_image(tmp_path / "module_ti.out",
                               varek.training_image(along.flow, threshold), along.flow)
    assert (tmp_path / "module_ti.out").read_bytes() == (tmp_path / "check_ti.out").read_bytes()
    # Compared with the line solver's flows along the same axis.
    done = subprocess.run([CHECK_PROGRAM, par.name, "--direction", axis], cwd=tmp_path,
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"solve along {axis} (its pressures give the block flows)" in done.stdout.decode()


def test_directions_that_cannot_be_had():
    with pytest.raises(ValueError, match="one block long along z"):
        varek.simulate(K[:1], direction="z")
    with pytest.raises(ValueError, match='direction must be "x", "y", "z" or None'):
        varek.simulate(K, direction="up")


# A model whose x solve takes a few tenths of a second: sigma 2.5, long
# blocks in x.
SLOW = lognormal((10, 80, 80), seed=3, sigma=2.5)


def test_progress_comes_in_order_on_the_calling_thread():
    calls, threads = [], []

    def progress(p):
        calls.append(p)
        threads.append(threading.get_ident())

    result = varek.simulate(SLOW, (8, 1, 1), threads=2, progress=progress)
    assert set(threads) == {threading.get_ident()}
    for i, axis in enumerate("xyz"):
        mine = [p for p in calls if p.axis == axis]
        sweeps = [p.sweep for p in mine]
        assert sweeps == sorted(set(sweeps)) and sweeps[-1] == result.sweeps[i]
        assert mine[-1].dmax == result.dmax[i]
        # The first sweeps of an over-relaxed solve may move a pressure by
        # more than the drop between the faces; the last is below tolerance.
        assert all(np.isfinite(p.dmax) and p.dmax > 0 for p in mine)
        assert result.converged[i] and mine[-1].dmax < mine[-1].tolerance
    x = [p for p in calls if p.axis == "x"]
    assert len(x) > 1  # a progress bar would move, not only jump to the end
    assert calls[0].tolerance == float(np.float32(0.006)) and calls[0].max_sweeps == 2500


def test_a_progress_callable_that_raises_stops_the_solves():
    seen = []

    def progress(p):
        seen.append(p)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        varek.simulate(SLOW, (8, 1, 1), threads=2, progress=progress)
    assert len(seen) == 1 and seen[0].sweep < 2500


def test_progress_and_ends_go_to_the_logger(caplog):
    caplog.set_level(logging.DEBUG, logger="varek")
    start = time.monotonic()
    result = varek.simulate(SLOW, (8, 1, 1), threads=2)
    seconds = time.monotonic() - start
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert debug and all(m.startswith("solve along ") and ": sweep " in m for m in debug)
    # At most one record a second for each solve, the first at once.
    assert 1 <= len([m for m in debug if m.startswith("solve along x")]) <= 1 + seconds
    assert info == [f"solve along {a}: {n} sweeps, largest change {d:.4e}, converged"
                    for a, n, d in zip("xyz", result.sweeps, result.dmax)]


def test_a_vein_share_is_a_fraction_and_percent_is_deprecated():
    flow = varek.simulate(K).flow
    chosen = varek.threshold_for_share(flow, share=0.25)
    assert chosen[1] == round(0.25 * K.size)
    with pytest.warns(DeprecationWarning, match="share=percent / 100"):
        assert varek.threshold_for_share(flow, 25) == chosen
    with pytest.warns(DeprecationWarning):
        assert varek.threshold_for_share(flow, percent=25.0) == chosen
    # 0.15 is the percentage 15 exactly, not 15.000000000000002.
    with pytest.warns(DeprecationWarning):
        assert varek.threshold_for_share(flow, share=0.15) == varek.threshold_for_share(flow, 15)
    for bad in (1.5, -0.1, 0.123456789, "0.1", True):
        with pytest.raises(ValueError, match="a vein share is a fraction from 0 to 1"):
            varek.threshold_for_share(flow, share=bad)
    with pytest.raises(ValueError, match="needs share"):
        varek.threshold_for_share(flow)
