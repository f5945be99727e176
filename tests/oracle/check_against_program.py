#!/usr/bin/env python3
"""Whole runs of small models, program against the Python reference run.

Usage: check_against_program.py PATH_TO_VAREK

Each case is a folder of input files.  The program runs in one copy of the
folder and the reference run in another; the standard output, the exit
status and every file the run writes are compared byte for byte.  The first
difference of each failing case is shown.  Ends with "N passed, M failed" and
a nonzero status when anything differs.
"""

import math
from fractions import Fraction
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True   # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import varek_oracle as oracle  # noqa: E402


# ---------------------------------------------------------------------------
# Model builders
# ---------------------------------------------------------------------------

def parameter_file(counts, sizes=(1, 1, 1), threshold='0.000015', data='perm.dat',
                   column=1, ti='ti.out', origin='0.5 0.5 0.5', header=None):
    header = header if header is not None else [
        '                  Varek Parameters - R & M',
        '                  ***********************',
        '',
        'START OF PARAMETERS:']

    def line(value, comment):
        # the comment follows the value field, after at least one blank
        return (value.ljust(32) if len(value) < 32 else value + ' ') + comment

    lines = header + [
        line(data, '-Input datafile with permeability values'),
        line(str(column), '-column for permeability'),
        line(ti, '-TI output file'),
        line('%d %d %d' % tuple(counts), '-size of TI : nx, ny, nz'),
        line(origin, '-xmin, ymin, zmin of permeablity model'),
        line('%d %d %d' % tuple(sizes), '-size of permeablity model :xsize, ysize, zsize'),
        line(threshold, '-threshold - vein is flow above this threshold'),
    ]
    return '\n'.join(lines) + '\n'


def data_file(perms, fmt='%.6e'):
    return 'permeability model\n1\npermeability\n' + ''.join((fmt % k) + '\n' for k in perms)


def random_perms(n, seed, low=-2.0, high=2.0):
    rng = random.Random(seed)
    return [10.0 ** rng.uniform(low, high) for _ in range(n)]


def lognormal_perms(n, seed):
    """Log-normal values squeezed into a contrast of 1e4, with a few zero and
    negative entries that the solves floor at 0.001 but the block flows keep."""
    rng = random.Random(seed)
    logs = [rng.gauss(0.0, 1.0) for _ in range(n)]
    lo, hi = min(logs), max(logs)
    perms = [10.0 ** (-2.0 + 4.0 * (g - lo) / (hi - lo)) for g in logs]
    for i in rng.sample(range(n), 5):
        perms[i] = 0.0
    for i in rng.sample(range(n), 4):
        perms[i] = -rng.uniform(0.5, 5.0)
    return perms


def channel_perms(nx, ny, nz, seed):
    """A sinuous high-permeability channel along x in a low-permeability matrix."""
    rng = random.Random(seed)
    perms = []
    for iz in range(nz):
        for iy in range(ny):
            for ix in range(nx):
                centre = ny / 2.0 + 3.0 * math.sin(ix / 3.0 + iz)
                inside = abs(iy - centre) < 1.5
                perms.append((100.0 if inside else 0.05) * 10.0 ** rng.uniform(-0.3, 0.3))
    return perms


def simple_case(name, counts, perms, **kw):
    fmt = kw.pop('fmt', '%.6e')
    return name, {'a.par': parameter_file(counts, **kw), 'perm.dat': data_file(perms, fmt)}, \
        ['a.par'], None, None


def multi_record_case():
    """nvar = 3, permeability in value 2; reads spread over several records,
    with blank records between them, a null value and a repeat count, so that
    values carried over from the previous read reach the permeability."""
    lines = ['three variables, spread over records', '3', 'porosity', 'permeability', 'facies',
             '0.2 1.5 1',                     # block 1: one record
             '0.21', '2.25', '2',             # block 2: one value a record
             '', '   ',                       # blank records stand for no block
             '0.19, 0.75', '3',               # block 3: two records
             '0.3 , , 4',                     # block 4: null keeps 0.75 from block 3
             '2*4.0 5',                       # block 5: repeat count
             '0.25 8.5E-01 6 trailing text',  # block 6: text after the values is skipped
             '0.1 1.25D0 7 /',                # D exponent, slash after the values
             '0.4 0.5 8',
             '0.45 ', '3.5 9',
             '0.5 2.75 10',
             '0.55 1.75 11',
             '0.6 0.625 12',
             'surplus 1 2 3 records after the last block are never read']
    files = {'a.par': parameter_file((4, 3, 1), sizes=(2, 3, 1), column=2,
                                     threshold='2.0e-5'),
             'perm.dat': '\r\n'.join(lines) + '\r\n'}
    return 'multi-record reads, nvar 3, column 2, CR LF', files, ['a.par'], None, None


