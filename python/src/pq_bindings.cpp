// SPDX-License-Identifier: Apache-2.0
// Product quantization: partial-sum tables (one row, or a whole table from a
// list of codebooks), code sums (one code, or every row of a code matrix) and
// the decoded cosine.
//
// Shapes carry the counts: a codebook is (cluster_count, subspace_size), a
// partial-sum table (subspace rows, cluster_count), a pair table (subspace
// rows, cluster_count * (cluster_count + 1) / 2). A code byte indexes the
// table's row, so a byte not below cluster_count would read past it: the
// kernels read a checked private copy of the codes, never the caller's array.
#include <cstring>
#include <string>
#include <vector>

#include "arrays.h"
#include "bindings.h"
#include "norvane_simd.h"

namespace norvane_py {

namespace {

using QueryTableKernel = void (*)(const float*, int, size_t, int, const float*, int, float*);

// One subspace's codebook within the caller's argument.
struct Codebook {
  const float* centroids;
  size_t subspace_size;
};

View checked_table(py::handle object, const char* name, bool writable) {
  View table = writable ? checked_output(object, name, Dtype::kFloat32)
                        : checked_array(object, name, Dtype::kFloat32);
  require_ndim(table, 2);
  checked_int32(table.size, ("the element count of " + table.name).c_str());
  return table;
}

View checked_codebook(py::handle object, const char* name) {
  View codebook = checked_array(object, name, Dtype::kFloat32);
  require_ndim(codebook, 2);
  // The kernels form centroid starts i * subspace_size in 32 bits.
  checked_int32(codebook.size, (std::string("the element count of ") + name).c_str());
  return codebook;
}

int checked_row(const View& table, py::handle subspace_index) {
  const size_t row = checked_index(subspace_index, "subspace_index");
  if (row >= table.dim(0)) {
    raise_value_error("subspace_index: " + std::to_string(row) + " is not a row of " + table.name +
                      " (" + std::to_string(table.dim(0)) + " rows)");
  }
  return static_cast<int>(row);
}

// Copy, check, use: a code byte steers the kernel's table index, so the
// kernel reads a private copy that was checked, never the caller's array,
// which another thread may write between a check and a read. The bytes are
// copied first and checked in the copy, so what was checked is what the
// kernel reads. Returns the position of the first byte not below
// cluster_count, or `count` if none.
size_t copy_checked_codes(const unsigned char* source, size_t count, size_t cluster_count,
                          unsigned char* copy) {
  std::memcpy(copy, source, count);
  for (size_t j = 0; j < count; ++j) {
    if (copy[j] >= cluster_count) return j;
  }
  return count;
}

// Every byte value is a valid code once cluster_count reaches 256, so no
// copy is needed.
bool every_byte_is_a_code(size_t cluster_count) { return cluster_count >= 256; }

[[noreturn]] void raise_bad_code(const std::string& codes_name, unsigned char byte,
                                 const std::string& where, size_t cluster_count,
                                 const char* table_name) {
  raise_value_error(codes_name + ": byte " + std::to_string(byte) + " at " + where +
                    " is not below cluster_count " + std::to_string(cluster_count) +
                    " (the columns of " + table_name + ")");
}

// `count` codes from `offset` on, as the kernel may read them: the caller's
// bytes when every byte is valid, else a checked private copy.
class CheckedCodes {
 public:
  CheckedCodes(const View& codes, size_t offset, size_t count, size_t cluster_count,
               const char* table_name) {
    if (every_byte_is_a_code(cluster_count)) {
      data_ = codes.bytes() + offset;
      return;
    }
    copy_.resize(count);
    const unsigned char* source = codes.bytes() + offset;
    const size_t bad = copy_checked_codes(source, count, cluster_count, copy_.data());
    if (bad != count) {
      raise_bad_code(codes.name, copy_[bad], "index " + std::to_string(offset + bad), cluster_count,
                     table_name);
    }
    data_ = copy_.data();
  }
  const unsigned char* data() const { return data_; }

