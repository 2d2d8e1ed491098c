// SPDX-License-Identifier: Apache-2.0
// The native module's families, each registered by its own source file. The
// functions take every argument positionally; the pure-Python family modules
// (norvane/similarity.py, pq.py, nvq.py, search.py) give them keywords,
// defaults and docstrings.
#ifndef NORVANE_PYTHON_BINDINGS_H_
#define NORVANE_PYTHON_BINDINGS_H_

#include <pybind11/pybind11.h>

namespace norvane_py {

void bind_float_similarity(pybind11::module_& module);
void bind_elementwise(pybind11::module_& module);
void bind_pq(pybind11::module_& module);
void bind_nvq(pybind11::module_& module);
void bind_top_k(pybind11::module_& module);
void bind_indexes(pybind11::module_& module);

}  // namespace norvane_py

#endif  // NORVANE_PYTHON_BINDINGS_H_
