// SPDX-License-Identifier: Apache-2.0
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
struct Candidate {
  float score;
  int64_t index;
};

struct Better {
  bool largest;

  bool operator()(const Candidate& a, const Candidate& b) const {
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan || b_nan) return a_nan == b_nan ? a.index < b.index : b_nan;
    if (a.score != b.score) return largest ? a.score > b.score : a.score < b.score;
    return a.index < b.index;
  }
};

// A later index loses every tie, so while scanning in index order a score
// enters the heap only if it is strictly better than the worst kept, or a
// number where the worst kept is NaN.
bool beats_worst(float score, float worst, bool largest) {
  if (std::isnan(worst)) return !std::isnan(score);
  return largest ? score > worst : score < worst;  // false for a NaN score
}

// One pass with a heap of the k best so far, worst on top: most scores of a
// long row lose against the top and cost one comparison.
void top_k_row(const float* scores, size_t count, size_t k, bool largest,
               std::vector<Candidate>& heap, int64_t* indices, float* values) {
  const Better better{largest};
  heap.clear();
  for (size_t i = 0; i < k; ++i) heap.push_back({scores[i], static_cast<int64_t>(i)});
  std::make_heap(heap.begin(), heap.end(), better);
  float worst = heap.front().score;
  for (size_t i = k; i < count; ++i) {
    // Read once: another thread may be writing the scores.
    const float score = scores[i];
    if (!beats_worst(score, worst, largest)) continue;
    std::pop_heap(heap.begin(), heap.end(), better);
    heap.back() = {score, static_cast<int64_t>(i)};
    std::push_heap(heap.begin(), heap.end(), better);
    worst = heap.front().score;
  }
  std::sort_heap(heap.begin(), heap.end(), better);
  for (size_t r = 0; r < k; ++r) {
    indices[r] = heap[r].index;
    values[r] = heap[r].score;
  }
}

py::tuple top_k(py::handle scores, py::handle k_arg, bool largest) {
  const View s = checked_array(scores, "scores", Dtype::kFloat32);
  if (s.ndim() != 1 && s.ndim() != 2) {
    raise_value_error("scores: expected a 1-D or 2-D array, got shape " + shape_string(s.array));
  }
  const bool matrix = s.ndim() == 2;
  const size_t rows = matrix ? s.dim(0) : 1;
  const size_t count = matrix ? s.dim(1) : s.dim(0);
  const size_t k = checked_index(k_arg, "k");
  if (k < 1 || k > count) {
    raise_value_error("k: expected 1 to " + std::to_string(count) + " (the scores per row), got " +
                      std::to_string(k));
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
    std::vector<Candidate> heap;
    heap.reserve(k);
    for (size_t row = 0; row < rows; ++row) {
      top_k_row(s.floats() + row * count, count, k, largest, heap, index_out + row * k,
                value_out + row * k);
    }
  }
  return py::make_tuple(values, indices);
}

}  // namespace

void bind_top_k(py::module_& module) { module.def("top_k", &top_k); }

}  // namespace norvane_py