 private:
  std::vector<unsigned char> copy_;
  const unsigned char* data_ = nullptr;
};

// The first refused byte of a code matrix, found inside a GIL-free loop and
// raised once the GIL is back.
struct BadCode {
  size_t row = 0, column = 0;
  unsigned char byte = 0;
  bool found = false;
};

// Scores every row of a (rows, width) code matrix with `score(row_codes)`,
// where row_codes is the caller's row when every byte is valid, else a
// checked private copy of it (one copy per row, made here, without the GIL).
template <typename Score>
void score_code_rows(const View& codes, size_t cluster_count, const char* table_name, float* out,
                     Score score) {
  const size_t rows = codes.dim(0);
  const size_t width = codes.dim(1);
  const unsigned char* base = codes.bytes();
  BadCode bad;
  {
    py::gil_scoped_release release;
    if (every_byte_is_a_code(cluster_count)) {
      for (size_t i = 0; i < rows; ++i) out[i] = score(base + i * width);
    } else {
      std::vector<unsigned char> row_copy(width);
      for (size_t i = 0; i < rows; ++i) {
        const unsigned char* source = base + i * width;
        const size_t column = copy_checked_codes(source, width, cluster_count, row_copy.data());
        if (column != width) {
          bad = {i, column, row_copy[column], true};
          break;
        }
        out[i] = score(row_copy.data());
      }
    }
  }
  if (bad.found) {
    raise_bad_code(codes.name, bad.byte,
                   "[" + std::to_string(bad.row) + ", " + std::to_string(bad.column) + "]",
                   cluster_count, table_name);
  }
}

size_t subspace_count_or_rows(py::handle subspace_count, const View& table) {
  if (subspace_count.is_none()) return table.dim(0);
  const size_t count = checked_index(subspace_count, "subspace_count");
  if (count > table.dim(0)) {
    raise_value_error("subspace_count: " + std::to_string(count) + " exceeds the " +
                      std::to_string(table.dim(0)) + " rows of " + table.name);
  }
  return count;
}

// ---- Partial-sum tables ------------------------------------------------------

void query_table_row(QueryTableKernel kernel, py::handle codebook, py::handle subspace_index,
                     py::handle query, py::handle query_offset, py::handle partial_sums) {
  const View cb = checked_codebook(codebook, "codebook");
  const View table = checked_table(partial_sums, "partial_sums", true);
  require_dim(table, 1, cb.dim(0), "cluster_count, the rows of codebook");
  const int row = checked_row(table, subspace_index);
  const View q = checked_array(query, "query", Dtype::kFloat32);
  const size_t offset = checked_index(query_offset, "query_offset");
  checked_range(q, offset, "query_offset", cb.dim(1),
                "the subspace size (the columns of codebook)");
  require_disjoint(table, cb);
  require_disjoint(table, q);
  kernel(cb.floats(), row, cb.dim(1), static_cast<int>(cb.dim(0)), q.floats(),
         checked_int32(offset, "query_offset"), table.mutable_floats());
}

void self_magnitude_row(py::handle codebook, py::handle subspace_index, py::handle partial_sums) {
  const View cb = checked_codebook(codebook, "codebook");
  const View table = checked_table(partial_sums, "partial_sums", true);
  require_dim(table, 1, cb.dim(0), "cluster_count, the rows of codebook");
  const int row = checked_row(table, subspace_index);
  require_disjoint(table, cb);
  calculate_partial_sums_self_magnitude_f32(cb.floats(), row, cb.dim(1),
                                            static_cast<int>(cb.dim(0)), table.mutable_floats());
}

// `codebooks` is either a 3-D array (subspaces, cluster_count, subspace_size)
// or a sequence of 2-D codebooks of one cluster_count (subspace sizes may
// differ). A 3-D array is walked by pointer arithmetic, so a large one costs
// no per-subspace work while the GIL is held.
class Codebooks {
 public:
  explicit Codebooks(py::handle codebooks) {
    if (py::isinstance<py::array>(codebooks)) {
      View all = checked_array(codebooks, "codebooks", Dtype::kFloat32);
      require_ndim(all, 3);
      count_ = all.dim(0);
      cluster_count_ = all.dim(1);
      uniform_size_ = all.dim(2);
      step_ = cluster_count_ * uniform_size_;
      checked_int32(step_, "the element count of one codebook");
      base_ = all.floats();
      views_.push_back(all);
      return;
    }
    // A list or tuple, as the numpy helpers take: str, bytes and memoryview
    // are sequences too, of characters, ints or sub-views.
    if (!py::isinstance<py::list>(codebooks) && !py::isinstance<py::tuple>(codebooks)) {
      raise_type_error(
          "codebooks: expected a 3-D float32 array or a sequence of 2-D "
          "float32 arrays");
    }
    const auto sequence = py::reinterpret_borrow<py::sequence>(codebooks);
    if (sequence.size() == 0) raise_value_error("codebooks: expected at least one codebook");
    count_ = sequence.size();
    for (size_t m = 0; m < count_; ++m) {
      const std::string name = "codebooks[" + std::to_string(m) + "]";
      View cb = checked_codebook(sequence[m], name.c_str());
      if (m == 0) cluster_count_ = cb.dim(0);
      require_dim(cb, 0, cluster_count_, "cluster_count, the rows of codebooks[0]");
      list_.push_back({cb.floats(), cb.dim(1)});
      views_.push_back(cb);
    }
  }

