// SPDX-License-Identifier: Apache-2.0
// Float similarity (single pairs and one query against the rows of a matrix)
// and the element-wise kernels.
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "norvane_simd.h"

namespace norvane_py {

namespace {

using PairKernel = float (*)(const float*, size_t, const float*, size_t, size_t);
using InPlaceKernel = void (*)(float*, const float*, size_t);
using ScalarKernel = void (*)(float*, float, size_t);

// Without an explicit length both arrays must have the same number of
// elements left after their offsets; guessing the shorter one would hide a
// mismatched pair.
size_t pair_length(const View& a, size_t a_offset, const View& b, size_t b_offset,
                   py::handle length) {
  // An explicit length is returned without a range check here; pair_single tests it against both
  // arrays before the kernel runs.
  if (!length.is_none()) return checked_index(length, "length");
  // Asking for one element refuses an offset at or past the end, so the unsigned subtractions
  // below cannot wrap and the result is at least 1.
  checked_range(a, a_offset, "a_offset", 1, "length");
  checked_range(b, b_offset, "b_offset", 1, "length");
  const size_t a_rest = a.size - a_offset;
  const size_t b_rest = b.size - b_offset;
  // With 10 elements and a_offset 2 against 8 elements and b_offset 0, both have 8 left and the
  // length is 8; b_offset 1 would leave 7 and raise.
  if (a_rest != b_rest) {
    raise_value_error("length: a has " + std::to_string(a_rest) +
                      " elements from a_offset and b has " + std::to_string(b_rest) +
                      " from b_offset; pass length explicitly");
  }
  return a_rest;
}

float pair_single(PairKernel kernel, py::handle a, py::handle b, py::handle length,
                  py::handle a_offset, py::handle b_offset) {
  const View va = checked_array(a, "a", Dtype::kFloat32);
  const View vb = checked_array(b, "b", Dtype::kFloat32);
  const size_t ao = checked_index(a_offset, "a_offset");
  const size_t bo = checked_index(b_offset, "b_offset");
  const size_t n = pair_length(va, ao, vb, bo, length);
  // For an explicit length these are the only bounds checks, so they must stay ahead of the kernel
  // call.
  checked_range(va, ao, "a_offset", n, "length");
  checked_range(vb, bo, "b_offset", n, "length");
  return kernel(va.floats(), ao, vb.floats(), bo, n);
}

// Entry i of the result is exactly kernel(query, 0, matrix, i * dim, dim); a
// (queries, dim) matrix of queries gives a (queries, rows) matrix of scores.
py::array_t<float> pair_batch(PairKernel kernel, py::handle query, py::handle matrix) {
  const View q = checked_array(query, "query", Dtype::kFloat32);
  if (q.ndim() != 1 && q.ndim() != 2) {
    raise_value_error("query: expected a 1-D query or a 2-D matrix of queries, got shape " +
                      shape_string(q.array));
  }
  // The last axis is the dimension for either shape: (5,) gives dim 5 and one query, (3, 4) gives
  // dim 4 and 12 / 4 = 3 queries. The division relies on checked_array refusing empty arrays.
  const size_t dim = q.dim(q.ndim() - 1);
  const size_t queries = q.size / dim;
  const View m = checked_array(matrix, "matrix", Dtype::kFloat32);
  require_ndim(m, 2);
  require_dim(m, 1, dim, "the length of query");
  const size_t rows = m.dim(0);
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
  // The query's rank decides the result's rank, so a (1, dim) query gives (1, rows), not (rows,).
  if (q.ndim() == 2) shape.insert(shape.begin(), static_cast<py::ssize_t>(queries));
  py::array_t<float> scores(shape);
  float* out = scores.mutable_data();
  {
    // The loop touches raw pointers only. The braces take the GIL back before the views and the
    // result change any reference counts.
    py::gil_scoped_release release;
    for (size_t j = 0; j < queries; ++j) {
      for (size_t i = 0; i < rows; ++i) {
        // Both matrices are walked in C order: with 5 rows, query 2 against row 4 lands at 2 * 5 +
        // 4 = 14.
        out[j * rows + i] = kernel(q.floats(), j * dim, m.floats(), i * dim, dim);
      }
    }
  }
  return scores;
}

// The kernels allow src == dst but not a partial overlap.
void in_place(InPlaceKernel kernel, py::handle dst, py::handle src) {
  const View vd = checked_output(dst, "dst", Dtype::kFloat32);
  const View vs = checked_array(src, "src", Dtype::kFloat32);
  // Element counts are compared, not shapes: a (2, 3) dst takes a (6,) src, paired in C order.
  if (vs.size != vd.size) {
    raise_value_error("src: expected " + std::to_string(vd.size) + " elements like dst, got " +
                      std::to_string(vs.size));
  }
  // Equal start pointers mean a full overlap only because the sizes were found equal above; any
  // other pair must be disjoint.
  if (vs.data != vd.data) require_disjoint(vd, vs);
  kernel(vd.mutable_floats(), vs.floats(), vd.size);
}

void scalar_in_place(ScalarKernel kernel, py::handle dst, py::handle value) {
  const View vd = checked_output(dst, "dst", Dtype::kFloat32);
  // checked_float runs while the arguments are evaluated, so a refused value raises before dst is
  // written.
  kernel(vd.mutable_floats(), checked_float(value, "value"), vd.size);
}

// Registers a kernel twice, as name and name_batch. The kernel is a template argument, so the
// lambdas need no captures.
template <PairKernel kKernel>
void def_pair(py::module_& module, const char* name) {
  module.def(name, [](py::handle a, py::handle b, py::handle length, py::handle a_offset,
                      py::handle b_offset) {
    return pair_single(kKernel, a, b, length, a_offset, b_offset);
  });
  module.def((std::string(name) + "_batch").c_str(), [](py::handle query, py::handle matrix) {
    return pair_batch(kKernel, query, matrix);
  });
}

}  // namespace

void bind_float_similarity(py::module_& module) {
  def_pair<&dot_product_f32>(module, "dot_product_f32");
  def_pair<&euclidean_f32>(module, "euclidean_f32");
  def_pair<&cosine_f32>(module, "cosine_f32");
}

void bind_elementwise(py::module_& module) {
  module.def("add_in_place_f32",
             [](py::handle dst, py::handle src) { in_place(&add_in_place_f32, dst, src); });
  module.def("sub_in_place_f32",
             [](py::handle dst, py::handle src) { in_place(&sub_in_place_f32, dst, src); });
  module.def("min_in_place_f32",
             [](py::handle dst, py::handle src) { in_place(&min_in_place_f32, dst, src); });
  module.def("add_scalar_in_place_f32", [](py::handle dst, py::handle value) {
    scalar_in_place(&add_scalar_in_place_f32, dst, value);
  });
  module.def("sub_scalar_in_place_f32", [](py::handle dst, py::handle value) {
    scalar_in_place(&sub_scalar_in_place_f32, dst, value);
  });
  module.def("max_f32", [](py::handle values) {
    // The refusal of empty arrays guarantees that a maximum exists; an array of more than one
    // dimension is scanned as one flat run.
    const View v = checked_array(values, "values", Dtype::kFloat32);
    return max_f32(v.floats(), v.size);
  });
}

}  // namespace norvane_py
