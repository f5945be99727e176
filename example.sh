#!/usr/bin/env bash
# Builds Varek and runs it on the shipped 100 x 100 x 1 channel model.
# The run happens in build/example-run/, so the source tree stays as it is.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/build"
# As many build jobs as processors, at most 8: the build takes the machine
# without crowding out whatever else runs on it.
jobs="$(nproc 2>/dev/null || echo 2)"
[ "$jobs" -le 8 ] || jobs=8
# CMake's own lines go to a log, shown only when the configuration fails; the
# build shows its progress, one line a step.
echo "Configuring the build in $build ..."
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
echo "Building varek, varek-picture, varek-threshold and varek-export ($jobs jobs):"
cmake --build "$build" -j "$jobs" --target varek varek-picture varek-threshold varek-export
echo
run="$build/example-run"
rm -rf "$run"
mkdir -p "$run"
cp "$here/examples/channels/channels.par" "$here/examples/channels/channels.dat" "$run/"
cd "$run"
"$build/bin/varek" channels.par
echo
"$build/bin/varek-picture" channels_ti.out
echo
echo "The training image is $run/channels_ti.out"
echo "Its pictures are $run/channels_ti_*.png (and $run/channels_ti.vti for ParaView)"
echo
# Another threshold without another run: the flows stay, the indicators change.
echo "Re-thresholding for a vein share of 10 %:"
echo "  varek-threshold channels_ti.out channels_10_ti.out --share 10"
threshold="$("$build/bin/varek-threshold" channels_ti.out channels_10_ti.out --share 10)"
echo "threshold used (line 7 of a parameter file):$threshold"
"$build/bin/varek-picture" channels_10_ti.out | sed -n '2p;4p'
echo "The re-thresholded training image is $run/channels_10_ti.out"
echo
# The image for the tools that use it: the grid-header text file of Python
# multiple-point tools (indicator and flow, placed by the parameter file) and
# numpy's .npz (arrays indicator and flow, [iz, iy, ix]).
echo "Writing the training image for other tools:"
echo "  varek-export channels_ti.out channels_ti.txt --flow --parameters channels.par"
"$build/bin/varek-export" channels_ti.out channels_ti.txt --flow --parameters channels.par
echo "  varek-export channels_ti.out channels_ti.npz"
"$build/bin/varek-export" channels_ti.out channels_ti.npz
echo "The training image for other tools is $run/channels_ti.txt and $run/channels_ti.npz"
