#!/bin/bash
# One realization per array task: task N runs Varek in the N-th folder of the
# list that layout.sh wrote, then the picture tool on its training image.
#
#   sbatch --array=1-COUNT [--cpus-per-task=C] run_array.sbatch FOLDERS.TXT
#
# The programs are taken from $VAREK_BIN when it is set (the folder holding
# varek and varek-picture, e.g. /path/to/varek/build/bin), else from PATH;
# sbatch passes the submitting shell's environment on, so
#   VAREK_BIN=/path/to/varek/build/bin sbatch --array=1-6 run_array.sbatch models/folders.txt
# is enough. Each run uses the CPUs Slurm gave its task (--cpus-per-task, one
# by default) as its solver threads.
#
# In the task's folder:
#   run.log          Varek's console lines and messages
#   status           Varek's exit status (0 a finished run, 1 refused input,
#                    else the error number of a failed read or write)
#   summary.txt      the picture tool's summary, after a finished run
#   picture.status   the picture tool's exit status
#   the training image and its pictures
# The task ends with Varek's exit status (or the picture tool's, when only that
# failed), so Slurm's own record of the task (FAILED, ExitCode=29:0) agrees
# with the status file; collect.sh reads both.
#
#SBATCH --job-name=varek
#SBATCH --cpus-per-task=1
#SBATCH --output=slurm-%A_%a.out
set -u

list=${1:-folders.txt}
task=${SLURM_ARRAY_TASK_ID:?run_array.sbatch runs as a task of a job array (sbatch --array=...)}
bin=${VAREK_BIN:+$VAREK_BIN/}
varek=${bin}varek
picture=${bin}varek-picture

folder=$(sed -n "${task}p" "$list")
if [ -z "$folder" ]; then
  echo "task $task: no line $task in $list" >&2
  exit 2
fi
cd "$folder" || exit 2
rm -f status picture.status summary.txt

export VAREK_THREADS=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
echo "task $task: $folder on $(hostname -s) with VAREK_THREADS=$VAREK_THREADS"

# Records an exit status so that a reader never sees half a file.
record() {
  echo "$2" > "$1.new" && mv -f "$1.new" "$1"
}
# Slurm ends a task that runs out of time (or is cancelled) with SIGTERM to
# every process of the task; Varek then removes its unfinished training image,
# and the task's status says that it was stopped.
trap 'record status 143; echo "task $task: stopped by SIGTERM" >&2; exit 143' TERM

# The TI file is the third value line of the parameter file (its first 40
# characters, cut at the first blank), as Varek reads it.
ti=$(awk '!h { if (substr($0, 1, 4) == "STAR") h = 1; next }
          ++n == 3 { sub(/\r$/, ""); s = substr($0, 1, 40); sub(/^ +/, "", s);
                     sub(/[ \t].*$/, "", s); print s; exit }' model.par)

"$varek" model.par > run.log 2>&1 < /dev/null
status=$?
record status "$status"
echo "task $task: varek exit status $status"
if [ "$status" -ne 0 ]; then
  exit "$status"
fi

"$picture" "$ti" > summary.txt 2>> run.log
picture_status=$?
record picture.status "$picture_status"
if [ "$picture_status" -ne 0 ]; then
  echo "task $task: varek-picture exit status $picture_status" >&2
  rm -f summary.txt
fi
exit "$picture_status"