def odd_parameter_file_case():
    """Header look-alikes, names with leading blanks and comments, commas,
    a count line continued on the next line, an integer written as a real."""
    text = '\n'.join([
        ' START (a blank first: not the end of the header)',
        'start (lower case: not the end either)',
        'STA',
        'STARS and more text end the header',
        '   perm.dat   the data file, after three blanks',
        '1',
        '\tti.out',             # a tab is not a blank: the name keeps it
        '3,2',
        '2',
        '-1.5E+02, 2.5e-3 ,1234567.',
        '2.7 1 1 -sizes read as whole numbers',
        '-1.0',
    ]) + '\n'
    files = {'odd.par': text,
             'perm.dat': data_file(random_perms(12, 7), '%.8g')}
    return 'odd parameter file', files, ['odd.par'], None, None


def template_case():
    return 'missing Varek.par writes the template', {}, ['Varek.par'], None, None


# The program refuses a missing non-default parameter file and a malformed
# parameter file with exit status 1 and a message on standard error, where the
# reference run ends quietly with status 0; the console and the files are
# still compared in full.
REFUSED = 1

# A run whose block flows are not all finite writes the same training image
# as the reference run, then ends with status 3 where the reference ends with
# 0, so that a batch cannot take an image of nothing for a result.
NOT_FINITE = 3


def missing_file_case():
    return 'missing other parameter file', {}, ['nothing.par'], None, REFUSED


def question_case():
    files = {'q.par': parameter_file((3, 2, 1)), 'perm.dat': data_file(random_perms(6, 11))}
    return 'name asked on the console', files, [], 'q.par\n', None


def malformed_case():
    text = parameter_file((3, 2, 1)).replace('1 1 1'.ljust(32), 'one 1 1'.ljust(32))
    return 'malformed block-size line', {'a.par': text, 'perm.dat': data_file([1.0] * 6)}, \
        ['a.par'], None, REFUSED


def threshold_cases():
    """Thresholds set exactly at a block's flow and one step below it, from the
    reference run's own flow of a 3 x 1 x 1 uniform model."""
    perms = [1.0, 1.0, 1.0]
    tmp = tempfile.mkdtemp(prefix='varek-oracle-thr-')
    try:
        with open(os.path.join(tmp, 'a.par'), 'w') as f:
            f.write(parameter_file((3, 1, 1)))
        with open(os.path.join(tmp, 'perm.dat'), 'w') as f:
            f.write(data_file(perms))
        run = oracle.Run(tmp)
        run.main('a.par', None)
        end_flow = run.block_flow[0]
    finally:
        shutil.rmtree(tmp)
    below = oracle._f32_from_bits(oracle._f32_bits(end_flow) - 1)
    cases = []
    for label, t in (('equal to', end_flow), ('one step below', below)):
        cases.append(simple_case('threshold %s the end blocks\' flow' % label, (3, 1, 1), perms,
                                 threshold='%.9e' % t))
    return cases


