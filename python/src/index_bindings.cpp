// SPDX-License-Identifier: Apache-2.0
// The cores of the indexes: each owns its stored rows (vectors, PQ codes,
// NVQ codes and parameters) in memory no caller can reach for writing, and
// searches them with the GIL released on the thread pool.
//
// Every score is one kernel call's bits, whatever the split, and the k best
// are chosen by one total order: better score first, equal scores to the
// lower id, NaN after every number, ids past the stored rows last as -1. So
// the results do not depend on the number of queries or threads.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "arrays.h"
#include "bindings.h"
#include "norvane_search.h"
#include "norvane_simd.h"
#include "nvq_parameters.h"
#include "thread_pool.h"

namespace norvane_py {

namespace {

// Rows scored per kernel call before they are offered to the best list: a
// few hundred kilobytes of codes or vectors, so that they stay in cache.
constexpr size_t kScoreBlockRows = 1024;
// A search of fewer queries than threads splits the rows into chunks of at
// least this many, merged afterwards.
constexpr size_t kMinChunkRows = 4096;
// The fewest queries a block of a split search holds: the float kernels
// share each row they load among a tile of queries.
constexpr size_t kMinBlockQueries = 16;
// The per-query scratch of a group of queries scored together (PQ tables,
// shuffled NVQ queries), sized to stay in a core's L2 cache.
constexpr size_t kGroupScratchBytes = 256 << 10;
// Bytes of NVQ codes scored per block, for L1.
constexpr size_t kNVQBlockBytes = 32 << 10;

// ---- Stored rows -------------------------------------------------------------

// A store larger than the machine's memory can never be filled: refused up
// front rather than left to the allocator (which, under ASan, aborts).
inline size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return SIZE_MAX;
  return static_cast<size_t>(pages) * static_cast<size_t>(page_size);
}

// Rows of `width` elements, appended and never changed after. A search (or a
// view) takes a snapshot (block, rows) and reads only those rows: a later
// add writes past them, and a reallocation leaves the old block to whoever
// still holds it.
template <typename T>
class RowStore {
 public:
  struct Snapshot {
    std::shared_ptr<std::vector<T>> block;
    const T* data = nullptr;
    size_t rows = 0;
  };

  explicit RowStore(size_t width) : width_(width) {}

  size_t rows() const { return rows_; }
  size_t width() const { return width_; }
  Snapshot snapshot() const { return {block_, block_ ? block_->data() : nullptr, rows_}; }

  // Room for `count` more rows after the stored ones; they count once
  // committed.
  T* reserve(size_t count) {
    size_t total = 0, elements = 0;
    if (__builtin_add_overflow(rows_, count, &total) ||
        __builtin_mul_overflow(total, width_, &elements) ||
        elements > (size_t{1} << 46) / sizeof(T) ||
        elements > physical_memory_bytes() / sizeof(T)) {
      raise_value_error("x: " + std::to_string(count) + " more rows of " + std::to_string(width_) +
                        " do not fit an index");
    }
    if (!block_ || block_->size() < elements) {
      const size_t grown =
          block_ ? std::max(elements, block_->size() + block_->size() / 2) : elements;
      auto fresh = std::make_shared<std::vector<T>>(grown);
      if (block_) std::copy_n(block_->data(), rows_ * width_, fresh->data());
      block_ = std::move(fresh);
    }
    return block_->data() + rows_ * width_;
  }
  void commit(size_t count) { rows_ += count; }

