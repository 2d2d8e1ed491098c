// Top-k over a score vector, or over each row of a score matrix, so that a
// search does not leave C++ between scoring and ranking.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"

namespace norvane_py {

namespace {

// Best first: the smallest scores (distances) or, with `largest`, the
// largest (similarities). Ties go to the lower index and NaN ranks last
// either way, so the order is total and the result reproducible.
struct Ranking {
  const float* scores;
  bool largest;

  bool operator()(int64_t i, int64_t j) const {
    const float a = scores[i];
    const float b = scores[j];
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan == b_nan ? i < j : b_nan;
    if (a != b) return largest ? a > b : a < b;
    return i < j;
  }
};

void top_k_row(const float* scores, size_t count, size_t k, bool largest,
               std::vector<int64_t>& order, int64_t* indices, float* values) {
  order.resize(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<int64_t>(i);
  const Ranking ranking{scores, largest};
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                    order.end(), ranking);
  for (size_t r = 0; r < k; ++r) {
    indices[r] = order[r];
    values[r] = scores[order[r]];
  }
}

py::tuple top_k(py::handle scores, py::handle k_arg, bool largest) {
  const View s = checked_array(scores, "scores", Dtype::kFloat32);
  if (s.ndim() != 1 && s.ndim() != 2) {
    raise_value_error("scores: expected a 1-D or 2-D array, got shape " +
                      shape_string(s.array));
  }
  const bool matrix = s.ndim() == 2;
  const size_t rows = matrix ? s.dim(0) : 1;
  const size_t count = matrix ? s.dim(1) : s.dim(0);
  const size_t k = checked_index(k_arg, "k");
  if (k < 1 || k > count) {
    raise_value_error("k: expected 1 to " + std::to_string(count) +
                      " (the scores per row), got " + std::to_string(k));
  }
  std::vector<py::ssize_t> shape;
  if (matrix) shape.push_back(static_cast<py::ssize_t>(rows));
  shape.push_back(static_cast<py::ssize_t>(k));
  py::array_t<int64_t> indices(shape);
  py::array_t<float> values(shape);
  int64_t* index_out = indices.mutable_data();
  float* value_out = values.mutable_data();
  {
    py::gil_scoped_release release;
    std::vector<int64_t> order;
    for (size_t row = 0; row < rows; ++row) {
      top_k_row(s.floats() + row * count, count, k, largest, order, index_out + row * k,
                value_out + row * k);
    }
  }
  return py::make_tuple(indices, values);
}

}  // namespace

void bind_top_k(py::module_& module) { module.def("top_k", &top_k); }

}  // namespace norvane_py
