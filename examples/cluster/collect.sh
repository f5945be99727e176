#!/bin/sh
# After the array ends: one table of every task's exit status, Slurm's record
# of the task and the picture tool's summary of its training image.
#
#   collect.sh FOLDERS.TXT [JOBID]
#
# The table goes to standard output, tab-separated, one line per task:
#
#   task  status  slurm  vein_blocks  vein_share  clusters  largest  joins  folder
#
#   status      Varek's exit status from the task's status file (0 a finished
#               run, 1 refused input, else the error number of a failed read
#               or write); "picture N" when only the picture tool failed;
#               "none" when the task left no status (never ran, or was killed)
#   slurm       with JOBID, Slurm's state and exit code of the task
#               (COMPLETED 0:0, FAILED 29:0, TIMEOUT 143:0, ...): from sacct
#               where accounting is set up, else from scontrol while Slurm
#               still holds the finished job (MinJobAge, 300 s by default);
#               "-" when neither knows it
#   vein_blocks, vein_share (%), clusters, largest (blocks of the largest
#   cluster), joins (whether a vein cluster joins the inlet and the outlet
#   face): from summary.txt; "-" for a task without a summary
#
# Then every failed task is named on standard error with its status and, with
# JOBID, the sbatch option that runs just those tasks again. Exit status: 0
# when every task finished, 1 when any failed, 2 for a wrong command line.
set -u
. "$(dirname "$0")/submit_line.sh"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: collect.sh FOLDERS.TXT [JOBID]" >&2
  exit 2
fi
list=$1
job=${2:-}
[ -f "$list" ] || { echo "collect.sh: no list $list" >&2; exit 2; }

# Slurm's state of each task, as lines "TASK STATE EXITCODE".
states=$(mktemp)
trap 'rm -f "$states"' EXIT
if [ -n "$job" ]; then
  if command -v sacct > /dev/null 2>&1 &&
     sacct -n -P -X -j "$job" --format=JobID,State,ExitCode > "$states.sacct" 2> /dev/null &&
     [ -s "$states.sacct" ]; then
    # JobID is JOB_TASK; a state may carry a note ("CANCELLED by 0").
    awk -F'|' -v job="$job" 'index($1, job "_") == 1 {
        t = substr($1, length(job) + 2); split($2, s, " ")
        if (t ~ /^[0-9]+$/) print t, s[1], $3 }' "$states.sacct" > "$states"
  elif command -v scontrol > /dev/null 2>&1; then
    scontrol -o show job "$job" 2> /dev/null | awk '{
        t = ""; s = ""; e = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^ArrayTaskId=/) t = substr($i, 13)
          else if ($i ~ /^JobState=/) s = substr($i, 10)
          else if ($i ~ /^ExitCode=/) e = substr($i, 10)
        }
        if (t ~ /^[0-9]+$/) print t, s, e }' > "$states"
  fi
  rm -f "$states.sacct"
fi

failed=""
printf 'task\tstatus\tslurm\tvein_blocks\tvein_share\tclusters\tlargest\tjoins\tfolder\n'
task=0
while IFS= read -r folder; do
  [ -n "$folder" ] || continue
  task=$((task + 1))
  status=none
  [ -f "$folder/status" ] && status=$(cat "$folder/status")
  if [ "$status" = 0 ] && [ -f "$folder/picture.status" ] &&
     [ "$(cat "$folder/picture.status")" != 0 ]; then
    status="picture $(cat "$folder/picture.status")"
  fi
  slurm=$(awk -v t="$task" '$1 == t { print $2, $3; exit }' "$states")
  [ -n "$slurm" ] || slurm=-
  summary=-
  if [ "$status" = 0 ] && [ -f "$folder/summary.txt" ]; then
    # The summary's lines 2 to 4: vein blocks and share, clusters, joining.
    summary=$(awk '
      /^  vein blocks \(indicator 1\): / { v = $5; p = $6; sub(/^\(/, "", p) }
      /^  vein clusters joined through faces: none/ { c = 0; l = 0 }
      /^  vein clusters joined through faces: [0-9]/ { c = $6; sub(/,$/, "", c); l = $10 }
      /^  a vein cluster joins the faces / { j = $NF }
      END { printf "%s\t%s\t%s\t%s\t%s", v, p, c, l, j }' "$folder/summary.txt")
  fi
  [ "$summary" = - ] && summary=$(printf -- '-\t-\t-\t-\t-')
  printf '%s\t%s\t%s\t%s\t%s\n' "$task" "$status" "$slurm" "$summary" "$folder"
  case $slurm in
    -|COMPLETED*) ok_slurm=yes ;;
    *) ok_slurm=no ;;
  esac
  if [ "$status" != 0 ] || [ "$ok_slurm" = no ] || [ ! -f "$folder/summary.txt" ]; then
    failed="$failed $task"
    why="status $status"
    [ "$status" = 0 ] && [ ! -f "$folder/summary.txt" ] && why="status 0 but no summary"
    [ "$slurm" = - ] || why="$why, Slurm $slurm"
    echo "failed: task $task ($folder): $why" >&2
  fi
done < "$list"

if [ -n "$failed" ]; then
  if [ -n "$job" ]; then
    ids=$(echo $failed | tr ' ' ',')
    echo "to run these again: $(submit_line "$ids" "$list")" >&2
  fi
  exit 1
fi
exit 0
