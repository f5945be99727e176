"""The build step of `pip install .` and of a wheel: the module's compiled part
varek/_core is built by the project's CMake build, for the interpreter that
runs this file, straight into the folder setuptools packs or installs from.
Only the module's target is built (no programs, tests or benchmarks), in
Release, with every library of the project linked in statically, so that the
installed module needs nothing from the source or build tree.

The version is the one of CMakeLists.txt's project(), which every program's
--version prints too."""

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent

# The compile jobs when CMAKE_BUILD_PARALLEL_LEVEL does not say: one a core, up
# to this many, so that a build on a many-core login node leaves it usable.
MAX_JOBS = 8


def project_version():
    text = (HERE / "CMakeLists.txt").read_text()
    match = re.search(r"^project\(varek VERSION ([0-9]+(?:\.[0-9]+)*)", text, re.MULTILINE)
    if match is None:
        raise RuntimeError("CMakeLists.txt has no project(varek VERSION ...)")
    return match.group(1)


def build_jobs():
    level = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "").strip()
    if level:
        return level
    return str(max(1, min(os.cpu_count() or 1, MAX_JOBS)))


def pybind11_cmake_dir():
    """The CMake folder of the pybind11 this interpreter imports, or None (CMake
    then looks for one where it looks for any package)."""
    try:
        import pybind11
    except ImportError:
        return None
    folder = pybind11.get_cmake_dir()
    return folder if os.path.isdir(folder) else None


class CMakeExtension(Extension):
    """An extension whose sources CMake knows; setuptools compiles nothing itself."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("the module varek is built with CMake, which is not installed "
                               "(Debian: apt-get install cmake g++ libpng-dev python3-dev "
                               "python3-pybind11)")
        # get_ext_fullpath gives <root>/varek/_core<suffix>; the CMake build
        # writes the package varek (its compiled and its Python parts) under
        # <root>, and pybind11 names the file with the same suffix, which it
        # takes from the same interpreter's sysconfig.
        module = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        package_root = module.parent.parent
        # One CMake build folder per interpreter: what CMake found for one
        # (its headers, its pybind11, its numpy) is not reused for another.
        key = hashlib.sha256(sys.executable.encode()).hexdigest()[:12]
        build_dir = pathlib.Path(self.build_temp).resolve() / f"cmake-{key}"
        configure = [
            cmake, "-S", str(HERE), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DVAREK_BUILD_TESTS=OFF",
            "-DVAREK_BUILD_BENCH=OFF",
            "-DVAREK_BUILD_PYTHON=ON",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-DVAREK_PYTHON_PACKAGE_DIR={package_root}",
        ]
        pybind11_dir = pybind11_cmake_dir()
        if pybind11_dir is not None:
            configure.append(f"-Dpybind11_DIR={pybind11_dir}")
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build_dir), "--target", "varek_python_core",
                        "-j", build_jobs()], check=True)
        if not module.is_file():
            raise RuntimeError(f"the CMake build did not make {module}")


setup(
    version=project_version(),
    packages=["varek"],
    package_dir={"varek": "src/python/varek"},
    ext_modules=[CMakeExtension("varek._core")],
    cmdclass={"build_ext": CMakeBuild},
    # Not build/, which is the CMake build folder of the README's commands.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
