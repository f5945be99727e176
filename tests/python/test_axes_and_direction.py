"""Axes said out loud: order="xyz" for arrays indexed [ix, iy, iz], flow
along any axis (the solve along y or z is, bit for bit, the solve along x of
the model with that axis and x swapped, as the program runs it), the solves'
progress to a callable and to the logger, and the vein share as a fraction."""

import dataclasses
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
    # Shapes the compiled part quotes, in the caller's order too: k is (9, 6, 4).
    (lambda k: varek.simulate(k[:, :, :0], order="xyz"),
     r"at least one block along each axis, not shape \(9, 6, 0\)$"),
    (lambda k: varek.summary(np.zeros((9, 6, 3), np.uint8), np.ones(k.shape, np.float32),
                             order="xyz"),
     r"^indicator has shape \(9, 6, 3\), flow \(9, 6, 4\)$"),
    # What the package refuses before the compiled part is in the caller's
    # order already, and stays so.
    (lambda k: varek.write_data("never.dat", "t", ["a"], k, order="xyz"),
     r"indexed \[ivar, ix, iy, iz\], not one of 3 dimension\(s\) \(shape \(9, 6, 4\)\)$"),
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


def spanning_blocks(vein, axis):
    """A plain reference: the blocks of [iz, iy, ix] bool array `vein` on a
    face-joined cluster that reaches index 0 and the last index of `axis`."""
    d = "zyx".index(axis)
    seen = np.zeros(vein.shape, bool)
    on = np.zeros(vein.shape, bool)
    for start in zip(*np.nonzero(vein)):
        if seen[start]:
            continue
        seen[start] = True
        stack, members = [start], []
        while stack:
            block = stack.pop()
            members.append(block)
            for a in range(3):
                for step in (-1, 1):
                    n = list(block)
                    n[a] += step
                    n = tuple(n)
                    if 0 <= n[a] < vein.shape[a] and vein[n] and not seen[n]:
                        seen[n] = True
                        stack.append(n)
        along = [m[d] for m in members]
        if min(along) == 0 and max(along) == vein.shape[d] - 1:
            for m in members:
                on[m] = True
    return on


@pytest.mark.parametrize("shape, axis", [
    ((4, 6, 9), "y"), ((4, 6, 9), "z"), ((3, 9, 5), "y"), ((3, 9, 5), "z"), ((1, 7, 7), "y"),
    ((5, 2, 3), "y"), ((5, 2, 3), "z"), ((6, 5, 1), "z"),  # one block thick in x
])
def test_the_summary_along_an_axis_is_that_along_x_of_the_swapped_model(shape, axis):
    k = lognormal(shape, seed=sum(shape), sigma=2.0)
    along = varek.simulate(k, direction=axis)
    k_swapped, size_swapped = swapped(k, (1, 1, 1), axis)
    along_x = varek.simulate(np.ascontiguousarray(k_swapped), size_swapped)
    flows_back = np.ascontiguousarray(swapped(along_x.flow, size_swapped, axis)[0])
    assert np.array_equal(bits(along.flow), bits(flows_back))
    told_apart = False
    for q in (0.3, 0.5, 0.7, 0.85):
        threshold = float(np.quantile(along.flow, q))
        indicator = varek.training_image(along.flow, threshold)
        got = varek.summary(indicator, along.flow, direction=axis)
        expected = varek.summary(np.ascontiguousarray(swapped(indicator, size_swapped, axis)[0]),
                                 along_x.flow)
        assert got == dataclasses.replace(expected, direction=axis)
        assert got.spanning == bool(spanning_blocks(indicator == 1, axis).any())
        # A Result knows its direction; in the caller's order, too.
        assert along.summary(threshold) == got
        assert varek.simulate(xyz(k), order="xyz", direction=axis).summary(threshold) == got
        told_apart |= got != varek.summary(indicator, along.flow)
    assert varek.spanning_threshold(along.flow, direction=axis) == varek.spanning_threshold(
        along_x.flow)
    assert along.spanning_threshold() == varek.spanning_threshold(along_x.flow)
    assert varek.spanning_threshold(xyz(along.flow), direction=axis, order="xyz") == \
        along.spanning_threshold()
    # The figures along x of the same flows differ somewhere: the faces count.
    assert told_apart or varek.spanning_threshold(along.flow) != along.spanning_threshold()


