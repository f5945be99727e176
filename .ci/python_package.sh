#!/usr/bin/env bash
# The module varek as a package, as a user installs it, with no package index:
# `pip install --no-build-isolation .` from a clean clone into a fresh virtual
# environment, and a wheel built by `python3 -m build --wheel --no-isolation`
# in another clean clone, which is then removed before the wheel is installed
# into a second fresh environment from another folder. The module's tests run
# against each installed module (VAREK_EXPECT_INSTALLED), and a numpy 2 beside
# the distribution's pybind11 is refused by pip's build.
#   $1                   the folder of the programs that the tests compare with
#                        and run (default: build/bin of the repo; built here
#                        when one is missing)
#   VAREK_PYTHON         the interpreter the environments are made from
#                        (default: /usr/bin/python3, with the distribution's
#                        numpy, pybind11, pytest and build)
#   CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default: setup.py's bound)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
python="${VAREK_PYTHON:-/usr/bin/python3}"
programs="${1:-$repo/build/bin}"
# The tests run from folders of their own: the programs' folder as a full path.
if [ -d "$programs" ]; then programs="$(cd "$programs" && pwd)"; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# pip must never reach for an index; nothing of this run is kept in root's cache.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_CACHE_DIR=1

tools=(varek varek-threshold varek-check varek-picture varek-export)
for t in "${tools[@]}"; do
  if [ ! -x "$programs/$t" ]; then
    cmake -S "$repo" -B "$work/programs" -DCMAKE_BUILD_TYPE=Release -DVAREK_BUILD_TESTS=OFF \
      -DVAREK_BUILD_BENCH=OFF -DVAREK_BUILD_PYTHON=OFF >/dev/null
    cmake --build "$work/programs" -j "$(nproc)" --target "${tools[@]}" >/dev/null
    programs="$work/programs/bin"
    break
  fi
done
export VAREK_PROGRAM="$programs/varek" VAREK_THRESHOLD_PROGRAM="$programs/varek-threshold" \
       VAREK_CHECK_PROGRAM="$programs/varek-check" VAREK_EXPORT_PROGRAM="$programs/varek-export"

# The module's tests against what `venv` imports, from a folder outside every
# tree, with `source` as the tests' source tree.
run_tests() {
  local venv="$1" source="$2" name="$3"
  mkdir -p "$work/run-$name"
  (cd "$work/run-$name" &&
   VAREK_EXPECT_INSTALLED=1 VAREK_SOURCE_DIR="$source" \
     "$venv/bin/python" "$source/tests/python/run_pytest.py" installed \
     "$source/tests/python" "$work/run-$name/pytest")
}

# The compiled part as installed: no path into a build or source tree, and
# every library it needs found on the system.
check_libraries() {
  local venv="$1" so
  so="$("$venv/bin/python" -c 'import varek._core as c; print(c.__file__)')"
  echo "python_package.sh: $so needs:"
  ldd "$so"
  if ldd "$so" | grep -q "not found"; then
    echo "python_package.sh: a library of the installed module is missing" >&2; exit 1
  fi
  if readelf -d "$so" | grep -Eq "RPATH|RUNPATH"; then
    echo "python_package.sh: the installed module searches a path of its build" >&2
    readelf -d "$so" | grep -E "RPATH|RUNPATH" >&2; exit 1
  fi
}

# 1. pip install . in a clean clone.
git clone -q "$repo" "$work/source"
"$python" -m venv --system-site-packages "$work/venv-pip"
start=$SECONDS
(cd "$work/source" && "$work/venv-pip/bin/pip" install -q --no-build-isolation .)
echo "python_package.sh: pip install --no-build-isolation . took $((SECONDS - start)) s"
check_libraries "$work/venv-pip"
run_tests "$work/venv-pip" "$work/source" pip

# 2. A wheel from another clean clone, installed once that clone is gone.
git clone -q "$repo" "$work/wheel-source"
start=$SECONDS
(cd "$work/wheel-source" && "$python" -m build --wheel --no-isolation --outdir "$work/dist" . \
   >"$work/wheel-build.log" 2>&1) || { tail -n 60 "$work/wheel-build.log"; exit 1; }
echo "python_package.sh: python3 -m build --wheel --no-isolation took $((SECONDS - start)) s"
mkdir -p "$work/wheelhouse" "$work/elsewhere"
cp "$work"/dist/varek-*.whl "$work/wheelhouse/"
rm -rf "$work/wheel-source" "$work/dist"
"$python" -m venv --system-site-packages "$work/venv-wheel"
wheel="$(ls "$work"/wheelhouse/varek-*.whl)"
echo "python_package.sh: installing $(basename "$wheel")"
(cd "$work/elsewhere" && "$work/venv-wheel/bin/pip" install -q "$wheel")
check_libraries "$work/venv-wheel"
run_tests "$work/venv-wheel" "$work/source" wheel

# 3. A numpy 2 beside a pybind11 before 2.12: pip's build stops at the
# configure with the message that names both, rather than make a module that
# crashes on import. A stand-in numpy 2 first on the path makes the case here.
pybind11_version="$("$python" -c 'import pybind11; print(pybind11.__version__)')"
if "$python" -c "import sys; sys.exit(0 if tuple(map(int, '$pybind11_version'.split('.')[:2])) < (2, 12) else 1)"; then
  mkdir -p "$work/numpy2/numpy"
  echo '__version__ = "2.0.0"' >"$work/numpy2/numpy/__init__.py"
  "$python" -m venv --system-site-packages "$work/venv-numpy2"
  if (cd "$work/source" && PYTHONPATH="$work/numpy2" \
        "$work/venv-numpy2/bin/pip" install --no-build-isolation . >"$work/numpy2.log" 2>&1); then
    echo "python_package.sh: pip built the module for numpy 2 with pybind11 $pybind11_version" >&2
    exit 1
  fi
  if ! tr -s ' \n' '  ' <"$work/numpy2.log" | grep -q "numpy 2 needs pybind11 2.12 or later"; then
    tail -n 40 "$work/numpy2.log"
    echo "python_package.sh: pip's build failed without the message for numpy 2" >&2
    exit 1
  fi
  echo "python_package.sh: numpy 2 with pybind11 $pybind11_version refused, as it should be"
fi
echo "python_package.sh: both routes installed and tested"