  size_t count() const { return count_; }
  size_t cluster_count() const { return cluster_count_; }
  Codebook operator[](size_t m) const {
    return base_ != nullptr ? Codebook{base_ + m * step_, uniform_size_} : list_[m];
  }
  size_t total_size() const {
    if (base_ != nullptr) return count_ * uniform_size_;
    size_t total = 0;
    for (const Codebook& book : list_) total += book.subspace_size;
    return total;
  }

 private:
  std::vector<View> views_;  // keeps the arrays alive
  std::vector<Codebook> list_;
  const float* base_ = nullptr;
  size_t count_ = 0, cluster_count_ = 0, uniform_size_ = 0, step_ = 0;
};

py::array_t<float> new_table(size_t rows, size_t cluster_count) {
  checked_int32(rows * cluster_count, "the element count of the table");
  return py::array_t<float>(
      {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cluster_count)});
}

// Row m of the result is exactly the single call for subspace m with
// query_offset = the sum of the earlier subspace sizes.
py::array_t<float> query_table(QueryTableKernel kernel, py::handle codebooks, py::handle query) {
  const Codebooks books(codebooks);
  const size_t cluster_count = books.cluster_count();
  const View q = checked_array(query, "query", Dtype::kFloat32);
  require_ndim(q, 1);
  const size_t total = books.total_size();
  if (total != q.size) {
    raise_value_error("query: expected " + std::to_string(total) +
                      " elements, the sum of the codebooks' subspace sizes, got " +
                      std::to_string(q.size));
  }
  checked_int32(total, "the length of query");
  py::array_t<float> table = new_table(books.count(), cluster_count);
  float* out = table.mutable_data();
  {
    py::gil_scoped_release release;
    size_t offset = 0;
    for (size_t m = 0; m < books.count(); ++m) {
      const Codebook book = books[m];
      kernel(book.centroids, static_cast<int>(m), book.subspace_size,
             static_cast<int>(cluster_count), q.floats(), static_cast<int>(offset), out);
      offset += book.subspace_size;
    }
  }
  return table;
}

py::array_t<float> self_magnitude_table(py::handle codebooks) {
  const Codebooks books(codebooks);
  const size_t cluster_count = books.cluster_count();
  py::array_t<float> table = new_table(books.count(), cluster_count);
  float* out = table.mutable_data();
  {
    py::gil_scoped_release release;
    for (size_t m = 0; m < books.count(); ++m) {
      const Codebook book = books[m];
      calculate_partial_sums_self_magnitude_f32(book.centroids, static_cast<int>(m),
                                                book.subspace_size, static_cast<int>(cluster_count),
                                                out);
    }
  }
  return table;
}

// ---- Code sums -------------------------------------------------------------

float assemble_single(py::handle partial_sums, py::handle codes, py::handle codes_offset,
                      py::handle subspace_count) {
  const View table = checked_table(partial_sums, "partial_sums", false);
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  const size_t offset = checked_index(codes_offset, "codes_offset");
  const size_t count = subspace_count_or_rows(subspace_count, table);
  checked_range(c, offset, "codes_offset", count, "subspace_count");
  const CheckedCodes checked(c, offset, count, table.dim(1), "partial_sums");
  return assemble_and_sum_f32(table.floats(), static_cast<int>(table.dim(1)), checked.data(), 0,
                              count);
}

// Row i is exactly the single call on codes[i] with codes_offset 0.
py::array_t<float> assemble_batch(py::handle partial_sums, py::handle codes) {
  const View table = checked_table(partial_sums, "partial_sums", false);
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  require_ndim(c, 2);
  require_dim(c, 1, table.dim(0), "one byte per row of partial_sums");
  const size_t width = c.dim(1);
  const int cluster_count = static_cast<int>(table.dim(1));
  const float* sums = table.floats();
  py::array_t<float> scores(static_cast<py::ssize_t>(c.dim(0)));
  score_code_rows(c, table.dim(1), "partial_sums", scores.mutable_data(),
                  [&](const unsigned char* row) {
                    return assemble_and_sum_f32(sums, cluster_count, row, 0, width);
                  });
  return scores;
}

float assemble_pair_single(py::handle pair_partial_sums, py::handle codes_a, py::handle codes_b,
                           py::handle cluster_count_arg, py::handle codes_a_offset,
                           py::handle codes_b_offset, py::handle subspace_count) {
  const View table = checked_table(pair_partial_sums, "pair_partial_sums", false);
  const size_t cluster_count = checked_index(cluster_count_arg, "cluster_count");
  if (cluster_count == 0 || cluster_count > 65535) {
    raise_value_error("cluster_count: expected 1 to 65535, got " + std::to_string(cluster_count));
  }
  const size_t triangle = cluster_count * (cluster_count + 1) / 2;
  require_dim(table, 1, triangle, "cluster_count * (cluster_count + 1) / 2 pairs");
  const View a = checked_array(codes_a, "codes_a", Dtype::kUint8);
  const View b = checked_array(codes_b, "codes_b", Dtype::kUint8);
  const size_t a_offset = checked_index(codes_a_offset, "codes_a_offset");
  const size_t b_offset = checked_index(codes_b_offset, "codes_b_offset");
  const size_t count = subspace_count_or_rows(subspace_count, table);
  checked_range(a, a_offset, "codes_a_offset", count, "subspace_count");
  checked_range(b, b_offset, "codes_b_offset", count, "subspace_count");
  const CheckedCodes checked_a(a, a_offset, count, cluster_count, "the pair table");
  const CheckedCodes checked_b(b, b_offset, count, cluster_count, "the pair table");
  return assemble_and_sum_pq_f32(table.floats(), count, checked_a.data(), 0, checked_b.data(), 0,
                                 static_cast<int>(cluster_count));
}

// ---- Decoded cosine --------------------------------------------------------

struct CosineTables {
  View dot;
  View magnitude;
};

CosineTables checked_cosine_tables(py::handle dot_partial_sums, py::handle magnitude_partial_sums) {
  CosineTables tables{checked_table(dot_partial_sums, "dot_partial_sums", false),
                      checked_table(magnitude_partial_sums, "magnitude_partial_sums", false)};
  require_dim(tables.magnitude, 0, tables.dot.dim(0), "the rows of dot_partial_sums");
  require_dim(tables.magnitude, 1, tables.dot.dim(1), "the columns of dot_partial_sums");
  return tables;
}

float decoded_cosine_single(py::handle codes, py::handle dot_partial_sums,
                            py::handle magnitude_partial_sums, py::handle query_magnitude,
                            py::handle codes_offset, py::handle subspace_count) {
  const CosineTables tables = checked_cosine_tables(dot_partial_sums, magnitude_partial_sums);
  const float magnitude = checked_float(query_magnitude, "query_magnitude");
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  const size_t offset = checked_index(codes_offset, "codes_offset");
  const size_t count = subspace_count_or_rows(subspace_count, tables.dot);
  checked_range(c, offset, "codes_offset", count, "subspace_count");
  const CheckedCodes checked(c, offset, count, tables.dot.dim(1), "dot_partial_sums");
  return pq_decoded_cosine_similarity_f32(checked.data(), 0, count,
                                          static_cast<int>(tables.dot.dim(1)), tables.dot.floats(),
                                          tables.magnitude.floats(), magnitude);
}

py::array_t<float> decoded_cosine_batch(py::handle codes, py::handle dot_partial_sums,
                                        py::handle magnitude_partial_sums,
                                        py::handle query_magnitude) {
  const CosineTables tables = checked_cosine_tables(dot_partial_sums, magnitude_partial_sums);
  const float magnitude = checked_float(query_magnitude, "query_magnitude");
  const View c = checked_array(codes, "codes", Dtype::kUint8);
  require_ndim(c, 2);
  require_dim(c, 1, tables.dot.dim(0), "one byte per row of dot_partial_sums");
  const size_t width = c.dim(1);
  const int cluster_count = static_cast<int>(tables.dot.dim(1));
  const float* dot = tables.dot.floats();
  const float* self = tables.magnitude.floats();
  py::array_t<float> scores(static_cast<py::ssize_t>(c.dim(0)));
  score_code_rows(c, tables.dot.dim(1), "dot_partial_sums", scores.mutable_data(),
                  [&](const unsigned char* row) {
                    return pq_decoded_cosine_similarity_f32(row, 0, width, cluster_count, dot, self,
                                                            magnitude);
                  });
  return scores;
}

}  // namespace