 private:
  size_t width_;
  size_t rows_ = 0;
  std::shared_ptr<std::vector<T>> block_;
};

// A read-only numpy view of a snapshot; the view keeps the block alive.
template <typename T>
py::array snapshot_view(const typename RowStore<T>::Snapshot& snapshot, size_t width) {
  auto* keep = new std::shared_ptr<std::vector<T>>(snapshot.block);
  py::capsule owner(keep, [](void* p) { delete static_cast<std::shared_ptr<std::vector<T>>*>(p); });
  static const T kEmpty{};
  const T* data = snapshot.data != nullptr ? snapshot.data : &kEmpty;
  py::array view(py::dtype::of<T>(),
                 {static_cast<py::ssize_t>(snapshot.rows), static_cast<py::ssize_t>(width)},
                 {static_cast<py::ssize_t>(width * sizeof(T)), static_cast<py::ssize_t>(sizeof(T))},
                 data, owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

// ---- Ranking -----------------------------------------------------------------

enum class Metric {
  kL2 = NORVANE_METRIC_L2,
  kInnerProduct = NORVANE_METRIC_DOT,
  kCosine = NORVANE_METRIC_COSINE
};

bool smaller_is_better(Metric metric) { return metric == Metric::kL2; }

float worst_score(bool smaller) { return smaller ? INFINITY : -INFINITY; }

// The one total order of results: a real id before a pad (-1), then
// a number before NaN, then the better number, then the lower id.
bool ranks_before(float a, int64_t a_id, float b, int64_t b_id, bool smaller) {
  if ((a_id < 0) != (b_id < 0)) return b_id < 0;
  const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a != b) return smaller ? a < b : a > b;
  return a_id < b_id;
}

// The k best of rows offered in increasing id order, sorted best first in the
// caller's arrays. A later row goes after every kept score it does not
// strictly beat, so ties keep the lower id.
class BestList {
 public:
  BestList(int64_t* ids, float* scores, size_t k, bool smaller)
      : ids_(ids), scores_(scores), k_(k), smaller_(smaller) {}

  void offer(float score, int64_t id) {
    if (filled_ == k_ && !beats(score, scores_[k_ - 1])) return;
    size_t lo = 0, hi = filled_;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (beats(score, scores_[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const size_t last = filled_ < k_ ? filled_ : k_ - 1;
    for (size_t j = last; j > lo; --j) {
      ids_[j] = ids_[j - 1];
      scores_[j] = scores_[j - 1];
    }
    ids_[lo] = id;
    scores_[lo] = score;
    if (filled_ < k_) ++filled_;
  }

  void finish() {
    for (size_t j = filled_; j < k_; ++j) {
      ids_[j] = -1;
      scores_[j] = worst_score(smaller_);
    }
  }

 private:
  bool beats(float a, float b) const {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return smaller_ ? a < b : a > b;
  }

  int64_t* ids_;
  float* scores_;
  size_t k_;
  bool smaller_;
  size_t filled_ = 0;
};

// ---- The parallel search -----------------------------------------------------

struct SearchShape {
  size_t queries, rows, k, threads;
  bool smaller;
};

// Searches queries [q_begin, q_end) against rows [r_begin, r_end) and
// writes each query's k best (global ids, pads as -1) at ids/scores +
// (q - q_begin) * k.
using RangeSearch = std::function<void(size_t q_begin, size_t q_end, size_t r_begin, size_t r_end,
                                       int64_t* ids, float* scores)>;

// Tiles of a query block by a row chunk, one task each: the queries are
// split over the threads in blocks big enough for a kernel to share each row
// it loads among many queries, and where that leaves threads idle (few
// queries) the rows are split too. A query's best lists from several chunks
// are merged by ranks_before.
void parallel_search(const SearchShape& shape, const RangeSearch& search, int64_t* ids,
                     float* scores) {
  if (shape.queries == 0) return;
  const size_t threads = std::max<size_t>(1, shape.threads);
  const size_t k = shape.k;
  const size_t per_block = std::max(kMinBlockQueries, (shape.queries + threads - 1) / threads);
  const size_t blocks = (shape.queries + per_block - 1) / per_block;
  const size_t wanted_chunks = (threads + blocks - 1) / blocks;
  const size_t chunks = std::max<size_t>(1, std::min(wanted_chunks, shape.rows / kMinChunkRows));
  if (chunks == 1) {
    run_tasks(blocks, threads, [&](size_t b) {
      const size_t begin = b * per_block;
      const size_t end = std::min(shape.queries, begin + per_block);
      search(begin, end, 0, shape.rows, ids + begin * k, scores + begin * k);
    });
    return;
  }
  const size_t per_chunk = (shape.rows + chunks - 1) / chunks;
  const size_t list = shape.queries * k;  // one chunk's lists, all queries
  std::vector<int64_t> chunk_ids(chunks * list);
  std::vector<float> chunk_scores(chunks * list);
  run_tasks(blocks * chunks, threads, [&](size_t t) {
    const size_t b = t / chunks, c = t % chunks;
    const size_t q_begin = b * per_block;
    const size_t q_end = std::min(shape.queries, q_begin + per_block);
    const size_t r_begin = std::min(shape.rows, c * per_chunk);
    const size_t r_end = std::min(shape.rows, r_begin + per_chunk);
    search(q_begin, q_end, r_begin, r_end, chunk_ids.data() + c * list + q_begin * k,
           chunk_scores.data() + c * list + q_begin * k);
  });
  run_tasks(blocks, threads, [&](size_t b) {
    std::vector<size_t> order;
    order.reserve(chunks * k);
    const size_t q_end = std::min(shape.queries, (b + 1) * per_block);
    for (size_t q = b * per_block; q < q_end; ++q) {
      order.clear();
      for (size_t c = 0; c < chunks; ++c) {
        for (size_t j = 0; j < k; ++j) order.push_back(c * list + q * k + j);
      }
      std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](size_t x, size_t y) {
        return ranks_before(chunk_scores[x], chunk_ids[x], chunk_scores[y], chunk_ids[y],
                            shape.smaller);
      });
      for (size_t j = 0; j < k; ++j) {
        const bool real = chunk_ids[order[j]] >= 0;
        ids[q * k + j] = real ? chunk_ids[order[j]] : -1;
        scores[q * k + j] = real ? chunk_scores[order[j]] : worst_score(shape.smaller);
      }
    }
  });
}

// Queries [q_begin, q_end) against rows [r_begin, r_end), a group of
// queries at a time: each block of rows is scored for every query of the
// group while its codes are in cache, and offered in id order to that
// query's best list. prepare(q, slot) readies query q in scratch slot
// `slot`; score(slot, start, count, out) scores rows start .. start + count.
template <typename Prepare, typename Score>
void best_of_rows(size_t q_begin, size_t q_end, size_t group, size_t block_rows, size_t r_begin,
                  size_t r_end, size_t k, bool smaller, int64_t* ids, float* scores,
                  Prepare prepare, Score score) {
  std::vector<BestList> lists;
  float block[kScoreBlockRows];
  block_rows = std::min(block_rows, kScoreBlockRows);
  for (size_t g0 = q_begin; g0 < q_end; g0 += group) {
    const size_t g1 = std::min(q_end, g0 + group);
    lists.clear();
    for (size_t q = g0; q < g1; ++q) {
      prepare(q, q - g0);
      lists.emplace_back(ids + (q - q_begin) * k, scores + (q - q_begin) * k, k, smaller);
    }
    for (size_t start = r_begin; start < r_end; start += block_rows) {
      const size_t count = std::min(block_rows, r_end - start);
      for (size_t slot = 0; slot < g1 - g0; ++slot) {
        score(slot, start, count, block);
        for (size_t i = 0; i < count; ++i) {
          lists[slot].offer(block[i], static_cast<int64_t>(start + i));
        }
      }
    }
    for (BestList& list : lists) list.finish();
  }
}

// Queries per group: as many as keep their scratch (tables, shuffled
// queries) within kGroupScratchBytes, at least 1 and at most 16.
size_t group_for(size_t scratch_bytes) {
  return std::max<size_t>(1, std::min<size_t>(16, kGroupScratchBytes / scratch_bytes));
}

// ---- Arguments -----------------------------------------------------------------

Metric checked_metric(py::handle metric) {
  const int value = py::cast<int>(metric);
  if (value != NORVANE_METRIC_L2 && value != NORVANE_METRIC_DOT && value != NORVANE_METRIC_COSINE) {
    raise_value_error("metric: unknown metric code " + std::to_string(value));
  }
  return static_cast<Metric>(value);
}

// The Python layer checks k and threads with messages of its own; these
// keep a direct call of a core as safe: a best list of 0 places would read
// before its arrays, and each thread is a real thread.
constexpr size_t kMaxPaddedK = 1024;
constexpr size_t kMaxThreads = 1024;

void require_search_sizes(size_t k, size_t ntotal, size_t threads) {
  if (k < 1 || k > std::max(ntotal, kMaxPaddedK)) {
    raise_value_error("k: expected 1 to " + std::to_string(std::max(ntotal, kMaxPaddedK)) +
                      ", got " + std::to_string(k));
  }
  if (threads < 1 || threads > kMaxThreads) {
    raise_value_error("threads: expected 1 to " + std::to_string(kMaxThreads) + ", got " +
                      std::to_string(threads));
  }
}

// Queries as the Python layer hands them over: (queries, d) float32, C order.
View checked_queries(py::handle queries, size_t d) {
  View q = checked_array(queries, "x", Dtype::kFloat32);
  require_ndim(q, 2);
  require_dim(q, 1, d, "the index's dimension d");
  return q;
}

py::tuple search_results(size_t queries, size_t k, py::array_t<float>* distances,
                         py::array_t<int64_t>* labels) {
  *distances = py::array_t<float>({static_cast<py::ssize_t>(queries), static_cast<py::ssize_t>(k)});
  *labels = py::array_t<int64_t>({static_cast<py::ssize_t>(queries), static_cast<py::ssize_t>(k)});
  return py::make_tuple(*distances, *labels);
}

// Runs a search without the GIL and turns a failed allocation into
// MemoryError once the GIL is back.
template <typename Body>
void without_gil(Body body) {
  bool out_of_memory = false;
  {
    py::gil_scoped_release release;
    try {
      body();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  if (out_of_memory) throw std::bad_alloc();
}

// Checks a search's arguments, makes its (D, I) arrays and runs
// search(queries, q_begin, q_end, r_begin, r_end, ids, scores) over every
// query against `rows` stored rows, without the GIL, on the thread pool.
template <typename Search>
py::tuple run_search(py::handle queries, size_t d, size_t k, size_t rows, size_t threads,
                     Metric metric, Search search) {
  const View q = checked_queries(queries, d);
  require_search_sizes(k, rows, threads);
  const size_t count = q.dim(0);
  py::array_t<float> distances;
  py::array_t<int64_t> labels;
  py::tuple result = search_results(count, k, &distances, &labels);
  const float* query_data = q.floats();
  int64_t* ids = labels.mutable_data();
  float* scores = distances.mutable_data();
  const SearchShape shape{count, rows, k, threads, smaller_is_better(metric)};
  without_gil([&] {
    parallel_search(
        shape,
        [&](size_t q_begin, size_t q_end, size_t r_begin, size_t r_end, int64_t* out_ids,
            float* out_scores) {
          search(query_data, q_begin, q_end, r_begin, r_end, out_ids, out_scores);
        },
        ids, scores);
  });
  return result;
}

// ---- Flat ------------------------------------------------------------------------

class FlatCore {
 public:
  FlatCore(size_t d, py::handle metric) : metric_(checked_metric(metric)), vectors_(d) {}

  size_t d() const { return vectors_.width(); }
  size_t ntotal() const { return vectors_.rows(); }

  // A writable view of `count` new rows for the Python layer to fill (it
  // converts the caller's array straight into it), counted by commit.
  py::array reserve(size_t count) {
    float* rows = vectors_.reserve(count);
    reserved_ = count;
    auto* keep = new std::shared_ptr<std::vector<float>>(vectors_.snapshot().block);
    py::capsule owner(keep,
                      [](void* p) { delete static_cast<std::shared_ptr<std::vector<float>>*>(p); });
    return py::array_t<float>({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(d())},
                              rows, owner);
  }
  void commit(size_t count) {
    if (count != reserved_) raise_value_error("commit: does not match the reserved rows");
    reserved_ = 0;
    vectors_.commit(count);
  }

  py::array vectors() const { return snapshot_view<float>(vectors_.snapshot(), d()); }

  py::tuple search(py::handle queries, size_t k, size_t threads) const {
    const auto snapshot = vectors_.snapshot();
    const size_t width = d();
    const int metric = static_cast<int>(metric_);
    return run_search(queries, width, k, snapshot.rows, threads, metric_,
                      [&](const float* query_data, size_t q_begin, size_t q_end, size_t r_begin,
                          size_t r_end, int64_t* out_ids, float* out_scores) {
                        norvane_knn_f32(metric, query_data + q_begin * width, width,
                                        q_end - q_begin, snapshot.data + r_begin * width, width,
                                        r_end - r_begin, width, k, out_ids, out_scores);
                        if (r_begin == 0) return;
                        for (size_t j = 0; j < (q_end - q_begin) * k; ++j) {
                          if (out_ids[j] >= 0) out_ids[j] += static_cast<int64_t>(r_begin);
                        }
                      });
  }

 private:
  Metric metric_;
  RowStore<float> vectors_;
  size_t reserved_ = 0;
};

// ---- PQ --------------------------------------------------------------------------

class PQCore {
 public:
  PQCore(size_t d, size_t subspaces, size_t clusters, py::handle metric)
      : metric_(checked_metric(metric)),
        d_(d),
        subspaces_(subspaces),
        clusters_(clusters),
        codes_(subspaces) {
    if (subspaces == 0 || d % subspaces != 0) {
      raise_value_error("M: " + std::to_string(subspaces) + " does not divide d " +
                        std::to_string(d));
    }
    if (clusters < 1 || clusters > 256) {
      raise_value_error("clusters: expected 1 to 256 (one byte per code), got " +
                        std::to_string(clusters));
    }
    checked_int32(d * clusters, "d * clusters");
  }

  size_t ntotal() const { return codes_.rows(); }
  bool trained() const { return !codebooks_.empty(); }
  size_t subspace_size() const { return d_ / subspaces_; }

  // (M, clusters, d / M) float32, copied: the index never reads the caller's.
  void set_codebooks(py::handle codebooks) {
    const View books = checked_array(codebooks, "codebooks", Dtype::kFloat32);
    require_ndim(books, 3);
    require_dim(books, 0, subspaces_, "M");
    require_dim(books, 1, clusters_, "clusters");
    require_dim(books, 2, subspace_size(), "d / M");
    std::vector<float> copy(books.floats(), books.floats() + books.size);
    for (const float value : copy) {
      if (!std::isfinite(value)) raise_value_error("codebooks: centroids must be finite");
    }
    if (ntotal() != 0) raise_value_error("codebooks: the index already holds codes");
    std::vector<float> magnitudes(subspaces_ * clusters_);
    for (size_t m = 0; m < subspaces_; ++m) {
      calculate_partial_sums_self_magnitude_f32(codebook(copy.data(), m), static_cast<int>(m),
                                                subspace_size(), static_cast<int>(clusters_),
                                                magnitudes.data());
    }
    codebooks_ = std::move(copy);
    magnitudes_ = std::move(magnitudes);
  }

  py::array codebooks() const {
    py::array_t<float> out({static_cast<py::ssize_t>(subspaces_),
                            static_cast<py::ssize_t>(clusters_),
                            static_cast<py::ssize_t>(subspace_size())});
    std::copy(codebooks_.begin(), codebooks_.end(), out.mutable_data());
    return out;
  }

  // Codes are copied into the store, then checked there: the bytes checked
  // are the bytes every later search reads.
  void add_codes(py::handle codes) {
    require_trained();
    const View c = checked_array(codes, "codes", Dtype::kUint8);
    require_ndim(c, 2);
    require_dim(c, 1, subspaces_, "M");
    const size_t count = c.dim(0);
    unsigned char* stored = codes_.reserve(count);
    std::memcpy(stored, c.bytes(), c.size);
    for (size_t i = 0; i < c.size; ++i) {
      if (stored[i] >= clusters_) {
        raise_value_error("codes: byte " + std::to_string(stored[i]) + " at [" +
                          std::to_string(i / subspaces_) + ", " + std::to_string(i % subspaces_) +
                          "] is not below clusters " + std::to_string(clusters_));
      }
    }
    codes_.commit(count);
  }

  py::array codes() const { return snapshot_view<unsigned char>(codes_.snapshot(), subspaces_); }

  py::tuple search(py::handle queries, size_t k, size_t threads) const {
    require_trained();
    const auto snapshot = codes_.snapshot();
    const bool smaller = smaller_is_better(metric_);
    return run_search(queries, d_, k, snapshot.rows, threads, metric_,
                      [&](const float* query_data, size_t q_begin, size_t q_end, size_t r_begin,
                          size_t r_end, int64_t* out_ids, float* out_scores) {
                        const size_t table_size = subspaces_ * clusters_;
                        const size_t group = group_for(table_size * sizeof(float));
                        std::vector<float> tables(group * table_size), magnitudes(group);
                        best_of_rows(
                            q_begin, q_end, group, kScoreBlockRows, r_begin, r_end, k, smaller,
                            out_ids, out_scores,
                            [&](size_t qi, size_t slot) {
                              magnitudes[slot] = fill_table(query_data + qi * d_,
                                                            tables.data() + slot * table_size);
                            },
                            [&](size_t slot, size_t start, size_t rows, float* out) {
                              score_codes(tables.data() + slot * table_size, magnitudes[slot],
                                          snapshot.data + start * subspaces_, rows, out);
                            });
                      });
  }

 private:
  const float* codebook(const float* books, size_t m) const {
    return books + m * clusters_ * subspace_size();
  }

  void require_trained() const {
    if (!trained()) raise_value_error("the index is not trained: call train(x) first");
  }

  // The query's table (squared distances for L2, dot products otherwise);
  // returns its squared norm for the cosine.
  float fill_table(const float* query, float* table) const {
    const int cluster_count = static_cast<int>(clusters_);
    for (size_t m = 0; m < subspaces_; ++m) {
      const auto fill = metric_ == Metric::kL2 ? &calculate_partial_sums_euclidean_f32
                                               : &calculate_partial_sums_dot_f32;
      fill(codebook(codebooks_.data(), m), static_cast<int>(m), subspace_size(), cluster_count,
           query, static_cast<int>(m * subspace_size()), table);
    }
    return metric_ == Metric::kCosine ? dot_product_f32(query, 0, query, 0, d_) : 0.0f;
  }

  void score_codes(const float* table, float magnitude, const unsigned char* codes, size_t rows,
                   float* out) const {
    const int cluster_count = static_cast<int>(clusters_);
    const int count = static_cast<int>(subspaces_);
    if (metric_ == Metric::kCosine) {
      norvane_pq_decoded_cosine_similarity_f32_rows(codes, subspaces_, count, cluster_count, table,
                                                    magnitudes_.data(), magnitude, rows, out);
    } else {
      norvane_assemble_and_sum_f32_rows(table, cluster_count, codes, subspaces_, count, rows, out);
    }
  }

  Metric metric_;
  size_t d_, subspaces_, clusters_;
  std::vector<float> codebooks_, magnitudes_;
  RowStore<unsigned char> codes_;
};

// ---- NVQ -------------------------------------------------------------------------

class NVQCore {
 public:
  NVQCore(size_t d, py::handle metric)
      : metric_(checked_metric(metric)), codes_(d), parameters_(kParameterCount) {}

  size_t d() const { return codes_.width(); }
  size_t ntotal() const { return codes_.rows(); }

  // Codes and parameter rows are copied into the stores and the parameters
  // checked there, so every search reads what was checked.
  void add(py::handle codes, py::handle parameters) {
    const View c = checked_array(codes, "codes", Dtype::kUint8);
    require_ndim(c, 2);
    require_dim(c, 1, d(), "the index's dimension d");
    const View p = checked_array(parameters, "parameters", Dtype::kFloat32);
    require_ndim(p, 2);
    require_dim(p, 0, c.dim(0), "one row per row of codes");
    require_dim(p, 1, kParameterCount, "growth_rate, midpoint, min_value, max_value");
    const size_t count = c.dim(0);
    float* stored = parameters_.reserve(count);
    std::memcpy(stored, p.floats(), p.size * sizeof(float));
    for (size_t i = 0; i < count; ++i) {
      const Parameters row = parameters_of_row(stored + i * kParameterCount);
      if (const char* error = parameter_error(row)) {
        raise_value_error("parameters: row " + std::to_string(i) + " " + describe(row) + ": " +
                          error);
      }
    }
    std::memcpy(codes_.reserve(count), c.bytes(), c.size);
    parameters_.commit(count);
    codes_.commit(count);
  }

  py::array codes() const { return snapshot_view<unsigned char>(codes_.snapshot(), d()); }
  py::array parameters() const {
    return snapshot_view<float>(parameters_.snapshot(), kParameterCount);
  }

  // The decoded row i, by the kernel set's own decoding: the dot product
  // with a shuffled unit vector e_j is exactly the decoded element j.
  py::array reconstruct(size_t i) const {
    if (i >= ntotal()) raise_value_error("i: out of range");
    const size_t width = d();
    const auto codes = codes_.snapshot();
    const Parameters p = parameters_of_row(parameters_.snapshot().data + i * kParameterCount);
    py::array_t<float> out(static_cast<py::ssize_t>(width));
    float* values = out.mutable_data();
    {
      py::gil_scoped_release release;
      std::vector<float> unit(width);
      for (size_t j = 0; j < width; ++j) {
        std::fill(unit.begin(), unit.end(), 0.0f);
        unit[j] = 1.0f;
        nvq_shuffle_query_in_place_8bit(unit.data(), width);
        values[j] = nvq_dot_product_8bit(unit.data(), codes.data + i * width, width, p.growth_rate,
                                         p.midpoint, p.min_value, p.max_value);
      }
    }
    return out;
  }

  py::tuple search(py::handle queries, size_t k, size_t threads) const {
    const auto codes = codes_.snapshot();
    const auto parameters = parameters_.snapshot();
    const size_t width = d();
    const bool smaller = smaller_is_better(metric_);
    return run_search(queries, width, k, codes.rows, threads, metric_,
                      [&](const float* query_data, size_t q_begin, size_t q_end, size_t r_begin,
                          size_t r_end, int64_t* out_ids, float* out_scores) {
                        const size_t group = group_for(width * sizeof(float));
                        std::vector<float> shuffled(group * width), magnitudes(group),
                            zeros(width, 0.0f);
                        best_of_rows(
                            q_begin, q_end, group, std::max<size_t>(16, kNVQBlockBytes / width),
                            r_begin, r_end, k, smaller, out_ids, out_scores,
                            [&](size_t qi, size_t slot) {
                              const float* query = query_data + qi * width;
                              float* mine = shuffled.data() + slot * width;
                              std::copy_n(query, width, mine);
                              nvq_shuffle_query_in_place_8bit(mine, width);
                              magnitudes[slot] = dot_product_f32(query, 0, query, 0, width);
                            },
                            [&](size_t slot, size_t start, size_t rows, float* out) {
                              score_codes(shuffled.data() + slot * width, zeros.data(),
                                          magnitudes[slot], codes.data + start * width,
                                          parameters.data + start * kParameterCount, rows, out);
                            });
                      });
  }

 private:
  void score_codes(const float* shuffled, const float* zeros, float magnitude,
                   const unsigned char* codes, const float* parameters, size_t rows,
                   float* out) const {
    const size_t width = d();
    if (metric_ == Metric::kL2) {
      norvane_nvq_square_l2_distance_8bit_rows(shuffled, codes, width, width, parameters, rows,
                                               out);
    } else if (metric_ == Metric::kInnerProduct) {
      norvane_nvq_dot_product_8bit_rows(shuffled, codes, width, width, parameters, rows, out);
    } else {
      // cos(q, y) = q.y / sqrt(|q|^2 |y|^2) from the packed sums, y decoded.
      for (size_t i = 0; i < rows; ++i) {
        const float* p = parameters + i * kParameterCount;
        const uint64_t packed = static_cast<uint64_t>(nvq_cosine_8bit_packed(
            shuffled, codes + i * width, width, p[0], p[1], p[2], p[3], zeros));
        const uint32_t dot_bits = static_cast<uint32_t>(packed);
        const uint32_t norm_bits = static_cast<uint32_t>(packed >> 32);
        float dot, norm;
        std::memcpy(&dot, &dot_bits, sizeof(dot));
        std::memcpy(&norm, &norm_bits, sizeof(norm));
        out[i] = dot / std::sqrt(magnitude * norm);
      }
    }
  }

  Metric metric_;
  RowStore<unsigned char> codes_;
  RowStore<float> parameters_;
};

}  // namespace

void bind_indexes(py::module_& module) {
  module.def("available_processors", &available_processors);
  py::class_<FlatCore>(module, "FlatCore")
      .def(py::init<size_t, py::handle>())
      .def_property_readonly("d", &FlatCore::d)
      .def_property_readonly("ntotal", &FlatCore::ntotal)
      .def("reserve", &FlatCore::reserve)
      .def("commit", &FlatCore::commit)
      .def("vectors", &FlatCore::vectors)
      .def("search", &FlatCore::search);
  py::class_<PQCore>(module, "PQCore")
      .def(py::init<size_t, size_t, size_t, py::handle>())
      .def_property_readonly("ntotal", &PQCore::ntotal)
      .def_property_readonly("is_trained", &PQCore::trained)
      .def("set_codebooks", &PQCore::set_codebooks)
      .def("codebooks", &PQCore::codebooks)
      .def("add_codes", &PQCore::add_codes)
      .def("codes", &PQCore::codes)
      .def("search", &PQCore::search);
  py::class_<NVQCore>(module, "NVQCore")
      .def(py::init<size_t, py::handle>())
      .def_property_readonly("ntotal", &NVQCore::ntotal)
      .def("add", &NVQCore::add)
      .def("codes", &NVQCore::codes)
      .def("parameters", &NVQCore::parameters)
      .def("reconstruct", &NVQCore::reconstruct)
      .def("search", &NVQCore::search);
}

}  // namespace norvane_py
