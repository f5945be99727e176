#!/usr/bin/env bash
# The job-array recipe's scripts without a workload manager: layout.sh on
# awkward lists and templates, run_array.sbatch run as Slurm would run one task
# (its environment set by hand), and collect.sh reading the folders and the
# answers of stand-ins for sacct and scontrol.
#
#   tests/cluster/recipes_test.sh PROGRAM_FOLDER WORK_FOLDER
set -uo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(cd "$1" && pwd)"
work="$2"
recipes="$repo/examples/cluster"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
check() {  # check WHAT COMMAND...: the command must succeed
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
same() {  # same WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

bash "$repo/tests/cluster/make_models.sh" models > /dev/null

# --- layout.sh
# A list with a comment, a blank line, a relative name, a missing file and no
# final newline.
printf '# the ensemble\n%s\n\nmodels/data/m2.dat\n%s' "$PWD/models/data/m1.dat" \
  "$PWD/models/data/m4.dat" > list.txt
VAREK_BIN=/opt/varek/bin sh "$recipes/layout.sh" models/template.par list.txt out > layout.out 2> layout.err
same "layout.sh's status" 0 $?
same "the folders" "$PWD/out/001-m1
$PWD/out/002-m2
$PWD/out/003-m4" "$(cat out/folders.txt)"
same "the warning for the missing file" \
  "layout.sh: warning: data file $PWD/models/data/m4.dat does not exist (task 3 will fail)" \
  "$(cat layout.err)"
same "the sbatch line" "submit with:  VAREK_BIN=/opt/varek/bin sbatch --array=1-3 $recipes/run_array.sbatch $PWD/out/folders.txt" \
  "$(sed -n 2p layout.out)"
same "the relative data file's link" "$PWD/models/data/m2.dat" "$(readlink out/002-m2/m2.dat)"
same "the missing data file's link" "$PWD/models/data/m4.dat" "$(readlink out/003-m4/m4.dat)"
# Only the first value line changes; the name stands in the first 40 columns.
same "the first value line" "m1.dat                          -data file ($PWD/models/data/m1.dat)" \
  "$(sed -n 5p out/001-m1/model.par)"
same "the other lines" "$(sed 5d models/template.par)" "$(sed 5d out/001-m1/model.par)"

# --copy: real files, and nothing for a missing one.
sh "$recipes/layout.sh" --copy models/template.par list.txt copied > /dev/null 2>&1
check "--copy copies" cmp copied/001-m1/m1.dat models/data/m1.dat
check "--copy makes no link" test ! -L copied/001-m1/m1.dat
check "--copy leaves a missing file missing" test ! -e copied/003-m4/m4.dat -a ! -L copied/003-m4/m4.dat

# Names the parameter file could not hold become model.dat: more than 40
# characters (41 here), a blank.
long=abcdefghijklmnopqrstuvwxyzabcdefghijk.dat
cp models/data/m1.dat "$long"
cp models/data/m1.dat "with blank.dat"
printf '%s\n' "$long" "with blank.dat" > odd.txt
sh "$recipes/layout.sh" models/template.par odd.txt odd > /dev/null
same "a 41-character name" "model.dat" "$(sed -n 5p odd/001-abcdefghijklmnopqrstuvwxyzabcdefghijk/model.par | cut -c1-9)"
check "its link" test -L odd/001-abcdefghijklmnopqrstuvwxyzabcdefghijk/model.dat
check "a name with a blank" test -L "odd/002-with blank/model.dat"

# A CR LF template keeps CR LF on the line that changes.
sed 's/$/\r/' models/template.par > crlf.par
printf '%s\n' "$PWD/models/data/m1.dat" > one.txt
sh "$recipes/layout.sh" crlf.par one.txt crlf > /dev/null
same "the CR LF line" "m1.dat                          -data file ($PWD/models/data/m1.dat)"$'\r' \
  "$(sed -n 5p crlf/001-m1/model.par)"
same "the CR LF lines' count" 11 "$(grep -c $'\r$' crlf/001-m1/model.par)"

# Training images that would not stay in the model's folder are refused; a
# subfolder is made.
for ti in /tmp/ti.out ../ti.out sub/../../ti.out; do
  sed "s|^ti.out      |$ti      |" models/template.par > bad.par
  sh "$recipes/layout.sh" bad.par one.txt bad > /dev/null 2> bad.err
  same "layout.sh's status for $ti" 1 $?
  same "the message for $ti" "layout.sh: bad.par: the training image $ti must be named inside the model's folder" \
    "$(cat bad.err)"
done
sed "s|^ti.out      |res/ti.out  |" models/template.par > sub.par
sh "$recipes/layout.sh" sub.par one.txt sub > /dev/null
check "the training image's subfolder" test -d sub/001-m1/res
sh "$recipes/layout.sh" models/template.par /dev/null empty > /dev/null 2> empty.err
same "an empty list's status" 1 $?

# --- run_array.sbatch, as Slurm runs task N
task() {  # task N LIST [VAR=VALUE...]: runs array task N
  local n=$1 list=$2
  shift 2
  env -u SLURM_CPUS_PER_TASK -u SLURM_CPUS_ON_NODE SLURM_ARRAY_TASK_ID="$n" VAREK_BIN="$bin" "$@" \
    bash "$recipes/run_array.sbatch" "$list"
}
task 1 out/folders.txt SLURM_CPUS_PER_TASK=3 SLURM_CPUS_ON_NODE=8 > task1.out 2>&1
same "task 1's status" 0 $?
same "task 1's threads" "task 1: $PWD/out/001-m1 on $(hostname -s) with VAREK_THREADS=3" "$(head -n 1 task1.out)"
same "task 1's status file" 0 "$(cat out/001-m1/status)"
same "task 1's picture status file" 0 "$(cat out/001-m1/picture.status)"
task 2 out/folders.txt SLURM_CPUS_ON_NODE=2 > task2.out 2>&1
same "task 2's threads (the node's CPUs)" "task 2: $PWD/out/002-m2 on $(hostname -s) with VAREK_THREADS=2" \
  "$(head -n 1 task2.out)"
task 3 out/folders.txt > task3.out 2>&1
same "task 3's status (no data file)" 29 $?
same "task 3's threads (none given)" "task 3: $PWD/out/003-m4 on $(hostname -s) with VAREK_THREADS=1" \
  "$(head -n 1 task3.out)"
same "task 3's status file" 29 "$(cat out/003-m4/status)"
check "task 3 has no summary" test ! -e out/003-m4/summary.txt
task 4 out/folders.txt > task4.out 2>&1
same "a task beyond the list" 2 $?

# The training image and summary are a plain run's.
mkdir -p plain && cp models/data/m1.dat plain/ && sed 's/^model.dat   /m1.dat      /' models/template.par > plain/p.par
(cd plain && VAREK_THREADS=1 "$bin/varek" p.par > /dev/null 2>&1 && "$bin/varek-picture" ti.out > summary.txt)
check "task 1's training image" cmp out/001-m1/ti.out plain/ti.out
check "task 1's summary" cmp out/001-m1/summary.txt plain/summary.txt
task 1 crlf/folders.txt > crlf.out 2>&1
same "the CR LF template's run" 0 $?
check "the CR LF template's training image" cmp crlf/001-m1/ti.out plain/ti.out

# --- collect.sh without a job id
sh "$recipes/collect.sh" out/folders.txt > table.tsv 2> failed.txt
same "collect.sh's status" 1 $?
# The figures of m1 and m2 as their summaries give them.
v1="$(sed -n 's/^  vein blocks (indicator 1): \([0-9]*\) (\([0-9.]*\) %)$/\1\t\2/p' out/001-m1/summary.txt)"
c1="$(sed -n 's/^  vein clusters joined through faces: \([0-9]*\), the largest of \([0-9]*\) blocks$/\1\t\2/p' out/001-m1/summary.txt)"
j1="$(sed -n 's/^  a vein cluster joins the faces ix = 1 and ix = 40: //p' out/001-m1/summary.txt)"
check "m1's summary has its figures" test -n "$v1" -a -n "$c1" -a -n "$j1"
same "the table's first lines" "task	status	slurm	vein_blocks	vein_share	clusters	largest	joins	folder
1	0	-	$v1	$c1	$j1	$PWD/out/001-m1" "$(head -n 2 table.tsv)"
same "the failed task's row" "3	29	-	-	-	-	-	-	$PWD/out/003-m4" "$(sed -n 4p table.tsv)"
same "the failures named" "failed: task 3 ($PWD/out/003-m4): status 29" "$(cat failed.txt)"
# Only the good ones: status 0, nothing on standard error.
head -n 2 out/folders.txt > good.txt
sh "$recipes/collect.sh" good.txt > /dev/null 2> good.err
same "collect.sh's status for good tasks" 0 $?
same "its standard error" "" "$(cat good.err)"

# A picture tool that fails after a finished run.
mkdir -p fakebin
ln -sf "$bin/varek" fakebin/varek
printf '#!/bin/sh\necho "varek-picture: cannot" >&2\nexit 1\n' > fakebin/varek-picture
chmod +x fakebin/varek-picture
env SLURM_ARRAY_TASK_ID=2 VAREK_BIN="$PWD/fakebin" bash "$recipes/run_array.sbatch" out/folders.txt > /dev/null 2>&1
same "a task whose picture tool failed" 1 $?
same "its status file" 0 "$(cat out/002-m2/status)"
check "it has no summary" test ! -e out/002-m2/summary.txt
sh "$recipes/collect.sh" good.txt > pic.tsv 2> pic.err
same "its row" "2	picture 1	-	-	-	-	-	-	$PWD/out/002-m2" "$(sed -n 3p pic.tsv)"
same "its failure" "failed: task 2 ($PWD/out/002-m2): status picture 1" "$(cat pic.err)"

# --- collect.sh with a job id: Slurm's records from stand-ins
mkdir -p slurmbin
cat > slurmbin/sacct << 'EOF'
#!/bin/sh
[ -n "${SACCT_ANSWER:-}" ] || { echo "sacct: error: Slurm accounting storage is disabled" >&2; exit 1; }
printf '%b' "$SACCT_ANSWER"
EOF
cat > slurmbin/scontrol << 'EOF'
#!/bin/sh
[ "$1 $2 $3 $4" = "-o show job 77" ] || exit 1
echo "JobId=78 ArrayJobId=77 ArrayTaskId=1 JobName=varek JobState=COMPLETED Reason=None ExitCode=0:0"
echo "JobId=79 ArrayJobId=77 ArrayTaskId=2 JobName=varek JobState=COMPLETED Reason=None ExitCode=0:0"
echo "JobId=77 ArrayJobId=77 ArrayTaskId=3 JobName=varek JobState=FAILED Reason=NonZeroExitCode ExitCode=29:0"
EOF
chmod +x slurmbin/sacct slurmbin/scontrol
# (task 2 has its summary back)
task 2 out/folders.txt > /dev/null 2>&1
VAREK_BIN=/opt/varek/bin PATH="$PWD/slurmbin:$PATH" sh "$recipes/collect.sh" out/folders.txt 77 > job.tsv 2> job.err
same "collect.sh's status with scontrol" 1 $?
same "Slurm's column from scontrol" "COMPLETED 0:0
COMPLETED 0:0
FAILED 29:0" "$(cut -f3 job.tsv | tail -n +2)"
same "the failures with Slurm's word" "failed: task 3 ($PWD/out/003-m4): status 29, Slurm FAILED 29:0
to run these again: VAREK_BIN=/opt/varek/bin sbatch --array=3 $recipes/run_array.sbatch out/folders.txt" "$(cat job.err)"
# sacct where accounting answers: the array's own records, a pending range
# left out, a state with its note cut.
SACCT_ANSWER='77_1|COMPLETED|0:0\n77_2|CANCELLED by 0|0:15\n77_3|FAILED|29:0\n77_[4-5]|PENDING|0:0\n' \
  VAREK_BIN=/opt/varek/bin PATH="$PWD/slurmbin:$PATH" sh "$recipes/collect.sh" out/folders.txt 77 > sacct.tsv 2> sacct.err
same "Slurm's column from sacct" "COMPLETED 0:0
CANCELLED 0:15
FAILED 29:0" "$(cut -f3 sacct.tsv | tail -n +2)"
same "a task Slurm cancelled is failed though its status is 0" \
  "failed: task 2 ($PWD/out/002-m2): status 0, Slurm CANCELLED 0:15" "$(sed -n 1p sacct.err)"
same "the tasks to run again" "to run these again: VAREK_BIN=/opt/varek/bin sbatch --array=2,3 $recipes/run_array.sbatch out/folders.txt" \
  "$(sed -n 3p sacct.err)"

sh "$recipes/collect.sh" > /dev/null 2>&1
same "collect.sh without a list" 2 $?

if [ "$failures" -gt 0 ]; then
  echo "$failures checks failed; the files are in $work" >&2
  exit 1
fi
echo "all checks passed"
