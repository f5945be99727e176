"""Runs the module's pytest tests: one file for CTest, against the package in
a build folder, or (with `installed` for the folder) any files or folders
against the module that this interpreter imports, as pip or a wheel installed
it. Exit status 77 (skipped) when the build has no module or pytest is missing.

  run_pytest.py PACKAGE_DIR|installed TEST_FILE_OR_FOLDER... BASETEMP"""

import os
import sys

package_dir, tests, basetemp = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
installed = package_dir == "installed"
if not installed and not os.path.isdir(os.path.join(package_dir, "varek")):
    print("the Python module varek was not built (it needs python3-pybind11 and python3-numpy)")
    sys.exit(77)
try:
    import pytest
except ImportError:
    print("pytest is missing (apt-get install python3-pytest)")
    sys.exit(77)
here = os.path.dirname(os.path.abspath(__file__))
paths = ([] if installed else [package_dir]) + [here]
sys.path[:0] = paths
os.environ["PYTHONPATH"] = os.pathsep.join(
    paths + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--basetemp", basetemp] + tests))