void bind_pq(py::module_& module) {
  module.def("calculate_partial_sums_dot_f32",
             [](py::handle codebook, py::handle subspace_index, py::handle query,
                py::handle query_offset, py::handle partial_sums) {
               query_table_row(&calculate_partial_sums_dot_f32, codebook, subspace_index, query,
                               query_offset, partial_sums);
             });
  module.def("calculate_partial_sums_euclidean_f32",
             [](py::handle codebook, py::handle subspace_index, py::handle query,
                py::handle query_offset, py::handle partial_sums) {
               query_table_row(&calculate_partial_sums_euclidean_f32, codebook, subspace_index,
                               query, query_offset, partial_sums);
             });
  module.def("calculate_partial_sums_self_magnitude_f32", &self_magnitude_row);
  module.def("calculate_partial_sums_dot_f32_batch", [](py::handle codebooks, py::handle query) {
    return query_table(&calculate_partial_sums_dot_f32, codebooks, query);
  });
  module.def("calculate_partial_sums_euclidean_f32_batch",
             [](py::handle codebooks, py::handle query) {
               return query_table(&calculate_partial_sums_euclidean_f32, codebooks, query);
             });
  module.def("calculate_partial_sums_self_magnitude_f32_batch", &self_magnitude_table);
  module.def("assemble_and_sum_f32", &assemble_single);
  module.def("assemble_and_sum_f32_batch", &assemble_batch);
  module.def("assemble_and_sum_pq_f32", &assemble_pair_single);
  module.def("pq_decoded_cosine_similarity_f32", &decoded_cosine_single);
  module.def("pq_decoded_cosine_similarity_f32_batch", &decoded_cosine_batch);
}

}  // namespace norvane_py
