"""Runs one file of the module's pytest tests for CTest: exit status 77
(skipped) when the module was not built or pytest is missing."""

import os
import sys

package_dir, test_file, basetemp = sys.argv[1:4]
if not os.path.isdir(os.path.join(package_dir, "varek")):
    print("the Python module varek was not built (it needs python3-pybind11 and python3-numpy)")
    sys.exit(77)
try:
    import pytest
except ImportError:
    print("pytest is missing (apt-get install python3-pytest)")
    sys.exit(77)
sys.path[:0] = [package_dir, os.path.dirname(os.path.abspath(test_file))]
os.environ["PYTHONPATH"] = os.pathsep.join(
    [package_dir, os.path.dirname(os.path.abspath(test_file))]
    + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", "--basetemp", basetemp, test_file]))
