// SPDX-License-Identifier: Apache-2.0
#include "arrays.h"

#include <climits>
#include <cstdint>

namespace norvane_py {

namespace {

// These strings also complete the .astype(numpy.…) hint in checked_array, so they must remain
// valid numpy attribute names.
const char* dtype_name(Dtype dtype) { return dtype == Dtype::kFloat32 ? "float32" : "uint8"; }

// numpy's own test for "this dtype is T in native byte order", so a
// big-endian '>f4' array is refused like a float64 one.
bool has_dtype(py::handle object, Dtype dtype) {
  // check_ only tests the object and never converts it.
  return dtype == Dtype::kFloat32 ? py::array_t<float>::check_(object)
                                  : py::array_t<uint8_t>::check_(object);
}

// Python's bool and numpy's bool_ alike: numpy's is no int subclass, so
// PyBool_Check misses it, yet it passes PyIndex_Check and PyNumber_Float.
bool is_bool(py::handle object) {
  if (PyBool_Check(object.ptr())) return true;
  // Leaked on purpose: a static py::object would be released after the
  // interpreter is gone.
  static PyObject* const numpy_bool =
      py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
  return PyObject_TypeCheck(object.ptr(), reinterpret_cast<PyTypeObject*>(numpy_bool));
}

// A masked array's kernels would read the values under its mask as if
// they were data.
bool is_masked(py::handle object) {
  // Looked up on the first call and kept for the life of the process, for the same reason as
  // numpy_bool. If the import throws, the static stays unset and the next call tries again.
  static PyObject* const masked_array =
      py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release().ptr();
  return PyObject_TypeCheck(object.ptr(), reinterpret_cast<PyTypeObject*>(masked_array));
}

std::string type_name(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

}  // namespace

void raise_type_error(const std::string& message) { throw py::type_error(message); }

void raise_value_error(const std::string& message) { throw py::value_error(message); }

// Formats the shape as Python prints a tuple: (2, 3) for two axes, (3,) with its trailing comma
// for one, and () for none.
std::string shape_string(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
    if (axis > 0) text += ", ";
    text += std::to_string(array.shape(axis));
  }
  if (array.ndim() == 1) text += ",";
  return text + ")";
}

// Validates without copying or converting, so the returned view points at the caller's own memory.
// The view holds a reference to the array, which keeps that memory alive while the view exists.
View checked_array(py::handle object, const char* name, Dtype dtype) {
  const std::string expected = std::string("a numpy.ndarray of ") + dtype_name(dtype);
  if (!py::isinstance<py::array>(object)) {
    raise_type_error(std::string(name) + ": expected " + expected + ", got " + type_name(object));
  }
  // MaskedArray is a subclass of ndarray, so it passes the isinstance test above and has to be
  // refused separately.
  if (is_masked(object)) {
    raise_type_error(std::string(name) +
                     ": a masked array's hidden values would be read as "
                     "data; pass array.filled(value) or the compressed values");
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  // Converting here would create a copy, and anything a kernel wrote to it would never reach the
  // caller's array.
  if (!has_dtype(object, dtype)) {
    raise_type_error(std::string(name) + ": expected dtype " + dtype_name(dtype) + ", got " +
                     std::string(py::str(array.dtype())) +
                     " (convert explicitly, e.g. with .astype(numpy." + dtype_name(dtype) + "))");
  }
  // Kernels receive a bare pointer and step through adjacent elements, so a strided slice such as
  // x[::2] cannot be passed on.
  if (!(array.flags() & py::array::c_style)) {
    raise_value_error(std::string(name) +
                      ": expected a C-contiguous array (copy it with "
                      "numpy.ascontiguousarray)");
  }
  // Scalar tails read elements one by one, which needs float alignment.
  if (!(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
    raise_value_error(std::string(name) + ": expected an aligned array (copy it with numpy.array)");
  }
  // One zero-length axis is enough to make the size zero. A 0-d array has size 1 and passes here;
  // require_ndim is what rejects it.
  if (array.size() == 0) {
    raise_value_error(std::string(name) + ": expected a non-empty array, got shape " +
                      shape_string(array));
  }
  View view;
  view.array = array;
  // mutable_data() would raise for a read-only array; inputs are only read.
  view.data = const_cast<void*>(array.data());
  // Counts elements over all axes, so a (2, 3) array has size 6.
  view.size = static_cast<size_t>(array.size());
  view.name = name;
  return view;
}

// checked_array has already cast away const on the data pointer, so the writeable test here is
// what keeps kernels from writing to a read-only array.
View checked_output(py::handle object, const char* name, Dtype dtype) {
  View view = checked_array(object, name, dtype);
  if (!view.array.writeable()) {
    raise_value_error(std::string(name) + ": the array is read-only; expected a writable array");
  }
  return view;
}

void require_ndim(const View& view, size_t ndim) {
  if (view.ndim() != ndim) {
    raise_value_error(std::string(view.name) + ": expected a " + std::to_string(ndim) +
                      "-D array, got shape " + shape_string(view.array));
  }
}

// The axis must exist in the view, so establish the rank with require_ndim first.
void require_dim(const View& view, size_t axis, size_t expected, const char* what) {
  if (view.dim(axis) != expected) {
    raise_value_error(std::string(view.name) + ": expected " + std::to_string(expected) +
                      " along axis " + std::to_string(axis) + " (" + what + "), got shape " +
                      shape_string(view.array));
  }
}

// Accepts whatever implements __index__, numpy integers included, and refuses floats. Booleans
// would pass that test, so they are ruled out first.
size_t checked_index(py::handle object, const char* name) {
  if (is_bool(object) || !PyIndex_Check(object.ptr())) {
    raise_type_error(std::string(name) + ": expected an integer, got " + type_name(object));
  }
  // PyNumber_Index returns a new reference, hence the steal. It returns null when __index__
  // raises, and that Python exception is then passed on.
  py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(object.ptr()));
  if (!value) throw py::error_already_set();
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  // This must come before the sign test, because an overflowing conversion returns -1. For 2**63
  // overflow is 1 and number is -1, so testing the sign first would call a huge positive value
  // negative.
  if (overflow > 0) {
    raise_value_error(std::string(name) + ": " + std::string(py::str(value)) + " is too large");
  }
  if (overflow < 0 || number < 0) {
    raise_value_error(std::string(name) + ": expected a non-negative integer, got " +
                      std::string(py::str(value)));
  }
  return static_cast<size_t>(number);
}

float checked_float(py::handle object, const char* name) {
  PyObject* raw = object.ptr();
  // PyNumber_Float would parse text and bytes such as "1.5" and accept some one-element arrays, so
  // these types are refused beforehand. NaN and infinity pass.
  if (PyUnicode_Check(raw) || PyBytes_Check(raw) || PyByteArray_Check(raw) || is_bool(object) ||
      py::isinstance<py::array>(object)) {
    raise_type_error(std::string(name) + ": expected a real number, got " + type_name(object));
  }
  PyObject* as_float = PyNumber_Float(raw);
  if (as_float == nullptr) {
    // Drops the pending Python error so that the message naming the argument replaces it.
    PyErr_Clear();
    raise_type_error(std::string(name) + ": expected a real number, got " + type_name(object));
  }
  const double value = PyFloat_AS_DOUBLE(as_float);
  Py_DECREF(as_float);
  return static_cast<float>(value);
}

size_t checked_range(const View& view, size_t offset, const char* offset_name, size_t length,
                     const char* length_name) {
  // Checked first so that view.size - offset below cannot wrap around.
  if (offset >= view.size) {
    raise_value_error(std::string(offset_name) + ": " + std::to_string(offset) +
                      " is past the last element of " + view.name + " (" +
                      std::to_string(view.size) + " elements)");
  }
  if (length == 0) {
    raise_value_error(std::string(length_name) + ": expected at least 1, got 0");
  }
  // Subtracting avoids the overflow that offset + length could hit. With 10 elements and offset 8,
  // length 2 passes and length 3 raises.
  if (length > view.size - offset) {
    raise_value_error(std::string(length_name) + ": " + std::to_string(length) + " elements from " +
                      offset_name + " " + std::to_string(offset) + " run past the end of " +
                      view.name + " (" + std::to_string(view.size) + " elements)");
  }
  return length;
}

// Guards the narrowing cast: 2147483647 passes and 2147483648 raises.
int checked_int32(size_t value, const char* name) {
  if (value > static_cast<size_t>(INT_MAX)) {
    raise_value_error(std::string(name) + ": " + std::to_string(value) +
                      " does not fit the kernel's 32-bit signed index (at most " +
                      std::to_string(INT_MAX) + ")");
  }
  return static_cast<int>(value);
}

// Compares half-open byte ranges, so arrays that merely touch, such as [100, 140) and [140, 180),
// count as separate. nbytes spans the whole memory only because checked_array insists on
// contiguous data. The addresses are compared as integers because ordering pointers into unrelated
// arrays is not defined by the language.
void require_disjoint(const View& output, const View& input) {
  const auto out_begin = reinterpret_cast<uintptr_t>(output.data);
  const auto out_end = out_begin + output.array.nbytes();
  const auto in_begin = reinterpret_cast<uintptr_t>(input.data);
  const auto in_end = in_begin + input.array.nbytes();
  if (out_begin < in_end && in_begin < out_end) {
    raise_value_error(std::string(output.name) + ": shares memory with " + input.name +
                      "; expected separate arrays");
  }
}

}  // namespace norvane_py
