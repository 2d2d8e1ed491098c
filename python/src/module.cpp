// SPDX-License-Identifier: Apache-2.0
// norvane._native: the checked bindings of every export, plus the batch
// forms, which loop over rows in C++ with the GIL released.
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "bindings.h"
#include "norvane_simd.h"
#include "norvane_simd_floor.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, module) {
  // Below the processor floor the first kernel call would die with SIGILL:
  // refuse the import instead. pybind11 turns an exception thrown here into
  // an ImportError carrying its message.
  const std::string below_floor = norvane::processor_below_floor();
  if (!below_floor.empty()) throw std::runtime_error("norvane: " + below_floor);
  module.doc() = "Checked bindings of libnorvane; use the norvane package instead.";
  module.attr("__version__") = NORVANE_VERSION;
  module.def("active_isa", [] { return py::str(norvane_simd_get_active_isa()); });
  module.def("max_isa_env", []() -> py::object {
    const char* cap = norvane_simd_get_max_isa_env();
    if (cap == nullptr) return py::none();
    return py::str(cap);
  });
  norvane_py::bind_float_similarity(module);
  norvane_py::bind_elementwise(module);
  norvane_py::bind_pq(module);
  norvane_py::bind_nvq(module);
  norvane_py::bind_top_k(module);
  norvane_py::bind_indexes(module);
}
