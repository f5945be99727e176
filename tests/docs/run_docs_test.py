"""Every command of the README and of docs/*.md, run as it is shown, so that
none goes stale.

    run_docs_test.py SOURCE_DIR BIN_DIR PYTHON_DIR WORK_DIR

Each fenced block carries its kind: ```sh or ```bash for commands, ```python
for the module, ```text for output and layouts (a fence without a kind is an
error, so that no command hides among the outputs), ```grdecl for a deck shown
whole, which names itself on its first line ("-- model.grdecl") and is written
into the scratch folder for the blocks that follow. The blocks of one file run
in order, each in a shell of its own, in one scratch folder of that file
(WORK_DIR/<file>), with /path/to/varek/build/bin replaced by BIN_DIR,
/path/to/varek/build/python by PYTHON_DIR and /path/to/varek by SOURCE_DIR,
BIN_DIR first on PATH, and `set -e -o pipefail`: every command must succeed.

A block may be preceded by one line that says more about it:

    <!-- docs-test: status N ... -->       the block ends with status N
    <!-- docs-test: needs TOOL ... -->     run where TOOL is on PATH ("python3
                                           MODULE": where the module imports),
                                           else only checked
    <!-- docs-test: checked ... -->        never run here (it installs, builds,
                                           or needs other machines): checked

A block that is only checked must name files that exist (every path into the
source folder or the build), run no `-j` without a bound, install no package
the distribution does not know and, where it runs the picture tool on the
training images of a layout's folders, name the training image that line 3 of
their parameter files names. sbatch is a stand-in here that runs an array's
tasks one after another as Slurm runs each (without BIN_DIR on PATH, so the
batch script finds the programs through VAREK_BIN alone); squeue, sacct and
scontrol answer as without a controller. A real Slurm runs the recipe in
tests/cluster/slurm_array_test.sh.

Wherever the text says that a program prints `varek-picture 2.0.0` (its
version), the program's --version must say the same.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

SOURCE, BIN, PYTHON_DIR, WORK = (pathlib.Path(a).resolve() for a in sys.argv[1:5])
PLACEHOLDER = "/path/to/varek"
failures = []


def fail(where, message):
    failures.append(f"{where}: {message}")
    print(f"FAILED: {where}: {message}", flush=True)


def blocks(path):
    """(first line number, kind, note, text) of each fenced block of a file."""
    found, current, note = [], None, ""
    lines = path.read_text().split("\n")
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if stripped.startswith("```"):
            if current is None:
                kind = stripped[3:].strip()
                previous = next((l.strip() for l in reversed(lines[:number - 1]) if l.strip()), "")
                match = re.fullmatch(r"<!-- docs-test: (.*) -->", previous)
                note = match.group(1) if match else ""
                indent = len(line) - len(line.lstrip())
                current = (number, kind, note, indent, [])
            else:
                number0, kind, note, indent, text = current
                found.append((number0, kind, note, "\n".join(text) + "\n"))
                current = None
        elif current is not None:
            current[4].append(line[current[3]:])
    if current is not None:
        fail(f"{path.name}:{current[0]}", "a fence that is never closed")
    return found


def substituted(text):
    return (text.replace(PLACEHOLDER + "/build/bin", str(BIN))
                .replace(PLACEHOLDER + "/build/python", str(PYTHON_DIR))
                .replace(PLACEHOLDER, str(SOURCE)))


# --- the stand-ins for a workload manager
STANDINS = WORK / "standins"
SBATCH = r"""#!/bin/sh
# sbatch here: the array's tasks run at once, one after another, each as
# Slurm runs a task (its id, its CPUs, the submitting shell's environment
# without the build's programs on PATH).
array=1; cpus=1; parsable=no
while [ $# -gt 0 ]; do
  case $1 in
    --array=*) array=${1#--array=} ;;
    --cpus-per-task=*) cpus=${1#--cpus-per-task=} ;;
    --parsable) parsable=yes ;;
    --*) ;;
    *) break ;;
  esac
  shift
