"""The module as pip or a wheel installed it: its version is the project's,
and, when VAREK_EXPECT_INSTALLED is set (.ci/python_package.sh sets it), the
module imported is the one in this interpreter's site, not a build folder's
or the source tree's."""

import importlib.metadata
import os
import pathlib
import re
import subprocess
import sysconfig

import pytest

import varek
from varek_testing import PROGRAM, SOURCE_DIR


def project_version():
    """The version in CMakeLists.txt's project(), read here on its own."""
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"^project\(varek VERSION ([0-9.]+)", text, re.MULTILINE).group(1)


def test_the_version_is_the_projects_and_the_programs():
    assert varek.__version__ == project_version()
    if PROGRAM:
        done = subprocess.run([PROGRAM, "--version"], capture_output=True, timeout=60)
        assert done.stdout.decode() == f"varek {varek.__version__}\n"


@pytest.mark.skipif(not os.environ.get("VAREK_EXPECT_INSTALLED"),
                    reason="VAREK_EXPECT_INSTALLED is not set: the module may come from a build")
def test_the_module_is_the_installed_one():
    site = pathlib.Path(sysconfig.get_paths()["platlib"]).resolve()
    package = pathlib.Path(varek.__file__).resolve().parent
    assert package == site / "varek"
    assert pathlib.Path(varek._core.__file__).resolve().parent == package
    assert SOURCE_DIR.resolve() not in package.parents
    # The installed distribution's metadata carries the same version.
    assert importlib.metadata.version("varek") == project_version()
