"""The build's refusal of a pybind11 before 2.12 beside a numpy 2, whose module
would crash on import: src/python/pybind11_for_numpy.cmake run on its own, for
an interpreter that imports a stand-in numpy of a given version."""

import shutil
import subprocess
import sys

import pytest

from varek_testing import SOURCE_DIR

CHECK = SOURCE_DIR / "src" / "python" / "pybind11_for_numpy.cmake"
CMAKE = shutil.which("cmake")


def configure(tmp_path, numpy_init, pybind11_version):
    """Runs the check with a numpy package whose __init__ is numpy_init first on
    the interpreter's path: (status, what CMake said)."""
    (tmp_path / "numpy").mkdir()
    (tmp_path / "numpy" / "__init__.py").write_text(numpy_init)
    done = subprocess.run([CMAKE, f"-DPYTHON_EXECUTABLE={sys.executable}",
                           f"-Dpybind11_VERSION={pybind11_version}", "-P", str(CHECK)],
                          capture_output=True, timeout=60, env={"PYTHONPATH": str(tmp_path),
                                                                "PATH": "/usr/bin:/bin"})
    return done.returncode, done.stderr.decode()


@pytest.mark.skipif(CMAKE is None, reason="cmake is not installed")
@pytest.mark.parametrize("numpy_version, pybind11_version, refused", [
    ("2.0.0", "2.10.3", True),     # Debian 12's pybind11 under a numpy 2
    ("2.1.3", "2.11.1", True),     # the last release before numpy 2's layout
    ("2.0.0rc1", "2.10.3", True),  # a pre-release is numpy 2 already
    ("2.0.0", "2.12.0", False),    # the first pybind11 that reads numpy 2's layout
    ("2.2.1", "2.13.6", False),
    ("1.26.4", "2.10.3", False),   # the last numpy 1 with an old pybind11
    ("1.24.2", "2.10.3", False),   # Debian 12's pair
])
def test_an_old_pybind11_with_numpy_2_is_refused(tmp_path, numpy_version, pybind11_version,
                                                  refused):
    status, said = configure(tmp_path, f'__version__ = "{numpy_version}"\n', pybind11_version)
    if refused:
        assert status != 0
        flat = " ".join(said.split())
        assert f"pybind11 {pybind11_version} with numpy {numpy_version}" in flat
        assert "numpy 2 needs pybind11 2.12 or later" in flat
    else:
        assert status == 0, said
        assert said == ""


@pytest.mark.skipif(CMAKE is None, reason="cmake is not installed")
def test_an_interpreter_without_numpy_is_warned_of(tmp_path):
    status, said = configure(tmp_path, 'raise ImportError("no numpy here")\n', "2.10.3")
    assert status == 0
    assert "cannot import numpy" in " ".join(said.split())
