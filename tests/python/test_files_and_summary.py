"""The data file and the training-image file read and written through the
run's own text records; the summary and the threshold choices on hand-made
images and against varek-threshold."""

import subprocess

import numpy as np
import pytest

import varek
from varek_testing import THRESHOLD_PROGRAM, bits, copy_example, parameters, run_program


def test_data_file_values_read_back_exactly(tmp_path):
    rng = np.random.default_rng(1)
    # Every kind of float32: tiny, subnormal, huge, negative, zero, and
    # values whose 7 digits would not tell them from their neighbours.
    raw = rng.integers(0, 2**31 - 2**23, size=2 * 3 * 4 * 5, dtype=np.uint32)
    values = raw.view(np.float32).reshape(2, 3, 4, 5).copy()
    values[0, 0, 0, :3] = [0.0, -0.0, np.float32(1.4e-45)]
    values[1] *= np.where(rng.random((3, 4, 5)) < 0.5, -1, 1).astype(np.float32)
    varek.write_data(tmp_path / "d.dat", "title, with commas", ["a", "b b"], values)
    back = varek.read_data(tmp_path / "d.dat", (3, 4, 5))
    assert np.array_equal(bits(back.values), bits(values))
    assert back.title == "title, with commas" and back.names == ["a", "b b"]
    # Without a shape: every block to the end of the file.
    flat = varek.read_data(tmp_path / "d.dat")
    assert flat.values.shape == (2, 60)
    assert np.array_equal(bits(flat.values), bits(values.reshape(2, 60)))
    # Records end in CR LF, as every file the run writes.
    assert (tmp_path / "d.dat").read_bytes().split(b"\n")[0] == b"title, with commas\r"


@pytest.mark.parametrize("order", ["zyx", "xyz"])
def test_a_model_of_no_blocks_is_a_data_file_of_names_alone(tmp_path, order):
    # An axis of no blocks: the title, the count and the names, and no value.
    shape = (0, 3, 4) if order == "zyx" else (4, 3, 0)
    varek.write_data(tmp_path / "none.dat", "none", ["k"], np.zeros((1,) + shape, np.float32),
                     order=order)
    assert (tmp_path / "none.dat").read_bytes() == b"none\r\n1\r\nk\r\n"
    assert varek.read_data(tmp_path / "none.dat", shape, order=order).values.shape == (1,) + shape


def test_data_file_reads_carry_values_over_as_the_run_does(tmp_path):
    # Free-format reads: a null value keeps the value before, r*c repeats,
    # a read goes on over records, a slash ends a read.
    text = "t\n2\nk\nphi\n1 2\n,5\n3*7\n\n9\n4 /\n8 /\n"
    (tmp_path / "c.dat").write_text(text)
    d = varek.read_data(tmp_path / "c.dat", (1, 1, 5))
    # Blocks: (1, 2); (1, 5): the null keeps 1; (7, 7); 9 and, on the next
    # record, 4 (the rest of a record is not read); 8, and the slash keeps 4.
    assert d.values.reshape(2, 5).tolist() == [[1, 1, 7, 9, 8], [2, 5, 7, 4, 4]]
    # A file that ends within a read: the program's end-of-file condition.
    (tmp_path / "short.dat").write_text("t\n2\nk\nphi\n1 2\n3\n")
    with pytest.raises(OSError) as e:
        varek.read_data(tmp_path / "short.dat")
    assert str(e.value) == "varek: severe (24): end-of-file during read, unit 1, file " + str(
        tmp_path / "short.dat")
    assert e.value.filename == str(tmp_path / "short.dat")
    with pytest.raises(OSError, match=r"severe \(24\)"):
        varek.read_data(tmp_path / "short.dat", (1, 1, 2))
    assert varek.read_data(tmp_path / "short.dat", (1, 1, 1)).values.tolist() == [[[[1]]], [[[2]]]]


def test_training_images_read_back_and_are_written_as_the_program_writes(tmp_path):
    par = copy_example("block3d", tmp_path)
    _, _, program_ti = run_program(par)
    p = parameters(par)
    image = varek.read_training_image(tmp_path / p["ti"])
    assert image.counts == p["counts"]
    nx, ny, nz = p["counts"]
    assert image.flow.shape == (nz, ny, nx) and image.flow.dtype == np.float32
    assert image.indicator.dtype == np.uint8
    # Block (ix, iy, iz) = (2, 0, 0) is the third record after the header.
    third = program_ti.split(b"\r\n")[4 + 2].split()
    assert image.indicator[0, 0, 2] == int(third[0])
    assert image.flow[0, 0, 2] == np.float32(float(third[1]))
    varek.write_training_image(tmp_path / "again.out", image.indicator, image.flow)
    assert (tmp_path / "again.out").read_bytes() == program_ti


