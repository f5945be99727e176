"""write_training_image in the layouts other tools read, each read back by a
reader written here from the layout's description alone (numpy.load for the
.npy and .npz, plain splitting of lines for the grid-header text file); the
same bytes as varek-export writes for the same image; and its refusals."""

import os
import subprocess

import numpy as np
import pytest

import varek
from varek_testing import bits

EXPORT_PROGRAM = os.environ.get("VAREK_EXPORT_PROGRAM", "")


def sample(shape=(3, 4, 5), seed=1):
    """Indicators and float32 flows of every kind: tiny, subnormal, huge, zero,
    and values whose 7 digits would not tell them from their neighbours."""
    rng = np.random.default_rng(seed)
    raw = rng.integers(0, 2**31 - 2**23, size=int(np.prod(shape)), dtype=np.uint32)
    flow = raw.view(np.float32).reshape(shape).copy()
    flow.flat[:3] = [0.0, np.float32(1.4e-45), np.nextafter(np.float32(0.1), np.float32(1))]
    return (flow > 1e-3).astype(np.uint8), flow


def read_grid_file(path):
    """The grid-header layout: line 1 the grid, the block sizes and the origin,
    line 2 the number of variables, their names, then one line per block."""
    data = path.read_bytes()
    assert b"\r" not in data
    lines = data.decode().split("\n")
    assert lines[-1] == ""
    head = lines[0].split()
    nx, ny, nz = (int(v) for v in head[:3])
    sizes = tuple(float(v) for v in head[3:6])
    origin = tuple(float(v) for v in head[6:9])
    nvar = int(lines[1])
    names = lines[2:2 + nvar]
    records = [line.split() for line in lines[2 + nvar:-1]]
    assert all(len(r) == nvar for r in records)
    columns = {n: [r[i] for r in records] for i, n in enumerate(names)}
    indicator = np.array([int(v) for v in columns["indicator"]], dtype=np.uint8).reshape(nz, ny, nx)
    flow = None
    if "flow" in columns:
        flow = np.array([float(v) for v in columns["flow"]], dtype=np.float32).reshape(nz, ny, nx)
    return (nx, ny, nz), sizes, origin, names, indicator, flow


def test_grid_layout_reads_back_bit_for_bit(tmp_path):
    indicator, flow = sample()
    flow.flat[5] = np.inf
    flow.flat[6] = np.nan
    origin = (-0.5, float(np.float32(0.1)) - 0.5, 2.0)
    varek.write_training_image(tmp_path / "ti.txt", indicator, flow, layout="grid",
                               with_flow=True, origin=origin, spacing=(2, 1, 3))
    counts, sizes, back_origin, names, back_indicator, back_flow = read_grid_file(tmp_path / "ti.txt")
    assert counts == (5, 4, 3) and sizes == (2.0, 1.0, 3.0) and back_origin == origin
    assert names == ["indicator", "flow"]
    assert np.array_equal(back_indicator, indicator)
    # Every flow bit for bit; a NaN is written "nan", which reads as some NaN.
    assert np.isnan(back_flow.flat[6])
    back_flow.flat[6] = flow.flat[6]
    assert np.array_equal(bits(back_flow), bits(flow))
    # Without the flow: the indicator alone, unit blocks from 0 0 0.
    varek.write_training_image(tmp_path / "ti.txt", indicator, flow, layout="grid")
    counts, sizes, back_origin, names, back_indicator, back_flow = read_grid_file(tmp_path / "ti.txt")
    assert sizes == (1.0, 1.0, 1.0) and back_origin == (0.0, 0.0, 0.0)
    assert names == ["indicator"] and back_flow is None
    assert np.array_equal(back_indicator, indicator)


def test_numpy_layouts_load_with_numpy(tmp_path):
    indicator, flow = sample()
    flow.flat[7] = -np.inf
    flow.flat[8] = np.uint32(0x7FC01234).view(np.float32)  # a NaN keeps its payload
    varek.write_training_image(tmp_path / "ti.npy", indicator, flow, layout="npy")
    a = np.load(tmp_path / "ti.npy")
    assert a.dtype == np.uint8 and a.shape == (3, 4, 5) and np.array_equal(a, indicator)
    varek.write_training_image(tmp_path / "ti.npz", indicator, flow, layout="npz")
    with np.load(tmp_path / "ti.npz") as z:
        assert sorted(z.files) == ["flow", "indicator"]
        assert z["indicator"].dtype == np.uint8 and np.array_equal(z["indicator"], indicator)
        assert z["flow"].dtype == np.float32 and z["flow"].shape == (3, 4, 5)
        assert np.array_equal(bits(z["flow"]), bits(flow))


def test_every_layout_is_the_export_tools_file(tmp_path):
    # The program's own file of the image, then each layout from it by the
    # tool and from the arrays by the module: the same bytes.
    indicator, flow = sample((2, 6, 7), seed=4)
    flow = np.abs(flow)
    varek.write_training_image(tmp_path / "ti.out", indicator, flow)
    # Its flows as the file holds them (7 or 8 digits, not always the value).
    image = varek.read_training_image(tmp_path / "ti.out")
    indicator, flow = image.indicator, image.flow
    for layout, name, options in [("grid", "a.txt", ["--flow"]), ("npy", "a.npy", []),
                                  ("npz", "a.npz", []), ("vti", "a.vti", [])]:
        done = subprocess.run([EXPORT_PROGRAM, "ti.out", name] + options, cwd=tmp_path,
                              capture_output=True, timeout=60)
        assert done.returncode == 0, done.stderr
        varek.write_training_image(tmp_path / ("m" + name), indicator, flow, layout=layout,
                                   with_flow=bool(options))
        assert (tmp_path / name).read_bytes() == (tmp_path / ("m" + name)).read_bytes(), layout


def test_refusals(tmp_path):
    indicator, flow = sample()
    with pytest.raises(ValueError, match="layout must be one of"):
        varek.write_training_image(tmp_path / "x", indicator, flow, layout="zip")
    with pytest.raises(ValueError, match="holds one array"):
        varek.write_training_image(tmp_path / "x.npy", indicator, flow, layout="npy", with_flow=True)
    with pytest.raises(ValueError, match="origin and spacing"):
        varek.write_training_image(tmp_path / "x.txt", indicator, flow, layout="grid", origin=(0, 0))
    with pytest.raises(ValueError, match="no origin or spacing"):
        varek.write_training_image(tmp_path / "x.out", indicator, flow, spacing=(1, 1, 1))
    with pytest.raises(ValueError, match="indicator has shape"):
        varek.write_training_image(tmp_path / "x.npz", indicator[:2], flow, layout="npz")
    with pytest.raises(varek.FileNotFound, match="cannot create the file"):
        varek.write_training_image(tmp_path / "none" / "x.npz", indicator, flow, layout="npz")
    (tmp_path / "folder.vti").mkdir()
    with pytest.raises(varek.FileIsAFolder):
        varek.write_training_image(tmp_path / "folder.vti", indicator, flow, layout="vti")
    with pytest.raises(varek.FileError, match="No space left on device"):
        varek.write_training_image("/dev/full", indicator, flow, layout="grid")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.vti"]
