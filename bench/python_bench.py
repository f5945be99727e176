"""varek.simulate against the program on the 200 x 200 x 12 log-normal model:
wall time and peak memory (resident set) of each, each in a process of its
own, several times over, with the same threads.

  /usr/bin/python3 bench/python_bench.py BUILD_DIR [--threads N] [--repeat R]

BUILD_DIR is the build folder (it holds bin/varek,
bench/varek-make-model and python/varek). The program's times come from its
VAREK_TIMES line, so that its solve and block flows can be set beside the
module's call, which does no reading or writing of files.
"""

import argparse
import os
import pathlib
import re
import resource
import statistics
import subprocess
import sys
import tempfile

CHILD = r"""
import resource, sys, time
import numpy as np
sys.path.insert(0, sys.argv[1])
import varek
k = np.load(sys.argv[2])
threads = int(sys.argv[3])
solve = sys.argv[4] == "solve"
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
if solve:
    result = varek.simulate(k, threads=threads)
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(seconds, before, peak)
"""


def run_measured(command, env, cwd=None):
    helper = ("import resource, subprocess, sys\n"
              "d = subprocess.run(sys.argv[1:], capture_output=True)\n"
              "sys.stdout.write(d.stdout.decode()); sys.stderr.write(d.stderr.decode())\n"
              "print('PEAK', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
              "sys.exit(d.returncode)\n")
    done = subprocess.run([sys.executable, "-c", helper] + command, capture_output=True,
                          env=env, cwd=cwd)
    if done.returncode != 0:
        raise SystemExit(done.stderr.decode())
    out = done.stdout.decode()
    peak = int(re.search(r"PEAK (\d+)", out).group(1))
    return out, done.stderr.decode(), peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    build = args.build.resolve()
    program = build / "bin/varek"
    make_model = build / "bench/varek-make-model"
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import varek

    env = dict(os.environ, VAREK_THREADS=str(args.threads), VAREK_TIMES="1")
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        subprocess.run([str(make_model), "lognormal", str(folder)], check=True,
                       capture_output=True)
        k = varek.read_data(folder / "lognormal.dat", (12, 200, 200)).values[0]
        np.save(folder / "k.npy", k)
        rows = {"program": [], "program solve": [], "module": [], "module base": []}
        peaks = {"program": [], "module": [], "module base": []}
        for _ in range(args.repeat):
            _, err, peak = run_measured([str(program), "lognormal.par"], env, cwd=folder)
            times = dict(re.findall(r"(reading data|solving|block flows|writing TI|all) "
                                    r"([0-9.]+)", err))
            rows["program"].append(float(times["all"]))
            rows["program solve"].append(float(times["solving"]) + float(times["block flows"]))
            peaks["program"].append(peak)
            for mode, name in (("solve", "module"), ("base", "module base")):
                out, _, peak = run_measured(
                    [sys.executable, "-c", CHILD, str(build / "python"), str(folder / "k.npy"),
                     str(args.threads), mode], env)
                seconds = float(out.split()[0])
                rows[name].append(seconds)
                peaks[name].append(peak)
        # The module's flows are the program's: the same training image.
        result = varek.simulate(k, threads=args.threads)
        varek.write_training_image(folder / "module_ti.out",
                                   varek.training_image(result.flow, 0.000015), result.flow)
        same = ((folder / "module_ti.out").read_bytes() ==
                (folder / "lognormal_ti.out").read_bytes())

    med = {n: statistics.median(v) for n, v in rows.items()}
    peak = {n: statistics.median(v) / 1024 for n, v in peaks.items()}
    print(f"200 x 200 x 12 log-normal model, {args.threads} threads, median of {args.repeat}")
    print(f"  program, whole run (read, solve, flows, write) {med['program']:.3f} s, "
          f"peak {peak['program']:.1f} MiB")
    print(f"  program, solve and block flows                 {med['program solve']:.3f} s")
    print(f"  varek.simulate                                 {med['module']:.3f} s, "
          f"peak {peak['module']:.1f} MiB")
    print(f"  the same process without the call              "
          f"peak {peak['module base']:.1f} MiB (interpreter, numpy, varek, the model)")
    print(f"  simulate's own peak over that                  "
          f"{peak['module'] - peak['module base']:.1f} MiB")
    print(f"  same training image as the program: {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
