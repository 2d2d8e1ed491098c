// NVQ: encoding, loss, the query shuffle and scoring, one vector at a time or
// over the rows of a matrix with one parameter row (growth_rate, midpoint,
// min_value, max_value) per vector.
//
// The batch scorers take the query in natural order and shuffle a private
// copy, which is dropped when the call returns: the shuffled layout belongs to
// the kernel set of this process and must never be stored.
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "norvane_simd.h"

namespace norvane_py {

namespace {

constexpr size_t kParameterCount = 4;

using ScoreKernel = float (*)(const float*, const unsigned char*, size_t, float, float,
                              float, float);

struct Parameters {
  float growth_rate, midpoint, min_value, max_value;
};

Parameters checked_parameters(py::handle growth_rate, py::handle midpoint,
                              py::handle min_value, py::handle max_value) {
  return {checked_float(growth_rate, "growth_rate"), checked_float(midpoint, "midpoint"),
          checked_float(min_value, "min_value"), checked_float(max_value, "max_value")};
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
    raise_value_error(view.name + ": expected " + std::to_string(like.size) +
                      " elements like " + like.name + ", got " + std::to_string(view.size));
  }
}

// A (rows, dim) matrix and its (rows, 4) parameter rows.
struct Rows {
  View matrix;
  View parameters;
  size_t count = 0;
  size_t dim = 0;

  const float* row_parameters(size_t i) const {
    return parameters.floats() + i * kParameterCount;
  }
};

Rows checked_rows(py::handle matrix, const char* matrix_name, Dtype dtype,
                  py::handle parameters) {
  Rows rows;
  rows.matrix = checked_array(matrix, matrix_name, dtype);
  require_ndim(rows.matrix, 2);
  rows.parameters = checked_array(parameters, "parameters", Dtype::kFloat32);
  require_ndim(rows.parameters, 2);
  require_dim(rows.parameters, 0, rows.matrix.dim(0),
              (std::string("one row per row of ") + matrix_name).c_str());
  require_dim(rows.parameters, 1, kParameterCount,
              "growth_rate, midpoint, min_value, max_value");
  rows.count = rows.matrix.dim(0);
  rows.dim = rows.matrix.dim(1);
  return rows;
}

View checked_query(py::handle query, const char* name, size_t dim) {
  View q = checked_array(query, name, Dtype::kFloat32);
  require_ndim(q, 1);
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
  nvq_quantize_8bit(v.floats(), v.size, p.growth_rate, p.midpoint, p.min_value, p.max_value,
                    c.mutable_bytes());
  return out;
}

float loss_single(py::handle values, py::handle growth_rate, py::handle midpoint,
                  py::handle min_value, py::handle max_value, py::handle bits) {
  const View v = checked_array(values, "values", Dtype::kFloat32);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  return nvq_loss(v.floats(), v.size, p.growth_rate, p.midpoint, p.min_value, p.max_value,
                  checked_bits(bits));
}

float uniform_loss_single(py::handle values, py::handle min_value, py::handle max_value,
                          py::handle bits) {
  const View v = checked_array(values, "values", Dtype::kFloat32);
  return nvq_uniform_loss(v.floats(), v.size, checked_float(min_value, "min_value"),
                          checked_float(max_value, "max_value"), checked_bits(bits));
}

float score_single(ScoreKernel kernel, py::handle query, py::handle codes,
                   py::handle growth_rate, py::handle midpoint, py::handle min_value,
                   py::handle max_value) {
  const View q = checked_array(query, "query", Dtype::kFloat32);
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  require_same_size(c, q);
  const Parameters p = checked_parameters(growth_rate, midpoint, min_value, max_value);
  return kernel(q.floats(), c.bytes(), q.size, p.growth_rate, p.midpoint, p.min_value,
                p.max_value);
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

void shuffle_single(py::handle query) {
  const View q = checked_output(query, "query", Dtype::kFloat32);
  nvq_shuffle_query_in_place_8bit(q.mutable_floats(), q.size);
}

// ---- Rows of a matrix ------------------------------------------------------

py::array_t<uint8_t> quantize_batch(py::handle values, py::handle parameters) {
  const Rows rows = checked_rows(values, "values", Dtype::kFloat32, parameters);
  py::array_t<uint8_t> codes({static_cast<py::ssize_t>(rows.count),
                              static_cast<py::ssize_t>(rows.dim)});
  unsigned char* out = codes.mutable_data();
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < rows.count; ++i) {
      const float* p = rows.row_parameters(i);
      nvq_quantize_8bit(rows.matrix.floats() + i * rows.dim, rows.dim, p[0], p[1], p[2],
                        p[3], out + i * rows.dim);
    }
  }
  return codes;
}

