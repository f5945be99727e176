#!/usr/bin/env bash
# The job-array recipe of examples/cluster/ on a real Slurm: a one-node cluster
# started here from a configuration generated into a temporary folder (its own
# munged on its own socket and key, slurmctld and slurmd in the foreground,
# free ports), the array submitted over six generated models of which one has
# no data file, then:
#   - every training image equals, byte for byte, the one a plain local run of
#     the same parameter and data files writes, and so does its summary;
#   - Slurm ran each task with the CPUs asked for as its VAREK_THREADS;
#   - the collect script's table names the failed task with status 29 and
#     Slurm's FAILED 29:0, every other task with 0 and COMPLETED 0:0, and the
#     script ends with status 1.
# Every daemon it starts is stopped by its process id when it ends.
#
#   tests/cluster/slurm_array_test.sh [BUILD_FOLDER]     (default: build)
#
# Needs root (the daemons run as root) and the distribution's slurmctld,
# slurmd and munge; with CI=true it installs them where they are missing.
# Where the daemons cannot run it prints "SKIPPED: ..." and ends with status 0.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
bin="$build/bin"
recipes="$repo/examples/cluster"
name="slurm array test"

skip() {
  echo "SKIPPED: $name: $*"
  ok=yes  # nothing of a skipped run is worth keeping
  exit 0
}
say() { echo "$name: $*"; }

[ -x "$bin/varek" ] && [ -x "$bin/varek-picture" ] || {
  echo "FAILED: $name: no $bin/varek or varek-picture (build first)" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "the Slurm daemons need root here (run it as root, as CI does)"

missing=()
for c in munged mungekey munge unmunge slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  command -v "$c" > /dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin" command -v "$c" > /dev/null 2>&1 ||
    missing+=("$c")
done
if [ "${#missing[@]}" -gt 0 ]; then
  [ "${CI:-}" = true ] || skip "no ${missing[*]}; apt-get install slurmctld slurmd munge to run it"
  say "installing slurmctld slurmd munge"
  export DEBIAN_FRONTEND=noninteractive
  # The packages' own services stay stopped: this test starts its daemons
  # itself, and a machine without an init system cannot start them anyway.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
  fi
  installed=yes
  { timeout 150 apt-get install -y -q --no-install-recommends slurmctld slurmd munge > /dev/null ||
    { timeout 120 apt-get update -q > /dev/null &&
      timeout 150 apt-get install -y -q --no-install-recommends slurmctld slurmd munge > /dev/null; }; } ||
    installed=no
  [ -z "$policy" ] || rm -f "$policy"
  [ "$installed" = yes ] || skip "slurmctld slurmd munge could not be installed"
fi
export PATH="$PATH:/usr/sbin:/sbin"

# A short path: the munge socket's name must fit in a socket address.
work="$(mktemp -d /tmp/varek-slurm.XXXXXX)"
pids=()
job=""
ok=no
stop_all() {
  if [ -n "$job" ]; then scancel "$job" > /dev/null 2>&1 || true; fi
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill -TERM "$p" 2> /dev/null || continue
    for _ in $(seq 50); do kill -0 "$p" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2> /dev/null || true
    wait "$p" 2> /dev/null || true
  done
  if [ "$ok" = yes ]; then
    rm -rf "$work"
  else
    echo "$name: the cluster's files stay in $work" >&2
  fi
}
trap stop_all EXIT

fail() {
  echo "FAILED: $name: $*" >&2
  for log in "$work"/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- last lines of $log" >&2
    tail -n 20 "$log" >&2
  done
  exit 1
}

# A TCP port no one listens on, from the kernel's table of sockets.
used_ports() {
  local f address
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r _ address _; do
      [[ $address == *:* ]] && echo $((16#${address##*:}))
    done < <(tail -n +2 "$f")
  done
}
free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 30000))
    if ! grep -qx "$p" <<< "$(used_ports) ${taken:-}"; then
      taken="${taken:-} $p"
      echo "$p"
      return
    fi
  done
  fail "no free port found"
}

