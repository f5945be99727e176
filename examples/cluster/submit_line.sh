# Sourced by layout.sh and collect.sh: the sbatch line they print, whole, so
# that it can be pasted from any folder. The batch script is named by its full
# path (it lies beside this file), and VAREK_BIN by the folder of the programs:
# the caller's VAREK_BIN, else the build/bin of the checkout these scripts are
# part of, else the folder of the varek found on PATH.
#
#   submit_line ARRAY FOLDERS.TXT     prints "VAREK_BIN=... sbatch --array=ARRAY .../run_array.sbatch FOLDERS.TXT"
submit_line() {
  recipes=$(cd "$(dirname "$0")" && pwd)
  bin=${VAREK_BIN:-}
  if [ -z "$bin" ]; then
    if [ -x "$recipes/../../build/bin/varek" ]; then
      bin=$(cd "$recipes/../../build/bin" && pwd)
    elif command -v varek > /dev/null 2>&1; then
      bin=$(dirname "$(command -v varek)")
    else
      bin=/path/to/varek/build/bin
    fi
  fi
  printf 'VAREK_BIN=%s sbatch --array=%s %s/run_array.sbatch %s\n' "$bin" "$1" "$recipes" "$2"
}
