"""The picture tool's .vti files as VTK's own reader sees them.

Generates a small model (a parameter file and a data file of three columns),
runs varek on it, then varek-picture with --parameters in each encoding
(text, raw binary, zlib), and reads each .vti file with vtkXMLImageDataReader.
Every cell value, the origin and the spacing are compared with what this
script expects from its own reading of the inputs: the training-image file
and the data file parsed here, and the geometry worked out from the parameter
file's values (the first block's centre minus half a block is the corner).

Usage: check_vti.py VAREK VAREK_PICTURE WORK_FOLDER
Exit status 0 when everything matches, 1 when something differs, 77 when
the vtk module cannot be imported (the test is then skipped).
"""
import math
import os
import shutil
import struct
import subprocess
import sys

SKIP = 77


def f32(x):
    """The 32-bit float nearest x, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


NX, NY, NZ = 30, 25, 12          # 9000 blocks: arrays span several zlib blocks
XMIN, YMIN, ZMIN = "0.1", "-7.25", "1000"
XSIZE, YSIZE, ZSIZE = 2, 3, 5


def permeability(ix, iy, iz):
    """Column 2 of the data file, as text: some zero, some below the solves' floor."""
    if (ix + 2 * iy + 3 * iz) % 17 == 0:
        return "0"
    if (ix * iy + iz) % 23 == 0:
        return "0.0004"
    return "%de-%d" % (1 + (ix * 7 + iy * 3 + iz) % 9, (ix + iy + iz) % 4)


def write_model(folder):
    with open(os.path.join(folder, "model.par"), "w") as f:
        f.write("check of the .vti file\nSTART OF PARAMETERS:\n")
        f.write("model.dat\n2\nmodel_ti.out\n")
        f.write("%d %d %d\n%s %s %s\n%d %d %d\n0.000001\n"
                % (NX, NY, NZ, XMIN, YMIN, ZMIN, XSIZE, YSIZE, ZSIZE))
    with open(os.path.join(folder, "model.dat"), "w") as f:
        f.write("generated model\n3\nporosity\npermeability\nfacies\n")
        for iz in range(1, NZ + 1):
            for iy in range(1, NY + 1):
                for ix in range(1, NX + 1):
                    f.write("0.25 %s %d\n" % (permeability(ix, iy, iz), ix % 3))


def read_data_column(path, column):
    """Value `column` (1-based) of each block's record, rounded to 32 bits."""
    with open(path) as f:
        lines = f.read().splitlines()
    nvar = int(lines[1].split()[0])
    values = []
    for line in lines[2 + nvar:]:
        if line.strip():
            values.append(f32(float(line.split()[column - 1])))
    return values


def read_training_image(path):
    with open(path, newline="") as f:
        records = f.read().split("\r\n")
    counts = [int(v) for v in records[1].split()]
    indicators, flows = [], []
    for r in records[4:]:
        if not r:
            continue
        ind, flow = r.split()
        indicators.append(int(ind))
        flows.append(f32(float(flow)))
    return counts[1:], indicators, flows


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def check(vti, counts, expected, origin, spacing, vtk):
    reader = vtk.vtkXMLImageDataReader()
    reader.SetFileName(vti)
    reader.Update()
    image = reader.GetOutput()
    faults = []
    if tuple(image.GetDimensions()) != tuple(c + 1 for c in counts):
        faults.append("dimensions %s" % (image.GetDimensions(),))
    if tuple(image.GetOrigin()) != origin:
        faults.append("origin %s, expected %s" % (image.GetOrigin(), origin))
    if tuple(image.GetSpacing()) != spacing:
        faults.append("spacing %s, expected %s" % (image.GetSpacing(), spacing))
    cells = image.GetCellData()
    for name, values in expected.items():
        array = cells.GetArray(name)
        if array is None:
            faults.append("no array %s" % name)
            continue
        if array.GetNumberOfTuples() != len(values):
            faults.append("%s holds %d values, expected %d"
                          % (name, array.GetNumberOfTuples(), len(values)))
            continue
        wrong = [i for i, v in enumerate(values) if not same(array.GetValue(i), v)]
        if wrong:
            i = wrong[0]
            faults.append("%s differs at %d blocks, first at %d: %r, expected %r"
                          % (name, len(wrong), i, array.GetValue(i), values[i]))
    return faults


def main():
    try:
        import vtk
    except ImportError:
        print("vtk cannot be imported (the distribution's python3-vtk9 provides it): skipped")
        return SKIP
    varek, picture, folder = sys.argv[1:4]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    write_model(folder)
    run = subprocess.run([varek, "model.par"], cwd=folder, capture_output=True, text=True)
    if run.returncode != 0:
        print("varek failed:", run.stderr)
        return 1

    counts, indicators, flows = read_training_image(os.path.join(folder, "model_ti.out"))
    expected = {
        "indicator": indicators,
        "flow": flows,
        "permeability": read_data_column(os.path.join(folder, "model.dat"), 2),
    }
    # The 32-bit minimum (the centre of the first block), widened, less half a block.
    origin = (f32(float(XMIN)) - XSIZE / 2, f32(float(YMIN)) - YSIZE / 2,
              f32(float(ZMIN)) - ZSIZE / 2)
    spacing = (float(XSIZE), float(YSIZE), float(ZSIZE))
    if counts != [NX, NY, NZ] or len(flows) != NX * NY * NZ:
        print("the training image holds %s, %d blocks" % (counts, len(flows)))
        return 1
    if not any(indicators) or all(indicators):
        print("the model gives no mix of vein and rock blocks")
        return 1

    faults = []
    for option, prefix in (("--vti-ascii", "ascii"), (None, "binary"), ("--vti-zlib", "zlib")):
        args = [picture, "model_ti.out", prefix, "--parameters", "model.par"]
        if option:
            args.append(option)
        made = subprocess.run(args, cwd=folder, capture_output=True, text=True)
        if made.returncode != 0:
            faults.append("%s: varek-picture failed: %s" % (prefix, made.stderr.strip()))
            continue
        for f in check(os.path.join(folder, prefix + ".vti"), counts, expected, origin,
                       spacing, vtk):
            faults.append("%s: %s" % (prefix, f))
        # Without the parameter file: unit cubes from 0, no permeability.
    plain = subprocess.run([picture, "model_ti.out", "plain"], cwd=folder,
                           capture_output=True, text=True)
    if plain.returncode != 0:
        faults.append("plain: varek-picture failed: %s" % plain.stderr.strip())
    else:
        two = {"indicator": indicators, "flow": flows}
        for f in check(os.path.join(folder, "plain.vti"), counts, two, (0.0, 0.0, 0.0),
                       (1.0, 1.0, 1.0), vtk):
            faults.append("plain: %s" % f)
    for f in faults:
        print(f)
    if not faults:
        print("%d blocks: ascii, binary and zlib .vti files match the inputs" % len(flows))
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
