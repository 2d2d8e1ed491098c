// SPDX-License-Identifier: Apache-2.0
// Argument checks shared by every binding. The kernels validate nothing, so
// each binding turns its arguments into checked views first: right dtype, C
// order, non-empty, and every offset and length inside the array. A misuse
// raises TypeError (wrong kind of object or dtype) or ValueError (right kind,
// wrong shape, range or value), and the message names the argument.
#ifndef NORVANE_PYTHON_ARRAYS_H_
#define NORVANE_PYTHON_ARRAYS_H_

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace norvane_py {

namespace py = pybind11;

enum class Dtype { kFloat32, kUint8 };

// One array argument after its checks. `array` keeps the object alive while
// a batch runs without the GIL.
struct View {
  py::array array;
  void* data = nullptr;
  size_t size = 0;
  std::string name;

  const float* floats() const { return static_cast<const float*>(data); }
  float* mutable_floats() const { return static_cast<float*>(data); }
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data); }
  unsigned char* mutable_bytes() const { return static_cast<unsigned char*>(data); }
  size_t ndim() const { return static_cast<size_t>(array.ndim()); }
  size_t dim(size_t axis) const {
    return static_cast<size_t>(array.shape(static_cast<py::ssize_t>(axis)));
  }
};

[[noreturn]] void raise_type_error(const std::string& message);
[[noreturn]] void raise_value_error(const std::string& message);

// A float32 or uint8 ndarray in C order with at least one element. Anything
// else, a float64 array included, is refused rather than converted.
View checked_array(py::handle object, const char* name, Dtype dtype);
View checked_output(py::handle object, const char* name, Dtype dtype);

// Shape requirements, with the expected and the actual shape in the message.
void require_ndim(const View& view, size_t ndim);
void require_dim(const View& view, size_t axis, size_t expected, const char* what);

// A non-negative Python integer (numpy integers included); bool and float are
// refused.
size_t checked_index(py::handle object, const char* name);

// [offset, offset + length) must lie inside `view`; length None means "the
// rest of the array". Returns the length.
size_t checked_range(const View& view, size_t offset, const char* offset_name, size_t length,
                     const char* length_name);

// A real number (Python or numpy scalar), rounded to float32 as the kernels
// take it. Strings are refused even where float() would parse them.
float checked_float(py::handle object, const char* name);

// Offsets and counts that the PQ kernels take as 32-bit signed integers.
int checked_int32(size_t value, const char* name);

// Outputs must not share memory with inputs, except where a kernel allows it.
void require_disjoint(const View& output, const View& input);

std::string shape_string(const py::array& array);

}  // namespace norvane_py

#endif  // NORVANE_PYTHON_ARRAYS_H_
