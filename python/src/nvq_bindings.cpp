// SPDX-License-Identifier: Apache-2.0
// NVQ: encoding, loss, the query shuffle and scoring, one vector at a time or
// over the rows of a matrix with one parameter row (growth_rate, midpoint,
// min_value, max_value) per vector.
//
// The batch scorers take the query in natural order and shuffle a private
// copy, which is dropped when the call returns: the shuffled layout belongs to
// the kernel set of this process and must never be stored.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "norvane_simd.h"
#include "nvq_parameters.h"

namespace norvane_py {

namespace {

using ScoreKernel = float (*)(const float*, const unsigned char*, size_t, float, float, float,
                              float);

Parameters checked_parameters(py::handle growth_rate, py::handle midpoint, py::handle min_value,
                              py::handle max_value) {
  const Parameters p{checked_float(growth_rate, "growth_rate"), checked_float(midpoint, "midpoint"),
                     checked_float(min_value, "min_value"), checked_float(max_value, "max_value")};
  if (const char* error = parameter_error(p)) {
    raise_value_error(std::string("NVQ parameters ") + describe(p) + ": " + error);
  }
  return p;
}

// Values are clamped into [min_value, max_value] in a private copy: the
// kernel clamps codes only while a value's logistic argument stays in its
// domain, and far outside the range it no longer does. NaN stays NaN (code 0).
void copy_clamped(const float* values, size_t count, float min_value, float max_value,
                  float* copy) {
  std::memcpy(copy, values, count * sizeof(float));
  for (size_t i = 0; i < count; ++i) {
    const float x = copy[i];
    copy[i] = x < min_value ? min_value : (x > max_value ? max_value : x);
  }
}

// The losses measure vectors inside their range: the kernels reconstruct a
// value outside it from a level past the ends, which says nothing about the
// error of the clamped code. Copies the values, then returns the index of
// the first copied value that is not finite or not inside [min_value,
// max_value], or `count`.
size_t copy_in_range(const float* values, size_t count, float min_value, float max_value,
                     float* copy) {
  std::memcpy(copy, values, count * sizeof(float));
  for (size_t i = 0; i < count; ++i) {
    if (!(copy[i] >= min_value && copy[i] <= max_value)) return i;
  }
  return count;
}

[[noreturn]] void raise_out_of_range(const std::string& name, const std::string& where, float value,
                                     float min_value, float max_value) {
  raise_value_error(name + ": " + std::to_string(value) + " at " + where +
                    " is not a finite value inside [min_value, max_value] = [" +
                    std::to_string(min_value) + ", " + std::to_string(max_value) + "]");
}

// The first refused row of a batch, found without the GIL and raised with it.
struct BadRow {
  bool found = false;
  size_t row = 0, column = 0;
  const char* parameter_error = nullptr;  // else a value out of range
  float value = 0.0f;
  Parameters parameters{};
};

void raise_bad_row(const BadRow& bad, const char* values_name) {
  if (bad.parameter_error != nullptr) {
    raise_value_error("parameters: row " + std::to_string(bad.row) + " " +
                      describe(bad.parameters) + ": " + bad.parameter_error);
  }
  raise_out_of_range(values_name,
                     "[" + std::to_string(bad.row) + ", " + std::to_string(bad.column) + "]",
                     bad.value, bad.parameters.min_value, bad.parameters.max_value);
}

int checked_bits(py::handle bits) {
  const size_t value = checked_index(bits, "bits");
  if (value < 1 || value > 31) {
    raise_value_error("bits: expected 1 to 31, got " + std::to_string(value));
  }
  return static_cast<int>(value);
}

void require_same_size(const View& view, const View& like) {
  if (view.size != like.size) {
    raise_value_error(view.name + ": expected " + std::to_string(like.size) + " elements like " +
                      like.name + ", got " + std::to_string(view.size));
  }
}

// A (rows, dim) matrix and its (rows, 4) parameter rows.
struct Rows {
  View matrix;
  View parameters;
  size_t count = 0;
  size_t dim = 0;