host="$(hostname -s)"
cpus="$(nproc)"
per_task=1
[ "$cpus" -ge 2 ] && per_task=2
mkdir -p "$work"/{munge,key,state,spool,log}
# munged wants its socket's folders open to every user and its key private.
chmod 755 "$work" "$work/munge"
chmod 700 "$work/key"

# munge: a key of its own, a daemon on its own socket.
mungekey --create --keyfile="$work/key/munge.key" > /dev/null 2>&1 ||
  { dd if=/dev/urandom of="$work/key/munge.key" bs=1024 count=1 status=none &&
    chmod 400 "$work/key/munge.key"; }
socket="$work/munge/munge.socket"
munged -F --socket="$socket" --key-file="$work/key/munge.key" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/key/munged.seed" > /dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { sleep 0.5; kill -0 "${pids[0]}" 2> /dev/null ||
  skip "munged does not start here ($(tail -n 1 "$work/log/munged.log" 2> /dev/null))"; }
munge --socket="$socket" -n < /dev/null | unmunge --socket="$socket" > /dev/null 2>&1 ||
  skip "munged does not answer on its socket"

ctld_port="$(free_port)"
slurmd_port="$(free_port)"
export SLURM_CONF="$work/slurm.conf"
: > "$work/plugstack.conf"
cat > "$SLURM_CONF" << EOF
ClusterName=varektest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
KillWait=5
MinJobAge=600
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=varek Nodes=$host Default=YES MaxTime=10 State=UP
EOF

slurmctld -D -c -f "$SLURM_CONF" > "$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" > "$work/log/slurmd.out" 2>&1 &
pids+=($!)

# The node is up when slurmctld answers and counts it idle.
up=no
for _ in $(seq 300); do
  for p in "${pids[@]}"; do
    kill -0 "$p" 2> /dev/null ||
      skip "a Slurm daemon does not run here: $(tail -q -n 2 "$work"/log/slurm*.out "$work"/log/slurm*.log 2> /dev/null | tr '\n' ' ')"
  done
  if [ "$(sinfo -h -n "$host" -o %t 2> /dev/null)" = idle ]; then up=yes; break; fi
  sleep 0.1
done
[ "$up" = yes ] || skip "the one-node cluster did not come up within 30 s ($(sinfo -h -o '%n %t' 2>&1 | head -n 1))"
say "one-node cluster up: node $host, $cpus CPUs, ports $ctld_port and $slurmd_port"

# The ensemble, laid out by the recipe.
models="$work/models"
bash "$repo/tests/cluster/make_models.sh" "$models"
sh "$recipes/layout.sh" "$models/template.par" "$models/datafiles.txt" "$models/array" \
  > "$work/layout.out" 2> "$work/layout.err" || fail "layout.sh: $(cat "$work/layout.err")"
list="$models/array/folders.txt"
[ "$(wc -l < "$list")" -eq 6 ] || fail "layout.sh laid out $(wc -l < "$list") folders, not 6"
grep -q 'm4.dat does not exist' "$work/layout.err" || fail "layout.sh gave no warning for m4.dat"

# The local runs, with files made here rather than by the recipe.
for m in 1 2 3 4 5 6; do
  dir="$work/local/m$m"
  mkdir -p "$dir"
  [ -f "$models/data/m$m.dat" ] && cp "$models/data/m$m.dat" "$dir/"
  sed "s/^model.dat   /m$m.dat      /" "$models/template.par" > "$dir/local.par"
  set +e
  (cd "$dir" && VAREK_THREADS=1 "$bin/varek" local.par > run.log 2>&1 < /dev/null)
  echo $? > "$dir/status"
  set -e
  if [ -f "$dir/ti.out" ]; then
    (cd "$dir" && "$bin/varek-picture" ti.out > summary.txt 2> picture.err) ||
      fail "varek-picture failed on the local run of m$m"
  fi
done
[ "$(cat "$work/local/m4/status")" = 29 ] || fail "the local run without a data file ended with $(cat "$work/local/m4/status"), not 29"

