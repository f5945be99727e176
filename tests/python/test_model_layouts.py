"""Models written by numpy and by VTK's own writer, in each of its encodings, read
by varek.read_model and by a run as the same model written as a data file."""

import os
import re
import subprocess

import numpy as np
import pytest

import varek
from varek_testing import (PROGRAM, PYTHON, SOURCE_DIR, bits, fenced_blocks, lognormal,
                           run_program, write_model)


def model(shape, seed):
    # Values that decimal text holds only with many digits.
    return (lognormal(shape, seed) * np.float32(1.0000001)).astype(np.float32)


def console_without_name(stdout, name):
    return re.sub(r"^ " + re.escape(name) + r" *\r?$", "", stdout, count=1, flags=re.M)


@pytest.mark.parametrize("fortran", [False, True])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_numpy_files_read_as_their_data_file(tmp_path, dtype, fortran):
    k = model((3, 5, 7), 11)
    values = k.astype(dtype) * (dtype(1) + dtype(1e-12) if dtype == np.float64 else 1)
    array = np.asfortranarray(values) if fortran else values
    np.save(tmp_path / "m.npy", array)
    names, read = varek.read_model(tmp_path / "m.npy")
    assert names == ["m"]
    # Rounded once to 32 bits, as numpy rounds.
    assert bits(read[0]).tolist() == bits(values.astype(np.float32)).tolist()

    par = write_model(tmp_path, "m", values.astype(np.float32))
    out, _, ti = run_program(par)
    par.write_text(par.read_text().replace("m.dat", "m.npy"))
    out_npy, _, ti_npy = run_program(par)
    assert ti_npy == ti
    assert console_without_name(out_npy, "m.npy") == console_without_name(out, "m.dat")


def vtk_modes():
    vtk = pytest.importorskip("vtk")
    return vtk


@pytest.mark.parametrize("mode", ["default", "binary", "appended-raw", "appended-zlib-uint32",
                                  "ascii"])
def test_vtk_writers_files_read_as_their_data_file(tmp_path, mode):
    vtk = vtk_modes()
    from vtk.util import numpy_support
    k = model((4, 6, 9), 5)
    poro = np.linspace(0.1, 0.3, k.size).reshape(k.shape)  # Float64, rounded once
    image = vtk.vtkImageData()
    image.SetDimensions(k.shape[2] + 1, k.shape[1] + 1, k.shape[0] + 1)
    for name, a in [("poro", poro), ("perm", k)]:
        array = numpy_support.numpy_to_vtk(a.reshape(-1), deep=1)
        array.SetName(name)
        image.GetCellData().AddArray(array)
    writer = vtk.vtkXMLImageDataWriter()
    writer.SetFileName(str(tmp_path / "m.vti"))
    writer.SetInputData(image)
    if mode == "binary":
        writer.SetDataModeToBinary()
    elif mode == "appended-raw":
        writer.SetDataModeToAppended()
        writer.EncodeAppendedDataOff()
        writer.SetCompressorTypeToNone()
    elif mode == "appended-zlib-uint32":
        writer.SetDataModeToAppended()
        writer.EncodeAppendedDataOff()
        writer.SetHeaderTypeToUInt32()
        writer.SetCompressorTypeToZLib()
    elif mode == "ascii":
        writer.SetDataModeToAscii()
    assert writer.Write() == 1
    names, read = varek.read_model(tmp_path / "m.vti")
    assert names == ["poro", "perm"]
    assert bits(read[1]).tolist() == bits(k).tolist()
    if mode != "ascii":  # ascii holds the text of the double, read as the data file reads it
        assert bits(read[0]).tolist() == bits(poro.astype(np.float32)).tolist()

    par = write_model(tmp_path, "m", k, column=2, nvar=2)
    out, _, ti = run_program(par)
    par.write_text(par.read_text().replace("m.dat", "m.vti"))
    out_vti, err, ti_vti = run_program(par)
    assert ti_vti == ti
    assert console_without_name(out_vti, "m.vti") == console_without_name(out, "m.dat")
    assert err == "varek: data file m.vti: permeability column 2 is perm\n"


def test_a_grdecl_file_of_arrays_alone_takes_the_shape_given(tmp_path):
    (tmp_path / "p.inc").write_text("PERMX\n 2*1.5 4*0.25 /\nPORO -- after PERMX\n 6*0.2 /\n")
    names, values = varek.read_model(tmp_path / "p.inc", shape=(1, 2, 3))
    assert names == ["PERMX", "PORO"]
    assert values.shape == (2, 1, 2, 3)
    assert values[0].reshape(-1).tolist() == [1.5, 1.5, 0.25, 0.25, 0.25, 0.25]
    with pytest.raises(ValueError, match=r"p.inc: PERMX \(line 1\): no SPECGRID or DIMENS"):
        varek.read_model(tmp_path / "p.inc")


def test_a_bad_npy_is_a_value_error_naming_the_file(tmp_path):
    np.save(tmp_path / "i.npy", np.zeros((2, 3, 4), dtype=np.int32))
    with pytest.raises(ValueError, match=r"data file .*i.npy: its values are of dtype '<i4'"):
        varek.read_model(tmp_path / "i.npy")


def guide_blocks(kind):
    """The fenced blocks of docs/models.md whose info string is `kind`."""
    return fenced_blocks((SOURCE_DIR / "docs" / "models.md").read_text(), kind)


def test_the_guides_examples_run_as_printed(tmp_path):
    for deck in guide_blocks("grdecl"):
        name = deck.split("\n")[0].removeprefix("-- ")
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(deck)
    vti, npy, reading = guide_blocks("python")
    pytest.importorskip("vtk")
    for code in (vti, npy, reading):
        done = subprocess.run([PYTHON, "-c", code], cwd=tmp_path, capture_output=True, timeout=60,
                              env=os.environ)
        assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode() == "['perm'] (1, 6, 30, 40)\n"

    names, values = varek.read_model(tmp_path / "model.grdecl")
    assert names == ["PERMX"]
    expected = np.full((6, 30, 40), 150.0, dtype=np.float32)
    expected.reshape(-1)[:5] = 0.0  # ACTNUM
    assert values[0].tolist() == expected.tolist()
    for model, column, echo in [("model.grdecl", 1, "PERMX"), ("model.vti", 1, "perm"),
                                ("model.npy", 1, None)]:
        _, k = varek.read_model(tmp_path / model)
        par = write_model(tmp_path, "same", k[0])
        out, _, ti = run_program(par)
        par.write_text(par.read_text().replace("same.dat", model))
        out_model, err, ti_model = run_program(par)
        assert ti_model == ti
        assert console_without_name(out_model, model) == console_without_name(out, "same.dat")
        warning = "varek: data file model.grdecl: COORD not read: the grid is the parameter file's, " \
                  "regular, with its block sizes\n" if model == "model.grdecl" else ""
        assert err == warning + (f"varek: data file {model}: permeability column 1 is {echo}\n"
                                 if echo else "")

    refusal = guide_blocks("text")[-1].strip()
    deck = (tmp_path / "model.grdecl").read_text()
    (tmp_path / "model.grdecl").write_text(deck.replace(" 40 30 6 1 F /", " 40 30 7 1 F /"))
    par.write_text(par.read_text().replace("model.npy", "model.grdecl"))
    done = subprocess.run([PROGRAM, par.name], cwd=tmp_path, capture_output=True, timeout=60)
    assert done.returncode == 1
    assert done.stderr.decode() == refusal + "\n"