py::array_t<float> loss_batch(py::handle values, py::handle parameters, py::handle bits) {
  const Rows rows = checked_rows(values, "values", Dtype::kFloat32, parameters);
  const int width = checked_bits(bits);
  py::array_t<float> losses(static_cast<py::ssize_t>(rows.count));
  float* out = losses.mutable_data();
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < rows.count; ++i) {
      const float* p = rows.row_parameters(i);
      out[i] = nvq_loss(rows.matrix.floats() + i * rows.dim, rows.dim, p[0], p[1], p[2],
                        p[3], width);
    }
  }
  return losses;
}

// Row i is exactly the single call on the shuffled query and codes[i].
py::array_t<float> score_batch(ScoreKernel kernel, py::handle query, py::handle codes,
                               py::handle parameters) {
  const Rows rows = checked_rows(codes, "codes", Dtype::kUint8, parameters);
  const View q = checked_query(query, "query", rows.dim);
  py::array_t<float> scores(static_cast<py::ssize_t>(rows.count));
  float* out = scores.mutable_data();
  {
    py::gil_scoped_release release;
    const std::vector<float> shuffled = shuffled_copy(q);
    for (size_t i = 0; i < rows.count; ++i) {
      const float* p = rows.row_parameters(i);
      out[i] = kernel(shuffled.data(), rows.matrix.bytes() + i * rows.dim, rows.dim, p[0],
                      p[1], p[2], p[3]);
    }
  }
  return scores;
}

// Columns: the dot total and the norm total that the packed result holds in
// its low and high 32 bits.
py::array_t<float> cosine_batch(py::handle query, py::handle codes, py::handle parameters,
                                py::handle centroid) {
  const Rows rows = checked_rows(codes, "codes", Dtype::kUint8, parameters);
  const View q = checked_query(query, "query", rows.dim);
  const View centre = checked_query(centroid, "centroid", rows.dim);
  py::array_t<float> sums({static_cast<py::ssize_t>(rows.count), py::ssize_t{2}});
  float* out = sums.mutable_data();
  {
    py::gil_scoped_release release;
    const std::vector<float> shuffled_query = shuffled_copy(q);
    const std::vector<float> shuffled_centroid = shuffled_copy(centre);
    for (size_t i = 0; i < rows.count; ++i) {
      const float* p = rows.row_parameters(i);
      const uint64_t packed = static_cast<uint64_t>(nvq_cosine_8bit_packed(
          shuffled_query.data(), rows.matrix.bytes() + i * rows.dim, rows.dim, p[0], p[1],
          p[2], p[3], shuffled_centroid.data()));
      const uint32_t dot_bits = static_cast<uint32_t>(packed);
      const uint32_t norm_bits = static_cast<uint32_t>(packed >> 32);
      std::memcpy(out + 2 * i, &dot_bits, sizeof(float));
      std::memcpy(out + 2 * i + 1, &norm_bits, sizeof(float));
    }
  }
  return sums;
}

}  // namespace

void bind_nvq(py::module_& module) {
  module.def("nvq_quantize_8bit", &quantize_single);
  module.def("nvq_loss", &loss_single);
  module.def("nvq_uniform_loss", &uniform_loss_single);
  module.def("nvq_square_l2_distance_8bit",
             [](py::handle query, py::handle codes, py::handle g, py::handle m, py::handle lo,
                py::handle hi) {
               return score_single(&nvq_square_l2_distance_8bit, query, codes, g, m, lo, hi);
             });
  module.def("nvq_dot_product_8bit",
             [](py::handle query, py::handle codes, py::handle g, py::handle m, py::handle lo,
                py::handle hi) {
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