def test_indicators_follow_the_programs_comparison():
    flow = np.array([[[0.5, 1.0, 1.0000001, np.nan, np.inf, -np.inf]]], dtype=np.float32)
    assert varek.training_image(flow, 1.0).tolist() == [[[0, 0, 1, 0, 1, 0]]]
    # The threshold is rounded to float32 first: 1.00000001 is 1.0f.
    assert varek.training_image(flow, 1.00000001).tolist() == [[[0, 0, 1, 0, 1, 0]]]


def hand_image():
    # One layer, 3 x 4 (iy, ix): a spanning row iy = 1 and a lone block.
    flow = np.array([[[1, 2, 9, 1],
                      [8, 7, 6, 5],
                      [1, 1, 1, 3]]], dtype=np.float32)
    return flow, varek.training_image(flow, 4.0)


def test_summary_of_a_hand_made_image():
    flow, indicator = hand_image()
    s = varek.summary(indicator, flow)
    assert (s.blocks, s.vein_blocks, s.nan_blocks) == (12, 5, 0)
    assert s.vein_share == pytest.approx(5 / 12)
    # Clusters: the row iy = 1 (4 blocks) and block (2, 0) joined to it
    # through its face: one cluster of 5, which spans ix = 0 to ix = 3.
    assert (s.clusters, s.largest_cluster) == (1, 5)
    assert s.spanning and s.spanning_clusters == 1 and s.largest_spanning_cluster == 5
    assert s.quantiles[0.0] == 1 and s.quantiles[1.0] == 9 and s.quantiles[0.5] == 2
    assert (s.highest_rock_flow, s.lowest_vein_flow) == (3.0, 5.0)
    assert s.indicators_follow_one_threshold
    # Blocks with flow >= 5 join the faces, those >= 6 do not.
    assert s.percolation_threshold == 5.0
    # The highest threshold still joining them lies below every value
    # written as 5 in the file: below 5, by a few units in the last place.
    threshold, veins = s.spanning_threshold
    assert veins == 5 and 4.9999 < threshold < 5.0
    assert varek.training_image(flow, threshold).sum() == 5


def test_threshold_choices_of_a_hand_made_image():
    flow, _ = hand_image()
    # 25 % of 12 blocks is 3: flows above 6 are 7, 8, 9.
    # (6, or the largest value written as 6, as the file cannot tell them apart.)
    threshold, veins = varek.threshold_for_share(flow, share=0.25)
    assert veins == 3 and 6.0 <= threshold < 6.0001
    # The share as a percentage, the old way, still reads as it did.
    with pytest.deprecated_call():
        assert varek.threshold_for_share(flow, "25") == (threshold, veins)
        assert varek.threshold_for_share(flow, 25.0) == (threshold, veins)
    assert varek.spanning_threshold(flow)[1] == 5
    for bad in (101, -1, "1e-7", 1e-7, True):
        with pytest.deprecated_call(), pytest.raises(ValueError):
            varek.threshold_for_share(flow, bad)


@pytest.mark.parametrize("choice", [["--share", "15"], ["--spanning"]])
def test_threshold_choices_are_those_of_the_threshold_program(tmp_path, choice):
    par = copy_example("channels", tmp_path)
    _, _, _ = run_program(par)
    p = parameters(par)
    ti = tmp_path / p["ti"]
    done = subprocess.run([THRESHOLD_PROGRAM, str(ti), str(tmp_path / "chosen.out")] + choice,
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    image = varek.read_training_image(ti)
    if choice[0] == "--share":
        threshold, veins = varek.threshold_for_share(image.flow, share=0.15)
    else:
        threshold, veins = varek.spanning_threshold(image.flow)
    indicator = varek.training_image(image.flow, threshold)
    assert int(indicator.sum()) == veins
    varek.write_training_image(tmp_path / "mine.out", indicator, image.flow)
    assert (tmp_path / "mine.out").read_bytes() == (tmp_path / "chosen.out").read_bytes()
