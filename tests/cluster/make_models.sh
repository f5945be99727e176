#!/bin/sh
# Writes the small ensemble the cluster tests run: six 40 x 40 x 4 models that
# differ in their seed, each a log-uniform background with one winding
# high-permeability channel, as data files of two values a block (porosity,
# permeability). The list names six data files; the fourth is never written,
# so its run fails with "file not found" (status 29).
#
#   make_models.sh FOLDER
#
# writes FOLDER/data/m1.dat ... m6.dat (not m4.dat), FOLDER/datafiles.txt (the
# list, absolute names) and FOLDER/template.par (the parameter template:
# column 2, training image ti.out). The numbers come from the minimal standard
# generator (16807 * x mod 2^31 - 1), exact in awk's doubles, so every machine
# writes the same bytes.
set -eu
[ $# -eq 1 ] || { echo "usage: make_models.sh FOLDER" >&2; exit 2; }
mkdir -p "$1/data"
top=$(cd "$1" && pwd)

: > "$top/datafiles.txt"
for m in 1 2 3 4 5 6; do
  data="$top/data/m$m.dat"
  echo "$data" >> "$top/datafiles.txt"
  [ "$m" -eq 4 ] && continue
  awk -v seed="$m" 'BEGIN {
    nx = 40; ny = 40; nz = 4
    x = 1234567 * seed % 2147483647
    pi = 3.14159265358979
    phase = 2 * pi * seed / 6
    printf "model %d of the cluster ensemble, %d x %d x %d\n", seed, nx, ny, nz
    print 2; print "porosity"; print "permeability"
    for (k = 1; k <= nz; k++)
      for (j = 1; j <= ny; j++)
        for (i = 1; i <= nx; i++) {
          x = 16807 * x % 2147483647; u = x / 2147483647
          perm = exp(log(10) * (2 * u - 1))
          centre = 20.5 + 9 * sin(2 * pi * i / nx + phase) + 2 * (k - 2.5)
          if (j > centre - 2.5 && j < centre + 2.5) perm *= 50
          printf "%.4f %.6g\n", 0.05 + 0.1 * u, perm
        }
  }' > "$data"
done

cat > "$top/template.par" <<'EOF'
                  Varek Parameters - R & M
                  ***********************

START OF PARAMETERS:
model.dat                       -Input datafile with permeability values
2                               -column for permeability
ti.out                          -TI output file
40 40 4                         -size of TI : nx, ny, nz
0.5 0.5 0.5                     -xmin, ymin, zmin of permeablity model
1 1 1                           -size of permeablity model :xsize, ysize, zsize
0.00004                         -threshold - vein is flow above this threshold
EOF