  const float* row_parameters(size_t i) const { return parameters.floats() + i * kParameterCount; }
};

Rows checked_rows(py::handle matrix, const char* matrix_name, Dtype dtype, py::handle parameters) {
  Rows rows;
  rows.matrix = checked_array(matrix, matrix_name, dtype);
  require_ndim(rows.matrix, 2);
  rows.parameters = checked_array(parameters, "parameters", Dtype::kFloat32);
  require_ndim(rows.parameters, 2);
  require_dim(rows.parameters, 0, rows.matrix.dim(0),
              (std::string("one row per row of ") + matrix_name).c_str());
  require_dim(rows.parameters, 1, kParameterCount, "growth_rate, midpoint, min_value, max_value");
  rows.count = rows.matrix.dim(0);
  rows.dim = rows.matrix.dim(1);
  return rows;
}

// A query of `dim` elements: 1-D, or one row (1, dim). `single_row` tells
// the caller to give its result the leading axis of 1 back.
View checked_query(py::handle query, const char* name, size_t dim, bool* single_row) {
  View q = checked_array(query, name, Dtype::kFloat32);
  if (q.ndim() == 2 && q.dim(0) == 1) {
    *single_row = true;
  } else if (q.ndim() != 1) {
    raise_value_error(std::string(name) + ": expected one query, 1-D or (1, " +
                      std::to_string(dim) + "), got shape " + shape_string(q.array));
  }
  if (q.size != dim) {
    raise_value_error(std::string(name) + ": expected " + std::to_string(dim) +
                      " elements, the columns of codes, got " + std::to_string(q.size));
  }
  return q;
}

std::vector<float> shuffled_copy(const View& query) {
  std::vector<float> copy(query.floats(), query.floats() + query.size);
  nvq_shuffle_query_in_place_8bit(copy.data(), copy.size());
  return copy;
}

// A new array of `shape`, with a leading axis of 1 for a (1, dim) query.
template <typename T>
py::array_t<T> result_array(std::vector<py::ssize_t> shape, bool single_row) {
  if (single_row) shape.insert(shape.begin(), 1);
  return py::array_t<T>(shape);
}

// Runs work(i, parameters) for every row without the GIL, after checking the
// row's parameters (read once into a private copy, so the kernel gets exactly
// what was checked). `work` returns false after filling `bad` to stop.
template <typename Work>
void for_each_row(const Rows& rows, const char* values_name, Work work) {
  BadRow bad;
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < rows.count; ++i) {
      const Parameters p = parameters_of_row(rows.row_parameters(i));
      if (const char* error = parameter_error(p)) {
        bad = {true, i, 0, error, 0.0f, p};
        break;
      }
      if (!work(i, p, bad)) break;
    }
  }
  if (bad.found) raise_bad_row(bad, values_name);
}

// ---- Single vectors --------------------------------------------------------

py::array quantize_single(py::handle values, py::handle growth_rate, py::handle midpoint,
                          py::handle min_value, py::handle max_value, py::handle codes) {
  const View v = checked_array(values, "values", Dtype::kFloat32);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  const std::vector<py::ssize_t> shape(v.array.shape(), v.array.shape() + v.array.ndim());
  py::object out = codes.is_none() ? py::object(py::array_t<uint8_t>(shape))
                                   : py::reinterpret_borrow<py::object>(codes);
  const View c = checked_output(out, "codes", Dtype::kUint8);
  require_same_size(c, v);
  require_disjoint(c, v);
  std::vector<float> clamped(v.size);
  copy_clamped(v.floats(), v.size, p.min_value, p.max_value, clamped.data());
  nvq_quantize_8bit(clamped.data(), v.size, p.growth_rate, p.midpoint, p.min_value, p.max_value,
                    c.mutable_bytes());
  return out;
}

std::vector<float> in_range_copy(const View& v, float min_value, float max_value) {
  std::vector<float> copy(v.size);
  const size_t bad = copy_in_range(v.floats(), v.size, min_value, max_value, copy.data());
  if (bad != v.size) {
    raise_out_of_range(v.name, "index " + std::to_string(bad), copy[bad], min_value, max_value);
  }
  return copy;
}

float loss_single(py::handle values, py::handle growth_rate, py::handle midpoint,
                  py::handle min_value, py::handle max_value, py::handle bits) {
  const View v = checked_array(values, "values", Dtype::kFloat32);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  const int width = checked_bits(bits);
  const std::vector<float> copy = in_range_copy(v, p.min_value, p.max_value);
  return nvq_loss(copy.data(), v.size, p.growth_rate, p.midpoint, p.min_value, p.max_value, width);
}

