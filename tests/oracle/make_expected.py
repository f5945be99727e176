#!/usr/bin/env python3
"""The expected bytes of the shipped examples, from the Python reference run.

For each example (examples/NAME/NAME.par and the data file it names) the
reference run (varek_oracle.py) works in a copy of the folder; its console
lines go to tests/expected/NAME_console.txt and its training image to
tests/expected/NAME_ti.out, byte for byte (trailing blanks, CR LF).  The
test ShippedExamples in tests/examples_test.cc compares the program's run
with them.

Use (from anywhere; about 25 s, most of it on channels):
    /usr/bin/python3 tests/oracle/make_expected.py            # write them
    /usr/bin/python3 tests/oracle/make_expected.py --check    # compare only
Names may follow to do only some examples (default: channels block3d).
"""

import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True   # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import varek_oracle as oracle  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(SOURCE, 'examples')
EXPECTED = os.path.join(SOURCE, 'tests', 'expected')
NAMES = ['channels', 'block3d']


def reference_run(name):
    """(console bytes, training-image bytes) of the reference run of one example."""
    work = tempfile.mkdtemp(prefix='varek-expected-')
    try:
        folder = os.path.join(EXAMPLES, name)
        for f in os.listdir(folder):
            shutil.copy(os.path.join(folder, f), work)
        run = oracle.Run(work)
        run.main(name + '.par', None)
        console = ''.join(r + '\n' for r in run.console).encode('latin-1')
        ti_name = run.params['ti_file'].rstrip(' ')
        if ti_name != name + '_ti.out':
            raise SystemExit('%s: the training image is %s, not %s_ti.out' % (name, ti_name, name))
        with open(os.path.join(work, ti_name), 'rb') as f:
            ti = f.read()
        if run.sweep_counts:
            print('%s: sweeps %s' % (name, run.sweep_counts))
        return console, ti
    finally:
        shutil.rmtree(work)


def main(argv):
    check = '--check' in argv
    names = [a for a in argv[1:] if a != '--check'] or NAMES
    differ = 0
    for name in names:
        console, ti = reference_run(name)
        for suffix, data in (('_console.txt', console), ('_ti.out', ti)):
            path = os.path.join(EXPECTED, name + suffix)
            if check:
                try:
                    with open(path, 'rb') as f:
                        same = f.read() == data
                except FileNotFoundError:
                    same = False
                print('%s %s' % ('same   ' if same else 'DIFFERS', path))
                differ += not same
            else:
                os.makedirs(EXPECTED, exist_ok=True)
                with open(path, 'wb') as f:
                    f.write(data)
                print('wrote %s (%d bytes)' % (path, len(data)))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