done
script=$1; shift
[ -f "$script" ] || { echo "sbatch: error: Unable to open file $script" >&2; exit 1; }
case $array in *-*) first=${array%-*}; last=${array#*-} ;; *) first=$array; last=$array ;; esac
for t in $(seq "$first" "$last"); do
  PATH="$DOCS_TEST_PLAIN_PATH" SLURM_ARRAY_TASK_ID=$t SLURM_CPUS_PER_TASK=$cpus \
    bash "$script" "$@" > "slurm-4242_$t.out" 2>&1
done
if [ "$parsable" = yes ]; then echo 4242; else echo "Submitted batch job 4242"; fi
"""
NO_CONTROLLER = "#!/bin/sh\necho \"$(basename \"$0\"): error: no controller here\" >&2\nexit 1\n"


def make_standins():
    STANDINS.mkdir(parents=True, exist_ok=True)
    for name, text in (("sbatch", SBATCH), ("squeue", NO_CONTROLLER), ("sacct", NO_CONTROLLER),
                       ("scontrol", NO_CONTROLLER)):
        (STANDINS / name).write_text(text)
        (STANDINS / name).chmod(0o755)


def environment():
    plain = os.environ.get("PATH", "/usr/bin:/bin")
    env = dict(os.environ)
    env.update(PATH=os.pathsep.join([str(STANDINS), str(BIN), plain]), DOCS_TEST_PLAIN_PATH=plain,
               PYTHONPATH=str(PYTHON_DIR), VAREK_THREADS="2")
    env.pop("VAREK_BIN", None)
    env.pop("VAREK_KERNEL", None)
    return env


def python_has(module):
    done = subprocess.run(["/usr/bin/python3", "-c", f"import {module}"], capture_output=True,
                          env=environment())
    return done.returncode == 0


# --- what a block that is not run is checked for
def check_statically(where, text, scratch):
    for word in re.findall(r"[^\s'\"()=;|&<>]+", substituted(text)):
        word = word.rstrip(":,")
        inside = [str(SOURCE), str(BIN)] + ([str(PYTHON_DIR)] if PYTHON_DIR.exists() else [])
        if any(word == p or word.startswith(p + "/") for p in inside) and not os.path.exists(word):
            fail(where, f"names {word}, which does not exist")
    for script in re.findall(r"(?:^|\s)(\./[\w.-]+\.sh)\b", text):
        path = SOURCE / script[2:]
        if not (path.is_file() and os.access(path, os.X_OK)):
            fail(where, f"{script} is not an executable script of the source folder")
    for packages in re.findall(r"apt-get install((?:[ \t]+(?:\\\n)?[ \t]*[\w.+-]+)+)", text):
        names = [p for p in packages.replace("\\\n", " ").split() if not p.startswith("-")]
        if shutil.which("apt-cache"):
            for name in names:
                if subprocess.run(["apt-cache", "show", name], capture_output=True).returncode != 0:
                    fail(where, f"apt-get installs {name}, a package the distribution does not know")
    # The picture tool after a run in each model's folder: the training image
    # it reads is the one that line 3 of the folders' parameter files names.
    if "model.par" in text:
        wanted = {training_image_of(p) for p in scratch.glob("models/*/model.par")}
        for name in re.findall(r"varek-picture\s+([^\s>|;&]+)", text):
            if wanted and {name} != wanted:
                fail(where, f"the picture tool reads {name}, but the runs write {sorted(wanted)}")


def training_image_of(par):
    """Line 3 of a parameter file's value lines, as the run reads it: the first
    40 characters, leading blanks dropped, cut at the first blank."""
    lines = par.read_text().replace("\r", "").split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("STAR")) + 1
    return lines[start + 2][:40].strip().split()[0]


def unbounded_jobs(where, text):
    for match in re.finditer(r"(?:^|\s)(-j|--jobs|--parallel)(?=\s|$)(\s+(\S+))?", text):
        bound = match.group(3) or ""
        if not re.fullmatch(r"[0-9]+|\"?\$\([^)]*\)\"?|\"?\$\{?\w+\}?\"?", bound):
            fail(where, f"{match.group(1)} without a bound")


# --- running
def run_block(where, kind, note, text, scratch):
    needs = re.match(r"needs (python3 \w+|[\w.-]+)", note)
    if note.startswith("checked") or (needs and not have(needs.group(1))):
        why = "checked" if note.startswith("checked") else f"without {needs.group(1)}: checked"
        check_statically(where, text, scratch)
        print(f"{where}: {why}", flush=True)
        return
    status = re.search(r"status (\d+)", note)
    expected = int(status.group(1)) if status else 0
    if kind == "python":
        if not python_has("varek"):
            print(f"{where}: skipped, the module is not built", flush=True)
            return
        command = ["/usr/bin/python3", "-c", substituted(text)]
    else:
        command = ["bash", "-e", "-o", "pipefail", "-c", substituted(text)]
    try:
        done = subprocess.run(command, cwd=scratch, env=environment(), capture_output=True,
                              timeout=180)
    except subprocess.TimeoutExpired:
        fail(where, "did not end within 180 s")
        return
    if done.returncode != expected:
        fail(where, f"ended with status {done.returncode}, not {expected}:\n"
                    f"{done.stdout.decode(errors='replace')[-2000:]}"
                    f"{done.stderr.decode(errors='replace')[-2000:]}")
    else:
        print(f"{where}: ran, status {expected}", flush=True)


def write_shown_file(where, text, scratch):
    """A file shown whole, whose first line names it ("-- props/PERMX.INC"):
    written into the scratch folder for the commands that follow."""
    first = text.split("\n", 1)[0]
    if not first.startswith("-- "):
        fail(where, "a file shown whole names itself on its first line (-- NAME)")
        return
    target = scratch / first[3:].strip()
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(text)
    print(f"{where}: written as {first[3:].strip()}", flush=True)


def have(tool):
    if tool.startswith("python3 "):
        return python_has(tool.split()[1])
    return shutil.which(tool) is not None


def check_versions(path):
    for program, version in re.findall(r"`(varek(?:-[a-z]+)?) (\d+\.\d+\.\d+)`", path.read_text()):
        done = subprocess.run([str(BIN / program), "--version"], capture_output=True, text=True)
        if done.stdout.strip() != f"{program} {version}":
            fail(path.name, f"says {program} prints {version}; it prints {done.stdout.strip()!r}")


def check_ensemble(scratch):
    """After docs/ensembles.md: the last recipe's table names the fourth model
    alone as failed, with the status of a missing file, and each folder's
    training image is the one a plain run of its model writes."""
    table = scratch / "table.tsv"
    if not table.is_file():
        fail("ensembles.md", "no table.tsv was collected")
        return
    rows = [l.split("\t") for l in table.read_text().splitlines()[1:]]
    statuses = [r[1] for r in rows]
    if statuses != ["0", "0", "0", "29", "0", "0"]:
        fail("ensembles.md", f"the table's statuses are {statuses}")
    plain = scratch / "plain"
    plain.mkdir()
    first = scratch / "models" / "001-m1"
    shutil.copy(first / "model.par", plain / "model.par")
    shutil.copy(first / "m1.dat", plain / "m1.dat")
    subprocess.run([str(BIN / "varek"), "model.par"], cwd=plain, capture_output=True, check=True,
                   env=environment())
    if (plain / "ti.out").read_bytes() != (first / "ti.out").read_bytes():
        fail("ensembles.md", "model 1's training image differs from a plain run's")


def main():
    if WORK.exists():
        shutil.rmtree(WORK)
    WORK.mkdir(parents=True)
    make_standins()
    files = [SOURCE / "README.md"] + sorted((SOURCE / "docs").glob("*.md"))
    for path in files:
        name = path.relative_to(SOURCE).as_posix()
        scratch = WORK / path.stem
        scratch.mkdir()
        check_versions(path)
        for number, kind, note, text in blocks(path):
            where = f"{name}:{number}"
            if kind in ("sh", "bash"):
                unbounded_jobs(where, text)
                run_block(where, kind, note, text, scratch)
            elif kind == "python":
                run_block(where, kind, note, text, scratch)
            elif kind == "grdecl":
                write_shown_file(where, text, scratch)
            elif kind != "text":
                fail(where, f"a block of kind {kind!r}: commands are sh, bash or python, the rest text")
        if path.name == "ensembles.md":
            check_ensemble(scratch)
    for script in ("example.sh", "test.sh"):
        unbounded_jobs(script, (SOURCE / script).read_text())
    if failures:
        print(f"\n{len(failures)} failed:\n" + "\n".join(failures))
        return 1
    print("every command of the README and docs/ ran as shown")
    return 0


if __name__ == "__main__":
    sys.exit(main())