float uniform_loss_single(py::handle values, py::handle min_value, py::handle max_value,
                          py::handle bits) {
  const View v = checked_array(values, "values", Dtype::kFloat32);
  const float low = checked_float(min_value, "min_value");
  const float high = checked_float(max_value, "max_value");
  if (const char* error = range_error(low, high)) {
    raise_value_error("range (" + std::to_string(low) + ", " + std::to_string(high) +
                      "): " + error);
  }
  const int width = checked_bits(bits);
  const std::vector<float> copy = in_range_copy(v, low, high);
  return nvq_uniform_loss(copy.data(), v.size, low, high, width);
}

float score_single(ScoreKernel kernel, py::handle query, py::handle codes, py::handle growth_rate,
                   py::handle midpoint, py::handle min_value, py::handle max_value) {
  const View q = checked_array(query, "query", Dtype::kFloat32);
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  require_same_size(c, q);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  return kernel(q.floats(), c.bytes(), q.size, p.growth_rate, p.midpoint, p.min_value, p.max_value);
}

int64_t cosine_single(py::handle query, py::handle codes, py::handle growth_rate,
                      py::handle midpoint, py::handle min_value, py::handle max_value,
                      py::handle centroid) {
  const View q = checked_array(query, "query", Dtype::kFloat32);
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  const View centre = checked_array(centroid, "centroid", Dtype::kFloat32);
  require_same_size(c, q);
  require_same_size(centre, q);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  return nvq_cosine_8bit_packed(q.floats(), c.bytes(), q.size, p.growth_rate, p.midpoint,
                                p.min_value, p.max_value, centre.floats());
}

// A 1-D query, or each row of a 2-D matrix of queries: the layout groups
// elements within one vector, so a matrix is never shuffled as one long row.
void shuffle_single(py::handle query) {
  const View q = checked_output(query, "query", Dtype::kFloat32);
  if (q.ndim() > 2) {
    raise_value_error("query: expected a 1-D query or a 2-D matrix of queries, got shape " +
                      shape_string(q.array));
  }
  const size_t width = q.ndim() == 2 ? q.dim(1) : q.size;
  for (size_t start = 0; start < q.size; start += width) {
    nvq_shuffle_query_in_place_8bit(q.mutable_floats() + start, width);
  }
}

// ---- Rows of a matrix ------------------------------------------------------

py::array_t<uint8_t> quantize_batch(py::handle values, py::handle parameters) {
  const Rows rows = checked_rows(values, "values", Dtype::kFloat32, parameters);
  py::array_t<uint8_t> codes(
      {static_cast<py::ssize_t>(rows.count), static_cast<py::ssize_t>(rows.dim)});
  unsigned char* out = codes.mutable_data();
  std::vector<float> clamped(rows.dim);
  for_each_row(rows, "values", [&](size_t i, const Parameters& p, BadRow&) {
    copy_clamped(rows.matrix.floats() + i * rows.dim, rows.dim, p.min_value, p.max_value,
                 clamped.data());
    nvq_quantize_8bit(clamped.data(), rows.dim, p.growth_rate, p.midpoint, p.min_value, p.max_value,
                      out + i * rows.dim);
    return true;
  });
  return codes;
}

py::array_t<float> loss_batch(py::handle values, py::handle parameters, py::handle bits) {
  const Rows rows = checked_rows(values, "values", Dtype::kFloat32, parameters);
  const int width = checked_bits(bits);
  py::array_t<float> losses(static_cast<py::ssize_t>(rows.count));
  float* out = losses.mutable_data();
  std::vector<float> copy(rows.dim);
  for_each_row(rows, "values", [&](size_t i, const Parameters& p, BadRow& bad) {
    const size_t column = copy_in_range(rows.matrix.floats() + i * rows.dim, rows.dim, p.min_value,
                                        p.max_value, copy.data());
    if (column != rows.dim) {
      bad = {true, i, column, nullptr, copy[column], p};
      return false;
    }
    out[i] =
        nvq_loss(copy.data(), rows.dim, p.growth_rate, p.midpoint, p.min_value, p.max_value, width);
    return true;
  });
  return losses;
}

