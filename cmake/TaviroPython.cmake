# Finds the interpreter for the Python module: the first of python3 on PATH and the system's
# /usr/bin/python3 that can import both NumPy and pybind11 (a machine may put a bare interpreter first
# on PATH). TAVIRO_PYTHON_EXECUTABLE chooses one explicitly. Sets TAVIRO_PYTHON_FOUND.
#
# What is cached is the interpreter itself (its sys.executable), never the name it was found by: a
# version manager's shim such as ~/.pyenv/shims/python3 picks its interpreter by the current
# directory, so the shim that imported NumPy at configure time inside the checkout may start another
# Python (without NumPy or pytest) when ctest runs from a build folder elsewhere.
set(TAVIRO_PYTHON_FOUND FALSE)

# The real interpreter behind `candidate` when it imports NumPy and pybind11, else empty.
function(taviro_resolve_python candidate result)
  set(${result} "" PARENT_SCOPE)
  if(NOT EXISTS ${candidate})
    return()
  endif()
  execute_process(COMMAND ${candidate} -c "import sys, numpy, pybind11; print(sys.executable)"
                  RESULT_VARIABLE probe OUTPUT_VARIABLE executable
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(probe EQUAL 0 AND EXISTS "${executable}")
    set(${result} ${executable} PARENT_SCOPE)
  endif()
endfunction()

if(TAVIRO_PYTHON_EXECUTABLE)
  taviro_resolve_python(${TAVIRO_PYTHON_EXECUTABLE} taviro_python_resolved)
  if(taviro_python_resolved AND NOT taviro_python_resolved STREQUAL TAVIRO_PYTHON_EXECUTABLE)
    message(STATUS "Python module: ${TAVIRO_PYTHON_EXECUTABLE} runs ${taviro_python_resolved}; using that")
    set(TAVIRO_PYTHON_EXECUTABLE ${taviro_python_resolved} CACHE FILEPATH "Interpreter of the Python module" FORCE)
  endif()
else()
  find_program(taviro_python_on_path NAMES python3 NO_CACHE)
  foreach(candidate ${taviro_python_on_path} /usr/bin/python3)
    taviro_resolve_python(${candidate} taviro_python_resolved)
    if(taviro_python_resolved)
      set(TAVIRO_PYTHON_EXECUTABLE ${taviro_python_resolved} CACHE FILEPATH "Interpreter of the Python module")
      break()
    endif()
  endforeach()
endif()
if(TAVIRO_PYTHON_EXECUTABLE)
  execute_process(COMMAND ${TAVIRO_PYTHON_EXECUTABLE} -c "import pybind11; print(pybind11.get_cmake_dir())"
                  OUTPUT_VARIABLE taviro_pybind11_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE probe)
  if(probe EQUAL 0)
    set(Python_EXECUTABLE ${TAVIRO_PYTHON_EXECUTABLE})
    set(PYBIND11_FINDPYTHON ON)
    find_package(pybind11 CONFIG QUIET HINTS ${taviro_pybind11_dir})
    execute_process(COMMAND ${TAVIRO_PYTHON_EXECUTABLE} -c "import numpy; print(numpy.get_include())"
                    OUTPUT_VARIABLE TAVIRO_NUMPY_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(pybind11_FOUND AND EXISTS ${TAVIRO_NUMPY_INCLUDE_DIR}/numpy/arrayobject.h)
      set(TAVIRO_PYTHON_FOUND TRUE)
      # site-packages of the interpreter, relative to the install prefix it belongs under
      # (lib/python3.X/dist-packages below /usr/local on Debian).
      execute_process(COMMAND ${TAVIRO_PYTHON_EXECUTABLE} -c
        "import sysconfig; print(sysconfig.get_path('platlib', vars={'base': '@', 'platbase': '@'}).replace('@/local/', '').replace('@/', ''))"
        OUTPUT_VARIABLE taviro_site OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(TAVIRO_PYTHON_INSTALL_DIR ${taviro_site} CACHE STRING "Where cmake --install puts the Python module, relative to the prefix")
    endif()
  endif()
endif()