def midpoint_numerals(n, seed):
    """Decimal numerals a hair above or below the midpoint of two neighbouring
    32-bit floats: read through a double first they would land on the
    midpoint and round the wrong way."""
    rng = random.Random(seed)
    out = []
    for i in range(n):
        a = oracle.f32(10.0 ** rng.uniform(-1.0, 1.0))
        b = oracle._f32_from_bits(oracle._f32_bits(a) + 1)
        mid = (Fraction(a) + Fraction(b)) / 2
        nudge = Fraction(1, 10 ** 30) * (1 if i % 2 else -1)
        value = mid + nudge
        # 40 significant digits are plenty to pin the value on its side
        digits = int(value * 10 ** 40)
        out.append('%d.%040d' % (digits // 10 ** 40, digits % 10 ** 40))
    return out


def midpoint_case():
    numerals = midpoint_numerals(12, 21)
    files = {'a.par': parameter_file((4, 3, 1)),
             'perm.dat': 'midpoints\n1\nk\n' + '\n'.join(numerals) + '\n'}
    return 'values read next to 32-bit midpoints', files, ['a.par'], None, None


def repeat_and_slash_case():
    """Repeat counts on the count and size lines; a slash leaves the rest of
    the origin as it was."""
    text = parameter_file((3, 3, 1), origin='0.25 /').replace(
        '3 3 1'.ljust(32), '2*3 1'.ljust(32)).replace('1 1 1'.ljust(32), '3*2'.ljust(32))
    files = {'a.par': text, 'perm.dat': data_file(random_perms(9, 12))}
    return 'repeat counts and a slash', files, ['a.par'], None, None


def build_cases():
    cases = [
        simple_case('2x1x1 uniform', (2, 1, 1), [1.0, 1.0]),
        simple_case('1x1x1 no solve', (1, 1, 1), [3.0]),
        # origins exactly halfway between two 7- or 8-digit layouts: the even digit wins
        simple_case('2x1x1 echo of halfway origins', (2, 1, 1), [1.0, 2.0],
                    origin='0.0712890625 1234566.5 -0.0712890625'),
        simple_case('5x4x1 random', (5, 4, 1), random_perms(20, 1)),
        simple_case('4x3x3 random, all three solves', (4, 3, 3), random_perms(36, 2)),
        simple_case('1x5x2 first solve along y', (1, 5, 2), random_perms(10, 3)),
        simple_case('1x1x4 first solve along z', (1, 1, 4), random_perms(4, 8)),
        simple_case('3x1x4 x and z solves', (3, 1, 4), random_perms(12, 4), fmt='%r'),
        simple_case('6x5x3 log-normal, zeros and negatives', (6, 5, 3), lognormal_perms(90, 5),
                    threshold='1.0e-6'),
        simple_case('4x3x2 block sizes 2 3 1', (4, 3, 2), random_perms(24, 6), sizes=(2, 3, 1)),
        simple_case('4x2x1 negative threshold, a zero block', (4, 2, 1),
                    [1.0, 0.0, 2.0, 0.5, 0.25, 4.0, 0.0, 1.0], threshold='-1.0E-9'),
        simple_case('3x2x1 column beyond nvar', (3, 2, 1), [1.0] * 6, column=5),
        simple_case('3x0x1 no blocks', (3, 0, 1), [], threshold='-1'),
        simple_case('2x3x1 x solve at the sweep limit', (2, 3, 1), random_perms(6, 1),
                    sizes=(640, 1, 1)),
        simple_case('2x3x1 y solve at the sweep limit', (2, 3, 1), random_perms(6, 25),
                    sizes=(1, 640, 1)),
        simple_case('3x2x2 y solve at the limit between two others', (3, 2, 2),
                    random_perms(12, 14), sizes=(1, 640, 1)),
        simple_case('2x1x3 z solve at the sweep limit', (2, 1, 3), random_perms(6, 1),
                    sizes=(1, 1, 300)),
        simple_case('3x2x2 z solve at the sweep limit', (3, 2, 2), random_perms(12, 2),
                    sizes=(1, 1, 300)),
        simple_case('2x3x2 z solve at the sweep limit', (2, 3, 2), random_perms(12, 8),
                    sizes=(1, 1, 640)),
        simple_case('3x3x1 high permeability: flows in fixed form', (3, 3, 1),
                    random_perms(9, 9, 4.0, 7.0), threshold='1.5'),
        simple_case('3x2x1 opposite permeabilities: an infinite flow', (3, 2, 1),
                    [1.0, 2.0, 1.5, 0.5, -2.0, 3.0])[:4] + (NOT_FINITE,),
        simple_case('1x4x1 only the y solve', (1, 4, 1), random_perms(4, 13)),
        simple_case('3x2x2 negative block sizes', (3, 2, 2), random_perms(12, 15),
                    sizes=(-1, 2, -3)),
        simple_case('20x15x2 channelled', (20, 15, 2), channel_perms(20, 15, 2, 16),
                    threshold='3.0e-5'),
        simple_case('12x10x4 log-normal, zeros and negatives', (12, 10, 4),
                    lognormal_perms(480, 17), threshold='2.0e-6', fmt='%.9g'),
        simple_case('30x20x4 channelled, nvar 1', (30, 20, 4), channel_perms(30, 20, 4, 18),
                    threshold='4.0e-5', fmt='%.7g'),
        midpoint_case(),
        repeat_and_slash_case(),
        multi_record_case(),
        odd_parameter_file_case(),
        template_case(),
        missing_file_case(),
        question_case(),
        malformed_case(),
    ]
    cases.extend(threshold_cases())
    return cases


# ---------------------------------------------------------------------------
# Running and comparing
# ---------------------------------------------------------------------------

def write_inputs(folder, files):
    for name, text in files.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(text.encode('latin-1'))


def folder_outputs(folder, inputs):
    """Every file in the folder that the run wrote (new or changed)."""
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), 'rb') as f:
            data = f.read()
        if name in inputs and inputs[name].encode('latin-1') == data:
            continue
        # The estimate the program leaves beside a training image whose
        # flows are uncertain has no counterpart in the reference run.
        if name.endswith('.convergence'):
            continue
        out[name] = data
    return out