// Row i is exactly the single call on the shuffled query and codes[i].
py::array_t<float> score_batch(ScoreKernel kernel, py::handle query, py::handle codes,
                               py::handle parameters) {
  const Rows rows = checked_rows(codes, "codes", Dtype::kUint8, parameters);
  bool single_row = false;
  const View q = checked_query(query, "query", rows.dim, &single_row);
  auto scores = result_array<float>({static_cast<py::ssize_t>(rows.count)}, single_row);
  float* out = scores.mutable_data();
  const std::vector<float> shuffled = shuffled_copy(q);
  for_each_row(rows, "codes", [&](size_t i, const Parameters& p, BadRow&) {
    out[i] = kernel(shuffled.data(), rows.matrix.bytes() + i * rows.dim, rows.dim, p.growth_rate,
                    p.midpoint, p.min_value, p.max_value);
    return true;
  });
  return scores;
}

// Columns: the dot total and the norm total that the packed result holds in
// its low and high 32 bits.
py::array_t<float> cosine_batch(py::handle query, py::handle codes, py::handle parameters,
                                py::handle centroid) {
  const Rows rows = checked_rows(codes, "codes", Dtype::kUint8, parameters);
  bool single_row = false, unused = false;
  const View q = checked_query(query, "query", rows.dim, &single_row);
  const View centre = checked_query(centroid, "centroid", rows.dim, &unused);
  auto sums =
      result_array<float>({static_cast<py::ssize_t>(rows.count), py::ssize_t{2}}, single_row);
  float* out = sums.mutable_data();
  const std::vector<float> shuffled_query = shuffled_copy(q);
  const std::vector<float> shuffled_centroid = shuffled_copy(centre);
  for_each_row(rows, "codes", [&](size_t i, const Parameters& p, BadRow&) {
    const uint64_t packed = static_cast<uint64_t>(nvq_cosine_8bit_packed(
        shuffled_query.data(), rows.matrix.bytes() + i * rows.dim, rows.dim, p.growth_rate,
        p.midpoint, p.min_value, p.max_value, shuffled_centroid.data()));
    const uint32_t dot_bits = static_cast<uint32_t>(packed);
    const uint32_t norm_bits = static_cast<uint32_t>(packed >> 32);
    std::memcpy(out + 2 * i, &dot_bits, sizeof(float));
    std::memcpy(out + 2 * i + 1, &norm_bits, sizeof(float));
    return true;
  });
  return sums;
}

}  // namespace

void bind_nvq(py::module_& module) {
  module.def("nvq_quantize_8bit", &quantize_single);
  module.def("nvq_loss", &loss_single);
  module.def("nvq_uniform_loss", &uniform_loss_single);
  module.def("nvq_square_l2_distance_8bit", [](py::handle query, py::handle codes, py::handle g,
                                               py::handle m, py::handle lo, py::handle hi) {
    return score_single(&nvq_square_l2_distance_8bit, query, codes, g, m, lo, hi);
  });
  module.def("nvq_dot_product_8bit", [](py::handle query, py::handle codes, py::handle g,
                                        py::handle m, py::handle lo, py::handle hi) {
    return score_single(&nvq_dot_product_8bit, query, codes, g, m, lo, hi);
  });
  module.def("nvq_cosine_8bit_packed", &cosine_single);
  module.def("nvq_shuffle_query_in_place_8bit", &shuffle_single);
  module.def("nvq_quantize_8bit_batch", &quantize_batch);
  module.def("nvq_loss_batch", &loss_batch);
  module.def("nvq_square_l2_distance_8bit_batch",
             [](py::handle query, py::handle codes, py::handle parameters) {
               return score_batch(&nvq_square_l2_distance_8bit, query, codes, parameters);
             });
  module.def("nvq_dot_product_8bit_batch",
             [](py::handle query, py::handle codes, py::handle parameters) {
               return score_batch(&nvq_dot_product_8bit, query, codes, parameters);
             });
  module.def("nvq_cosine_8bit_packed_batch", &cosine_batch);
}

}  // namespace norvane_py
