// SPDX-License-Identifier: Apache-2.0
// The float search calls (rows, cross, knn; dot, L2, cosine) with any float
// bit patterns, lengths across every set's paths, counts across the tile
// edges and strides above the length: every output must be the set's single
// kernel's bits for its pair, inputs flush against an inaccessible page and
// read-only, outputs framed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/guarded_buffer.h"
#include "support/kernel_sets.h"
#include "support/search_sets.h"
#include "support/test_data.h"

namespace norvane_fuzz {
namespace {

using norvane_test::GuardedBuffer;
using norvane_test::KernelSet;

constexpr size_t kMaxLength = 800;
constexpr size_t kMaxQueries = 9;  // past two tiles of every set
constexpr size_t kMaxRows = 70;
constexpr size_t kMaxStrideGap = 5;
// The exponent bits are all ones and the fraction is non-zero, so this float is a NaN and compares
// unequal even to itself. Checks for it must therefore go through the bits, never through ==.
constexpr uint32_t kFrameBits = 0x7fa5a5a5u;

// One decoded case, shared unchanged by all kernel sets. The two vectors hold exactly Extent()
// floats, so the last query and the last row end where their data ends.
struct Input {
  int metric;  // NORVANE_METRIC_*
  int call;    // 0 rows, 1 cross, 2 knn
  size_t length, query_count, row_count, query_stride, row_stride, k;
  std::vector<float> queries, rows;
  std::string Label() const {
    static const char* const kCalls[] = {"rows", "cross", "knn"};
    return std::string(kCalls[call]) + " metric " + std::to_string(metric) + ", length " +
           std::to_string(length) + ", " + std::to_string(query_count) + " x " +
           std::to_string(row_count) + ", strides " + std::to_string(query_stride) + "/" +
           std::to_string(row_stride) + ", k " + std::to_string(k);
  }
};

// The last vector gets no trailing gap: 3 vectors of length 5 at stride 7 need 2 * 7 + 5 = 19
// floats, not 21. A call that read a full stride for the last one would leave the data. The zero
// check keeps count - 1 from wrapping around.
size_t Extent(size_t count, size_t stride, size_t length) {
  return count == 0 ? 0 : (count - 1) * stride + length;
}

// The fields are drawn in a fixed order and later draws depend on earlier ones, so moving a draw
// changes what a saved input decodes to.
Input Decode(FuzzInput& in) {
  Input x;
  x.metric = in.Int(0, 2);
  x.call = in.Int(0, 2);
  x.length = in.Length(kMaxLength);
  // A rows call takes one query, so the count is fixed at 1 and the checks can use the same q and
  // r loops for all calls.
  x.query_count = x.call == 0 ? 1 : in.Size(kMaxQueries);
  x.row_count = in.Size(kMaxRows);
  x.query_stride = x.length + in.Size(kMaxStrideGap);
  x.row_stride = x.length + in.Size(kMaxStrideGap);
  // k starts at 1 and may exceed row_count, which makes knn fill places that have no row.
  x.k = 1 + in.Size(x.row_count + 2);
  std::vector<std::vector<float>> v =
      in.FloatColumns({Extent(x.query_count, x.query_stride, x.length),
                       Extent(x.row_count, x.row_stride, x.length)});
  x.queries = std::move(v[0]);
  x.rows = std::move(v[1]);
  return x;
}

[[noreturn]] void Fail(const KernelSet& set, const Input& x, const std::string& what) {
  fprintf(stderr, "%s on %s: %s\n", x.Label().c_str(), set.name, what.c_str());
  abort();
}

float Single(const norvane::DispatchTable& t, int metric, const float* a, const float* b,
             size_t length) {
  if (metric == NORVANE_METRIC_DOT) return t.dot_product_f32(a, 0, b, 0, length);
  if (metric == NORVANE_METRIC_L2) return t.euclidean_f32(a, 0, b, 0, length);
  return t.cosine_f32(a, 0, b, 0, length);
}

// A strict weak ordering even with NaN, as std::stable_sort requires: NaN is better than nothing,
// and two NaNs are equivalent. For L2 scores {3, NaN, 1, 3} the sorted rows are 2, 0, 3, 1.
bool Better(int metric, float x, float y) {
  if (x != x) return false;
  if (y != y) return true;
  return metric == NORVANE_METRIC_L2 ? x < y : x > y;
}

// Computes the expected scores with the set's single kernels, then makes the chosen search call of
// the same set and compares. Sets are not compared with each other, because their last bits may
// differ.
void CheckSet(const KernelSet& set, const Input& x) {
  const norvane::DispatchTable& single = *set.table;
  const norvane::SearchTable& search = norvane_test::SearchTableFor(set);
  GuardedBuffer qbuf(x.queries.size() * sizeof(float)), rbuf(x.rows.size() * sizeof(float));
  const float* queries = qbuf.Place(x.queries.data(), x.queries.size(), true);
  const float* rows = rbuf.Place(x.rows.data(), x.rows.size(), true);
  // The data must be in place before this, since any write to the inputs from here on faults.
  qbuf.MakeReadOnly();
  rbuf.MakeReadOnly();
  float frame;
  memcpy(&frame, &kFrameBits, sizeof frame);
  const auto framed = [&](float v) { return norvane_test::FloatBits(v) == kFrameBits; };
  // scores[q * row_count + r]: the single kernel's, the oracle.
  std::vector<float> want(x.query_count * x.row_count);
  for (size_t q = 0; q < x.query_count; ++q)
    for (size_t r = 0; r < x.row_count; ++r)
      want[q * x.row_count + r] =
          Single(single, x.metric, queries + q * x.query_stride, rows + r * x.row_stride, x.length);
  const auto same = [](float a, float b) { return norvane_test::SameFloat(a, b); };

  if (x.call == 0 || x.call == 1) {
    // Cross gets two spare floats per query. With 2 queries and 3 rows the stride is 5, so
    // elements 3, 4, 8 and 9 are gaps and element 10 is the frame after the output.
    const size_t out_stride = x.row_count + (x.call == 1 ? 2 : 0);
    std::vector<float> out(x.query_count * out_stride + 1, frame);
    using Rows = decltype(search.norvane_dot_product_f32_rows);
    using Cross = decltype(search.norvane_dot_product_f32_cross);
    // Both arrays are indexed by the metric, so their order must follow the NORVANE_METRIC_*
    // values: L2 0, dot 1, cosine 2.
    const Rows rows_call[] = {search.norvane_euclidean_f32_rows,
                              search.norvane_dot_product_f32_rows, search.norvane_cosine_f32_rows};
    const Cross cross_call[] = {search.norvane_euclidean_f32_cross,
                                search.norvane_dot_product_f32_cross,
                                search.norvane_cosine_f32_cross};
    if (x.call == 0) {
      rows_call[x.metric](queries, rows, x.row_stride, x.length, x.row_count, out.data());
    } else {
      cross_call[x.metric](queries, x.query_stride, x.query_count, rows, x.row_stride, x.row_count,
                           x.length, out.data(), out_stride);
    }
    for (size_t q = 0; q < x.query_count; ++q)
      for (size_t r = 0; r < out_stride; ++r) {
        const float got = out[q * out_stride + r];
        if (r >= x.row_count) {
          if (!framed(got)) Fail(set, x, "wrote into a gap of out_stride");
        } else if (!same(want[q * x.row_count + r], got)) {
          Fail(set, x,
               "query " + std::to_string(q) + " row " + std::to_string(r) +
                   " differs from the single kernel");
        }
      }
    if (!framed(out.back())) Fail(set, x, "wrote past the output");
    return;
  }

  // The export, and for L2 also the path through the dot products, which the
  // export takes only from a number of queries per set.
  const auto check_knn = [&](const std::string& call, const auto& knn) {
    // No row index reaches 77 because kMaxRows is 70, so the extra last id cannot be mistaken for
    // a result.
    std::vector<int64_t> ids(x.query_count * x.k + 1, 77);
    std::vector<float> scores(x.query_count * x.k + 1, frame);
    knn(ids.data(), scores.data());
    for (size_t q = 0; q < x.query_count; ++q) {
      // Starting from ascending row indices, the stable sort leaves equal scores and NaNs in index
      // order, which is the tie rule knn promises.
      std::vector<int64_t> order(x.row_count);
      for (size_t r = 0; r < x.row_count; ++r) order[r] = static_cast<int64_t>(r);
      const float* s = want.data() + q * x.row_count;
      std::stable_sort(order.begin(), order.end(),
                       [&](int64_t a, int64_t b) { return Better(x.metric, s[a], s[b]); });
      const float pad = x.metric == NORVANE_METRIC_L2 ? INFINITY : -INFINITY;
      for (size_t j = 0; j < x.k; ++j) {
        // With 2 rows and k 4, places 2 and 3 must hold id -1 and the pad score, after any NaN
        // row.
        const int64_t want_id = j < x.row_count ? order[j] : -1;
        const float want_score = j < x.row_count ? s[order[j]] : pad;
        if (ids[q * x.k + j] != want_id || !same(want_score, scores[q * x.k + j]))
          Fail(set, x,
               call + ": query " + std::to_string(q) + " place " + std::to_string(j) +
                   " is not the single scores' order");
      }
    }
    if (ids.back() != 77 || !framed(scores.back())) Fail(set, x, call + " wrote past the results");
  };
  check_knn("knn", [&](int64_t* ids, float* scores) {
    search.norvane_knn_f32(x.metric, queries, x.query_stride, x.query_count, rows, x.row_stride,
                           x.row_count, x.length, x.k, ids, scores);
  });
  // The expected order and scores stay those of the single euclidean_f32, so the detour through
  // dot products may not change a bit or a place.
  if (x.metric == NORVANE_METRIC_L2) {
    check_knn("knn through dots", [&](int64_t* ids, float* scores) {
      norvane_test::KnnL2PathsFor(set).through_dots(queries, x.query_stride, x.query_count, rows,
                                                    x.row_stride, x.row_count, x.length, x.k, ids,
                                                    scores);
    });
  }
}

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::FuzzInput in(data, size);
  const norvane_fuzz::Input x = norvane_fuzz::Decode(in);
  for (const norvane_test::KernelSet& set : norvane_test::AllKernelSets()) {
    // The check must come first, because running a set the processor lacks would die of an illegal
    // instruction.
    if (set.cpu_can_run()) norvane_fuzz::CheckSet(set, x);
  }
  return 0;
}
