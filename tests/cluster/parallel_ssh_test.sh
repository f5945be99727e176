#!/usr/bin/env bash
# The README's recipe for GNU parallel across hosts, run against this machine
# through ssh: an sshd of the test's own (its own host key, port and
# authorized key, in a temporary folder) reached under two host names, so that
# parallel shares the six generated models between two "hosts", sends each
# model's folder (--transferfile), runs Varek and the picture tool in a work
# folder of its own there, brings the folder back (--return) and removes the
# remote copy (--cleanup). Then:
#   - every training image brought back equals, byte for byte, the one a plain
#     local run writes;
#   - both host names ran models (parallel's --joblog);
#   - collect.sh names the model without a data file with its status 29;
#   - nothing stays behind in the remote work folders.
# The sshd it starts is stopped by its process id when it ends.
#
#   tests/cluster/parallel_ssh_test.sh [BUILD_FOLDER]     (default: build)
#
# Needs root (sshd), GNU parallel, rsync and the OpenSSH server and client; with
# CI=true it installs those that are missing. Where it cannot run, it prints
# "SKIPPED: ..." and ends with status 0. Both "hosts" are this machine, so
# this shows the recipe's transfers, remote runs and returns, not a network.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"
bin="$build/bin"
recipes="$repo/examples/cluster"
name="parallel over ssh test"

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
[ "$(id -u)" -eq 0 ] || skip "its own sshd needs root here"
export PATH="$PATH:/usr/sbin:/sbin"
missing=()
command -v parallel > /dev/null || missing+=(parallel)
command -v rsync > /dev/null || missing+=(rsync)
command -v sshd > /dev/null || missing+=(openssh-server)
command -v ssh > /dev/null && command -v ssh-keygen > /dev/null || missing+=(openssh-client)
if [ "${#missing[@]}" -gt 0 ]; then
  [ "${CI:-}" = true ] || skip "no ${missing[*]}; apt-get install ${missing[*]} to run it"
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
  fi
  installed=yes
  { timeout 150 apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null ||
    { timeout 120 apt-get update -q > /dev/null &&
      timeout 150 apt-get install -y -q --no-install-recommends "${missing[@]}" > /dev/null; }; } ||
    installed=no
  [ -z "$policy" ] || rm -f "$policy"
  [ "$installed" = yes ] || skip "${missing[*]} could not be installed"
fi

work="$(mktemp -d /tmp/varek-ssh.XXXXXX)"
sshd_pid=""
ok=no
stop_all() {
  if [ -n "$sshd_pid" ]; then
    kill -TERM "$sshd_pid" 2> /dev/null || true
    wait "$sshd_pid" 2> /dev/null || true
  fi
  if [ "$ok" = yes ]; then
    rm -rf "$work"
  else
    echo "$name: its files stay in $work" >&2
  fi
}
trap stop_all EXIT
fail() {
  echo "FAILED: $name: $*" >&2
  [ -f "$work/sshd.log" ] && { echo "--- last lines of sshd.log" >&2; tail -n 20 "$work/sshd.log" >&2; }
  exit 1
}

