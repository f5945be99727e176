# pybind11 before 2.12 reads numpy's array descriptions with the layout they
# had before numpy 2: a module built with it under numpy 2 compiles and links,
# then crashes on import. The build refuses that pair rather than make such a
# module.
#
# Included by src/python/CMakeLists.txt; also runs on its own, which is how its
# test feeds it versions:
#   cmake -DPYTHON_EXECUTABLE=PYTHON -Dpybind11_VERSION=X.Y.Z -P pybind11_for_numpy.cmake

# Fails the configure when `python` imports a numpy 2 or later and
# `pybind11_version` is before 2.12; warns when `python` has no numpy (the
# module builds, but needs numpy to be imported).
function(varek_require_pybind11_for_numpy python pybind11_version)
  execute_process(COMMAND ${python} -c "import numpy; print(numpy.__version__)"
                  RESULT_VARIABLE status OUTPUT_VARIABLE numpy_version ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(WARNING "${python} cannot import numpy: the module varek builds, but needs numpy "
                    "to be imported (Debian: apt-get install python3-numpy)")
    return()
  endif()
  string(REGEX MATCH "^[0-9]+" numpy_major "${numpy_version}")
  if(numpy_major GREATER_EQUAL 2 AND pybind11_version VERSION_LESS 2.12)
    message(FATAL_ERROR
      "pybind11 ${pybind11_version} with numpy ${numpy_version} (of ${python}) makes a module that "
      "crashes on import: numpy 2 needs pybind11 2.12 or later. Either give the build a pybind11 "
      "2.12 or later (installed for that Python, or its CMake folder as -Dpybind11_DIR=...), or "
      "build for a Python whose numpy is before 2 (Debian 12: pybind11 2.10 with numpy 1.24); "
      "-DVAREK_BUILD_PYTHON=OFF builds the programs without the module.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  varek_require_pybind11_for_numpy("${PYTHON_EXECUTABLE}" "${pybind11_VERSION}")
endif()
