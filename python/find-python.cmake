# SPDX-License-Identifier: Apache-2.0
# Finds what the Python package needs: Debian's interpreter, whose python3-*
# packages (numpy, pytest, faiss, ...) the package uses even when another
# python3 comes first on PATH, its headers, and pybind11. Included from the
# top level before the option, so NORVANE_PYTHON_FOUND can be its default.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 3.9 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  # Python3 is found first so that pybind11 uses it instead of searching PATH.
  find_package(pybind11 2.6 CONFIG QUIET)
endif()
if(Python3_FOUND AND pybind11_FOUND)
  set(NORVANE_PYTHON_FOUND ON)
else()
  set(NORVANE_PYTHON_FOUND OFF)
endif()