used_ports() {
  local f address
  for f in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$f" ] || continue
    while read -r _ address _; do
      [[ $address == *:* ]] && echo $((16#${address##*:}))
    done < <(tail -n +2 "$f")
  done
}
port=""
for _ in $(seq 100); do
  p=$((20000 + RANDOM % 30000))
  if ! grep -qx "$p" <<< "$(used_ports)"; then port=$p; break; fi
done
[ -n "$port" ] || fail "no free port found"

# The remote side's home, where an ssh session starts: parallel's work
# folders (--workdir ...) go below it, in .parallel/tmp.
remote_home="$(getent passwd "$(id -un)" | cut -d: -f6)"
before="$(ls -A "$remote_home/.parallel/tmp" 2> /dev/null || true)"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
cat > "$work/sshd_config" << EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
cat > "$work/ssh_config" << EOF
Host hosta hostb
  HostName 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $work/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
EOF
# sshd's privilege separation wants its empty folder.
[ -d /run/sshd ] || mkdir -p -m 755 /run/sshd
"$(command -v sshd)" -D -f "$work/sshd_config" -E "$work/sshd.log" &
sshd_pid=$!
up=no
for _ in $(seq 50); do
  kill -0 "$sshd_pid" 2> /dev/null || skip "sshd does not start here: $(tail -n 2 "$work/sshd.log" | tr '\n' ' ')"
  if ssh -F "$work/ssh_config" hosta true 2> /dev/null; then up=yes; break; fi
  sleep 0.2
done
[ "$up" = yes ] || skip "no ssh login to this machine's own sshd within 10 s: $(tail -n 2 "$work/sshd.log" | tr '\n' ' ')"
ssh -F "$work/ssh_config" hostb true || fail "no login as hostb"
say "sshd up on port $port, reached as hosta and hostb"

models="$work/models"
bash "$repo/tests/cluster/make_models.sh" "$models"
sh "$recipes/layout.sh" --copy "$models/template.par" "$models/datafiles.txt" "$models/array" \
  > /dev/null 2> "$work/layout.err" || fail "layout.sh: $(cat "$work/layout.err")"
for d in "$models"/array/0*/; do
  [ -z "$(find "$d" -type l)" ] || fail "layout.sh --copy left a link in $d"
done

# The local runs.
for m in 1 2 3 5 6; do
  dir="$work/local/m$m"
  mkdir -p "$dir"
  cp "$models/data/m$m.dat" "$dir/"
  sed "s/^model.dat   /m$m.dat      /" "$models/template.par" > "$dir/local.par"
  (cd "$dir" && VAREK_THREADS=1 "$bin/varek" local.par > run.log 2>&1 < /dev/null) ||
    fail "the local run of m$m failed"
done

# The recipe, as the README gives it (its hosts file and the ssh command
# are this test's, and each run notes the folder it ran in).
printf '2/hosta\n2/hostb\n' > "$work/hosts.txt"
set +e
(cd "$models/array" &&
  sed 's:.*/::' folders.txt |
  parallel --ssh "ssh -F $work/ssh_config" --sshloginfile "$work/hosts.txt" \
    --joblog "$work/runs.tsv" --workdir ... --transferfile {} --return {} --cleanup \
    "cd {} && pwd > ran_in && VAREK_THREADS=1 $bin/varek model.par > run.log 2>&1 < /dev/null; s=\$?; echo \$s > status;
     if [ \$s -eq 0 ]; then $bin/varek-picture ti.out > summary.txt; echo \$? > picture.status; fi; exit \$s" \
  > "$work/parallel.out" 2>&1)
parallel_status=$?
set -e
[ "$parallel_status" -eq 1 ] ||
  fail "parallel ended with status $parallel_status, not 1 (one failed run): $(cat "$work/parallel.out")"
echo "--- parallel's job log"
cat "$work/runs.tsv"

for host in hosta hostb; do
  awk -F'\t' -v h="$host" 'NR > 1 && $2 == h { found = 1 } END { exit !found }' "$work/runs.tsv" ||
    fail "no model ran on $host"
done
for m in 1 2 3 5 6; do
  folder="$(sed -n "${m}p" "$models/array/folders.txt")"
  cmp "$folder/ti.out" "$work/local/m$m/ti.out" || fail "model $m's training image differs from the local run's"
  [ -f "$folder/ti_overview.png" ] || fail "model $m's pictures were not brought back"
  case "$(cat "$folder/ran_in")" in
    "$remote_home"/.parallel/tmp/*/"$(basename "$folder")") ;;
    *) fail "model $m ran in $(cat "$folder/ran_in"), not in a work folder of parallel's" ;;
  esac
done
leftover="$(ls -A "$remote_home/.parallel/tmp" 2> /dev/null | grep -vxF -e sshlogin -e "$before" || true)"
[ -z "$leftover" ] || fail "--cleanup left work folders behind: $leftover"

set +e
sh "$recipes/collect.sh" "$models/array/folders.txt" > "$work/table.tsv" 2> "$work/failed.txt"
collect_status=$?
set -e
echo "--- collect.sh's table"
cat "$work/table.tsv" "$work/failed.txt"
[ "$collect_status" -eq 1 ] || fail "collect.sh ended with status $collect_status, not 1"
[ "$(grep -c '^failed: ' "$work/failed.txt")" -eq 1 ] &&
  grep -q "^failed: task 4 (.*/004-m4): status 29\$" "$work/failed.txt" ||
  fail "collect.sh did not name model 4 alone, with status 29"

ok=yes
say "passed: 5 training images brought back from hosta and hostb equal to local runs, model 4 named with status 29"