def test_a_summary_of_flows_along_y_by_hand():
    # 1 x 3 x 2 blocks [iz, iy, ix]: a column iy = 0..2 at ix = 0 joins the y
    # faces; no cluster reaches from ix = 0 to ix = 1.
    flow = np.array([[[5.0, 1.0], [4.0, 1.0], [3.0, 2.0]]], np.float32)
    indicator = varek.training_image(flow, 2.5)
    along_y = varek.summary(indicator, flow, direction="y")
    along_x = varek.summary(indicator, flow)
    assert (along_y.spanning, along_y.spanning_clusters, along_y.largest_spanning_cluster) == (
        True, 1, 3)
    assert not along_x.spanning and along_y.direction == "y" and along_x.direction == "x"
    # With the blocks of flow >= 3 the y faces are joined, above 3 not; the x
    # faces need the block of flow 2 beside the one of 3.
    assert along_y.percolation_threshold == 3.0 and along_x.percolation_threshold == 2.0
    # Just below every value written as 3 (see varek-threshold --spanning).
    threshold, veins = varek.spanning_threshold(flow, direction="y")
    assert veins == 3 and 2.99999 < threshold < 3.0
    with pytest.raises(ValueError, match='direction must be "x", "y" or "z"'):
        varek.summary(indicator, flow, direction=None)
    with pytest.raises(ValueError, match='direction must be "x", "y" or "z"'):
        varek.spanning_threshold(flow, direction="Y")


def test_the_checks_cluster_line_along_y_is_that_along_x_of_the_swapped_model(tmp_path):
    line = varek.simulate(K, BLOCK_SIZE, direction="y").flow
    converged = varek.simulate(K, BLOCK_SIZE, direction="y", solver="converged").flow

    def differ_on_spanning(t, axis):
        a, b = line > t, converged > t
        on = np.where(a, spanning_blocks(a, axis), spanning_blocks(b, axis))
        return int(np.count_nonzero((a != b) & on))

    # A threshold between the two flows of a block where the count along y
    # is not that along x, so that the wrong faces would show.
    candidates = [float(min(p, q)) for p, q in zip(line.ravel(), converged.ravel()) if p != q]
    threshold = next(t for t in candidates if differ_on_spanning(t, "y") != differ_on_spanning(t, "x"))
    expected = differ_on_spanning(threshold, "y")
    k_swapped, size_swapped = swapped(K, BLOCK_SIZE, "y")
    lines = []
    for name, k, size, axis in (("model", K, BLOCK_SIZE, "y"),
                                ("swapped", np.ascontiguousarray(k_swapped), size_swapped, "x")):
        par = write_model(tmp_path, name, k, block_size=size, threshold="%.9g" % threshold)
        done = subprocess.run([CHECK_PROGRAM, par.name, "--direction", axis], cwd=tmp_path,
                              capture_output=True, timeout=120)
        assert done.returncode == 0, done.stderr
        lines.append([l for l in done.stdout.decode().splitlines() if l.startswith("indicators at")])
    assert lines[0] == lines[1] and len(lines[0]) == 1
    assert f"blocks differ (" in lines[0][0]
    assert f"), {expected} of them on a cluster joining inlet and outlet;" in lines[0][0]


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


@pytest.mark.parametrize("direction", [None, "y"])
def test_the_converged_solve_reports_its_iterations(caplog, direction):
    caplog.set_level(logging.DEBUG, logger="varek")
    calls, threads = [], []

    def progress(p):
        calls.append(p)
        threads.append(threading.get_ident())

    result = varek.simulate(SLOW, (8, 1, 1), threads=2, solver="converged", direction=direction,
                            progress=progress)
    axis = direction or "x"
    i = "xyz".index(axis)
    assert set(threads) == {threading.get_ident()} and {p.axis for p in calls} == {axis}
    # Iterations in order; the last report is the end's: the residual
    # measured again after the last iteration, as the Result holds it.
    iterations = [p.sweep for p in calls]
    assert iterations == sorted(iterations) and iterations[-1] == result.sweeps[i]
    assert calls[-1].dmax == result.dmax[i] < 1e-10 and result.converged[i]
    assert all(p.tolerance == 1e-10 and p.max_sweeps == 500 for p in calls)
    assert all(np.isfinite(p.dmax) and p.dmax > 0 for p in calls)
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    info = [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]
    assert debug and all(m.startswith(f"converged solve along {axis}: iteration ") for m in debug)
    assert info == [f"converged solve along {axis}: {result.sweeps[i]} iterations, relative "
                    f"residual {result.dmax[i]:.4e}, reached 1e-10"]


def test_a_progress_callable_that_raises_stops_the_converged_solve():
    seen = []

    def progress(p):
        seen.append(p)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        varek.simulate(SLOW, (8, 1, 1), threads=2, solver="converged", progress=progress)
    assert len(seen) == 1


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
