#!/bin/sh
# Lays out one folder per model for a job array: from one parameter file used
# as a template and a list of data files, it makes
#
#   FOLDER/001-NAME/model.par   the template, its first value line naming the
#                               data file below
#   FOLDER/001-NAME/DATA        the data file (a symbolic link to it, or a copy
#                               with --copy)
#   ...
#   FOLDER/folders.txt          the folders, one a line: line N is array task N
#
# and prints the sbatch command for the array (with the batch script's full
# path and the VAREK_BIN that finds the programs, see submit_line.sh). NAME is the data file's name
# without its extension. Every run then writes the training image named on the
# template's third value line inside its own folder.
#
#   layout.sh [--copy] TEMPLATE.par LIST FOLDER
#
# LIST holds one data file a line (blank lines and lines beginning with # are
# left out); "-" reads the list from standard input. A data file that does not
# exist is laid out all the same, with a warning (and a link to where it would
# be, or with --copy no data file): its run then fails with the
# text layer's "file not found" (status 29), and the collect script names it.
# The template is expected to hold its seven values one line each (as
# Varek's blank template does); only its first value line is changed.
set -eu
. "$(dirname "$0")/submit_line.sh"

usage() {
  echo "usage: layout.sh [--copy] TEMPLATE.par LIST FOLDER" >&2
  exit 2
}

copy=no
if [ "${1:-}" = "--copy" ]; then
  copy=yes
  shift
fi
[ $# -eq 3 ] || usage
template=$1
list=$2
out=$3

[ -f "$template" ] || { echo "layout.sh: no template $template" >&2; exit 1; }
if [ "$list" != "-" ] && [ ! -f "$list" ]; then
  echo "layout.sh: no list $list" >&2
  exit 1
fi

# The name a value line holds: its first 40 characters, leading blanks dropped,
# cut at the first blank (a carriage return of a CR LF file is no part of it).
value_line() {
  awk -v want="$1" '
    !header_done { if (substr($0, 1, 4) == "STAR") header_done = 1; next }
    { n++ }
    n == want { print; found = 1; exit }
    END { if (!found) exit 1 }' "$template"
}
name_of() {
  printf '%s\n' "$1" | awk '{
    sub(/\r$/, "")
    s = substr($0, 1, 40)
    sub(/^ +/, "", s)
    sub(/[ \t].*$/, "", s)
    print s }'
}

line1=$(value_line 1) || { echo "layout.sh: $template: no value lines after the STAR line" >&2; exit 1; }
line2=$(value_line 2) || { echo "layout.sh: $template: fewer than 3 value lines" >&2; exit 1; }
line3=$(value_line 3) || { echo "layout.sh: $template: fewer than 3 value lines" >&2; exit 1; }
case $line2 in
  *[0-9]*) ;;
  *) echo "layout.sh: $template: value line 2 holds no column number (one value a line, please)" >&2
     exit 1 ;;
esac
ti=$(name_of "$line3")
case $ti in
  "") echo "layout.sh: $template: value line 3 names no training image" >&2; exit 1 ;;
  /*|..|../*|*/..|*/../*)
    echo "layout.sh: $template: the training image $ti must be named inside the model's folder" >&2
    exit 1 ;;
esac
case $line1 in
  *"$(printf '\r')") eol=$(printf '\r') ;;
  *) eol= ;;
esac

mkdir -p "$out"
out_abs=$(cd "$out" && pwd)
folders="$out_abs/folders.txt"
: > "$folders.new"

names="$out_abs/.layout-list.$$"
trap 'rm -f "$names" "$folders.new"' EXIT
# A list without a final newline still gives its last name.
{ if [ "$list" = "-" ]; then cat; else cat "$list"; fi; echo; } > "$names"
n=0
while IFS= read -r data; do
  case $data in ''|'#'*) continue ;; esac
  n=$((n + 1))
  case $data in
    /*) data_abs=$data ;;
    *) data_abs="$(pwd)/$data" ;;
  esac
  base=${data##*/}
  stem=${base%.*}
  [ -n "$stem" ] || stem=$base
  folder=$(printf '%s/%03d-%s' "$out_abs" "$n" "$stem")
  # Inside the folder the data file keeps its name, unless the parameter file
  # could not name it (more than 40 characters, a blank) or it would clash with
  # the run's own files.
  inner=$base
  if [ ${#inner} -gt 40 ] || [ "$inner" = model.par ] || [ "$inner" = "$ti" ]; then
    inner=model.dat
  fi
  case $inner in *[[:space:]]*) inner=model.dat ;; esac
  if [ -e "$folder" ] && [ ! -d "$folder" ]; then
    echo "layout.sh: $folder exists and is no folder" >&2
    exit 1
  fi
  mkdir -p "$folder"
  case $ti in */*) mkdir -p "$folder/${ti%/*}" ;; esac
  rm -f "$folder/$inner"
  if [ ! -f "$data_abs" ]; then
    echo "layout.sh: warning: data file $data does not exist (task $n will fail)" >&2
    # A link still finds the file should it be written before the task runs;
    # a copy has nothing to copy.
    [ "$copy" = yes ] || ln -s "$data_abs" "$folder/$inner"
  elif [ "$copy" = yes ]; then
    cp "$data_abs" "$folder/$inner"
  else
    ln -s "$data_abs" "$folder/$inner"
  fi
  awk -v name="$inner" -v origin="$data" -v eol="$eol" '
    !header_done { print; if (substr($0, 1, 4) == "STAR") header_done = 1; next }
    !replaced { printf "%-31s -data file (%s)%s\n", name, origin, eol; replaced = 1; next }
    { print }' "$template" > "$folder/model.par"
  # Results of an earlier layout in this folder no longer belong to it.
  rm -f "$folder/status" "$folder/picture.status" "$folder/summary.txt"
  printf '%s\n' "$folder" >> "$folders.new"
done < "$names"
mv "$folders.new" "$folders"

count=$(wc -l < "$folders" | tr -d ' ')
if [ "$count" -eq 0 ]; then
  echo "layout.sh: $list names no data file" >&2
  exit 1
fi
echo "$count folders in $out_abs; training image $ti in each"
echo "submit with:  $(submit_line "1-$count" "$folders")"