job="$(cd "$work" && VAREK_BIN="$bin" sbatch --parsable --array=1-6 --cpus-per-task="$per_task" \
  --output="$work/slurm-%A_%a.out" "$recipes/run_array.sbatch" "$list")" || fail "sbatch refused the array"
job="${job%%;*}"
say "submitted array job $job (6 tasks, $per_task CPUs each)"

deadline=$((SECONDS + 90))
while :; do
  queued="$(squeue -h -j "$job" -o %i 2> /dev/null || true)"
  [ -z "$queued" ] && break
  [ "$SECONDS" -lt "$deadline" ] || fail "the array did not end within 90 s: $(squeue -h -j "$job" -o '%i %t %R' | tr '\n' ' ')"
  sleep 0.5
done
say "array job $job ended after $((SECONDS - deadline + 90)) s"

set +e
sh "$recipes/collect.sh" "$list" "$job" > "$work/table.tsv" 2> "$work/failed.txt"
collect_status=$?
set -e
echo "--- collect.sh's table"
cat "$work/table.tsv"
echo "--- and its standard error"
cat "$work/failed.txt"
[ "$collect_status" -eq 1 ] || fail "collect.sh ended with status $collect_status, not 1"

for m in 1 2 3 4 5 6; do
  folder="$(sed -n "${m}p" "$list")"
  row="$(awk -F'\t' -v t="$m" '$1 == t' "$work/table.tsv")"
  [ -n "$row" ] || fail "the table has no row for task $m"
  IFS=$'\t' read -r t status slurm veins share clusters largest joins where <<< "$row"
  [ "$where" = "$folder" ] || fail "task $m's row names $where, not $folder"
  grep -q "^task $m: $folder on $host with VAREK_THREADS=$per_task\$" "$work/slurm-${job}_$m.out" ||
    fail "task $m did not run with VAREK_THREADS=$per_task: $(cat "$work/slurm-${job}_$m.out")"
  if [ "$m" -eq 4 ]; then
    [ "$status" = 29 ] && [ "$slurm" = "FAILED 29:0" ] ||
      fail "task 4 (no data file) shows status '$status', Slurm '$slurm', not 29 and FAILED 29:0"
    [ "$veins$share$clusters$largest$joins" = "-----" ] || fail "task 4 has summary values: $row"
    [ ! -e "$folder/ti.out" ] || fail "task 4 left a training image"
    grep -q "^varek: severe (29): file not found, unit 1, file m4.dat\$" "$folder/run.log" ||
      fail "task 4's run.log lacks the file-not-found message"
    continue
  fi
  [ "$status" = 0 ] && [ "$slurm" = "COMPLETED 0:0" ] ||
    fail "task $m shows status '$status', Slurm '$slurm', not 0 and COMPLETED 0:0"
  cmp "$folder/ti.out" "$work/local/m$m/ti.out" ||
    fail "task $m's training image differs from the local run's"
  cmp "$folder/summary.txt" "$work/local/m$m/summary.txt" ||
    fail "task $m's summary differs from the local run's"
  # The table's figures are the summary's own lines.
  grep -qx "  vein blocks (indicator 1): $veins ($share %)" "$folder/summary.txt" ||
    fail "task $m's vein figures $veins, $share are not its summary's"
  grep -qx "  a vein cluster joins the faces ix = 1 and ix = 40: $joins" "$folder/summary.txt" ||
    fail "task $m's joins column $joins is not its summary's"
done
[ "$(grep -c '^failed: ' "$work/failed.txt")" -eq 1 ] || fail "collect.sh named other tasks than task 4 as failed"
grep -qx "failed: task 4 ($(sed -n 4p "$list")): status 29, Slurm FAILED 29:0" "$work/failed.txt" ||
  fail "collect.sh did not name task 4 with its status"
grep -q "^to run these again: VAREK_BIN=[^ ]* sbatch --array=4 [^ ]*/run_array.sbatch " "$work/failed.txt" ||
  fail "collect.sh did not give the tasks to run again"

ok=yes
say "passed: 5 training images equal to local runs byte for byte, task 4 named with status 29 (FAILED 29:0)"