def first_difference(label, a, b):
    """A readable report of the first differing byte of two byte strings."""
    n = min(len(a), len(b))
    pos = next((i for i in range(n) if a[i] != b[i]), n)
    line_no = a[:pos].count(b'\n') + 1
    start = a.rfind(b'\n', 0, pos) + 1

    def line_at(data):
        end = data.find(b'\n', start)
        return data[start:end if end >= 0 else len(data)]
    return ('  %s: first difference at byte %d (line %d, column %d)\n'
            '    program: %r\n    oracle:  %r\n    (lengths %d and %d)'
            % (label, pos, line_no, pos - start + 1, line_at(a), line_at(b), len(a), len(b)))


def check_case(program, case):
    name, files, args, answer, program_status = case
    base = tempfile.mkdtemp(prefix='varek-oracle-')
    try:
        prog_dir = os.path.join(base, 'program')
        orc_dir = os.path.join(base, 'oracle')
        os.mkdir(prog_dir)
        os.mkdir(orc_dir)
        write_inputs(prog_dir, files)
        write_inputs(orc_dir, files)

        t0 = time.time()
        proc = subprocess.run([program] + args, cwd=prog_dir, input=(answer or '').encode(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        t1 = time.time()
        run = oracle.Run(orc_dir)
        status = 0
        try:
            run.main(args[0] if args else None,
                     answer.rstrip('\n') if answer is not None else None)
        except oracle.Fatal:
            status = None   # fatal ends are not compared
        stdout = ''.join(r + '\n' for r in run.console).encode('latin-1')
        t2 = time.time()

        problems = []
        if proc.stdout != stdout:
            problems.append(first_difference('standard output', proc.stdout, stdout))
        if program_status is not None:
            status = program_status
        if status is not None and proc.returncode != status:
            problems.append('  exit status: program %d, expected %d; program stderr: %r'
                            % (proc.returncode, status, proc.stderr.decode('latin-1')[:300]))
        prog_files = folder_outputs(prog_dir, files)
        orc_files = folder_outputs(orc_dir, files)
        for fname in sorted(set(prog_files) | set(orc_files)):
            if fname not in prog_files:
                problems.append('  file %s: written by the oracle only' % fname)
            elif fname not in orc_files:
                problems.append('  file %s: written by the program only' % fname)
            elif prog_files[fname] != orc_files[fname]:
                problems.append(first_difference('file ' + fname, prog_files[fname],
                                                 orc_files[fname]))
        sweeps = ' sweeps %s' % run.sweep_counts if run.sweep_counts else ''
        timing = '(program %.2fs, oracle %.2fs)%s' % (t1 - t0, t2 - t1, sweeps)
        return problems, timing
    finally:
        shutil.rmtree(base)


def main(argv):
    if len(argv) != 2:
        print('usage: check_against_program.py PATH_TO_VAREK')
        return 2
    program = os.path.abspath(argv[1])
    passed = failed = 0
    for case in build_cases():
        problems, timing = check_case(program, case)
        if problems:
            failed += 1
            print('FAIL %s %s' % (case[0], timing))
            for p in problems:
                print(p)
        else:
            passed += 1
            print('ok   %s %s' % (case[0], timing))
        sys.stdout.flush()
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
