// SPDX-License-Identifier: Apache-2.0
// The search calls of each kernel set against that set's single kernels,
// bit for bit: every output of a batch call is the single call's result for
// its pair, and nothing is written outside the described outputs.
#include <float.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/kernel_sets.h"
#include "support/search_sets.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

// A value no call computes from the inputs below, marking untouched places.
constexpr uint32_t kUntouchedBits = 0x7fa5a5a5u;  // a NaN with a fixed payload
float Untouched() {
  float x;
  memcpy(&x, &kUntouchedBits, sizeof x);
  return x;
}
bool IsUntouched(float x) { return FloatBits(x) == kUntouchedBits; }

// count vectors of `length` at `stride`, the last one ending flush against an
// inaccessible page and all of them read-only: any read past the described
// ranges, or any write into them, faults.
class GuardedVectors {
 public:
  GuardedVectors(std::mt19937& rng, size_t count, size_t stride, size_t length, DataKind kind)
      : size_(count == 0 ? 0 : (count - 1) * stride + length),
        host_(RandomFloats(rng, size_, kind)),
        buffer_(size_ * sizeof(float)),
        data_(buffer_.Place(host_.data(), size_, /*at_end=*/true)),
        stride_(stride) {
    buffer_.MakeReadOnly();
  }
  const float* data() const { return data_; }
  const float* at(size_t i) const { return data_ + i * stride_; }

 private:
  size_t size_;
  std::vector<float> host_;
  GuardedBuffer buffer_;
  const float* data_;
  size_t stride_;
};

using PairScore = float (*)(const float*, size_t, const float*, size_t, size_t);
using RowsCall = void (*)(const float*, const float*, size_t, size_t, size_t, float*);
using CrossCall = void (*)(const float*, size_t, size_t, const float*, size_t, size_t, size_t,
                           float*, size_t);

struct FloatFamily {
  const char* name;
  int metric;
  PairScore (*single)(const norvane::DispatchTable&);
  RowsCall (*rows)(const norvane::SearchTable&);
  CrossCall (*cross)(const norvane::SearchTable&);
};

const FloatFamily kFamilies[] = {
    {"dot", NORVANE_METRIC_DOT, [](const norvane::DispatchTable& t) { return t.dot_product_f32; },
     [](const norvane::SearchTable& s) { return s.norvane_dot_product_f32_rows; },
     [](const norvane::SearchTable& s) { return s.norvane_dot_product_f32_cross; }},
    {"l2", NORVANE_METRIC_L2, [](const norvane::DispatchTable& t) { return t.euclidean_f32; },
     [](const norvane::SearchTable& s) { return s.norvane_euclidean_f32_rows; },
     [](const norvane::SearchTable& s) { return s.norvane_euclidean_f32_cross; }},
    {"cosine", NORVANE_METRIC_COSINE, [](const norvane::DispatchTable& t) { return t.cosine_f32; },
     [](const norvane::SearchTable& s) { return s.norvane_cosine_f32_rows; },
     [](const norvane::SearchTable& s) { return s.norvane_cosine_f32_cross; }},
};

// The export, and for L2 also each of the two paths a set can take whatever
// the export chooses at a given query count.
struct KnnPath {
  const char* name;
  std::function<void(int, const float*, size_t, size_t, const float*, size_t, size_t, size_t,
                     size_t, int64_t*, float*)>
      run;
};

class SearchFloatTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const norvane::DispatchTable& single() const { return *GetParam().table; }
  const norvane::SearchTable& search() const { return SearchTableFor(GetParam()); }
  size_t lanes() const { return static_cast<size_t>(GetParam().arith.lanes); }
  std::vector<KnnPath> KnnPathsOf(int metric) const {
    std::vector<KnnPath> paths = {{"export", search().norvane_knn_f32}};
    if (metric != NORVANE_METRIC_L2) return paths;
    const KnnL2Paths l2 = KnnL2PathsFor(GetParam());
    for (const auto& [name, path] : {std::make_pair("through dots", l2.through_dots),
                                     std::make_pair("through distances", l2.through_distances)}) {
      paths.push_back(
          {name, [path = path](int, const float* queries, size_t query_stride, size_t query_count,
                               const float* rows, size_t row_stride, size_t row_count,
                               size_t length, size_t k, int64_t* ids, float* scores) {
             path(queries, query_stride, query_count, rows, row_stride, row_count, length, k, ids,
                  scores);
           }});
    }
    return paths;
  }
  std::mt19937 rng_{20261221};
};

// Lengths through every path and tail of the set, and two long ones.
std::vector<size_t> TileLengths(size_t lanes) {
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 4 * lanes + 1; ++len) lengths.push_back(len);
  lengths.push_back(768);
  lengths.push_back(784);
  return lengths;
}

TEST_P(SearchFloatTest, RowsAreTheSingleScores) {
  for (const FloatFamily& f : kFamilies) {
    for (size_t length : TileLengths(lanes())) {
      for (size_t extra_stride : {0, 3}) {
        const size_t stride = length + extra_stride;
        for (size_t count : {0, 1, 2, 7, 8, 9, 63, 64, 65, 130, 300}) {
          SCOPED_TRACE(testing::Message() << f.name << " length " << length << " stride " << stride
                                          << " count " << count);
          const GuardedVectors query(rng_, 1, length, length, DataKind::kUnit);
          const GuardedVectors rows(rng_, count, stride, length, DataKind::kUnit);
          std::vector<float> out(count + 2, Untouched());
          f.rows(search())(query.data(), rows.data(), stride, length, count, out.data() + 1);
          for (size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(
                BitsEqual(f.single(single())(query.data(), 0, rows.at(i), 0, length), out[i + 1]))
                << "row " << i;
          }
          EXPECT_TRUE(IsUntouched(out.front()) && IsUntouched(out.back()));
        }
      }
    }
  }
}

TEST_P(SearchFloatTest, RowsOfAManyRowCall) {
  const size_t length = 2 * lanes() + 1, count = 20000;
  const GuardedVectors query(rng_, 1, length, length, DataKind::kSpecials);
  const GuardedVectors rows(rng_, count, length, length, DataKind::kSpecials);
  for (const FloatFamily& f : kFamilies) {
    std::vector<float> out(count);
    f.rows(search())(query.data(), rows.data(), length, length, count, out.data());
    for (size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(BitsEqual(f.single(single())(query.data(), 0, rows.at(i), 0, length), out[i]))
          << f.name << " row " << i;
    }
  }
}

TEST_P(SearchFloatTest, CrossIsTheSingleScoresAndLeavesGaps) {
  const auto expect_single_scores = [this](const FloatFamily& f, size_t length, size_t query_count,
                                           size_t row_count, DataKind query_kind) {
    SCOPED_TRACE(testing::Message()
                 << f.name << " length " << length << ", " << query_count << " x " << row_count);
    const size_t query_stride = length + 1, row_stride = length + 5;
    const size_t out_stride = row_count + 3;
    const GuardedVectors queries(rng_, query_count, query_stride, length, query_kind);
    const GuardedVectors rows(rng_, row_count, row_stride, length, DataKind::kUnit);
    std::vector<float> out(query_count * out_stride + 1, Untouched());
    f.cross(search())(queries.data(), query_stride, query_count, rows.data(), row_stride, row_count,
                      length, out.data(), out_stride);
    for (size_t q = 0; q < query_count; ++q) {
      for (size_t r = 0; r < out_stride; ++r) {
        const float got = out[q * out_stride + r];
        if (r >= row_count) {
          ASSERT_TRUE(IsUntouched(got)) << "gap written at " << q << ", " << r;
          continue;
        }
        ASSERT_TRUE(BitsEqual(f.single(single())(queries.at(q), 0, rows.at(r), 0, length), got))
            << "query " << q << " row " << r;
      }
    }
    EXPECT_TRUE(IsUntouched(out.back()));
  };
  const size_t n = lanes();
  for (const FloatFamily& f : kFamilies) {
    // 1024: the longest rows a four-row tile copies to its aligned block, 1031:
    // rows too long for it.
    for (size_t length : {size_t{1}, n, 4 * n - 1, 4 * n, 4 * n + 1, 8 * n + 3, size_t{784},
                          size_t{1024}, size_t{1031}}) {
      for (size_t query_count : {0, 1, 2, 3, 4, 5, 7, 9, 17}) {
        for (size_t row_count : {0, 1, 4, 5, 9, 64, 65, 130}) {
          expect_single_scores(f, length, query_count, row_count, DataKind::kSpecials);
        }
      }
    }
    // Rows this long leave room for a few queries per block: several blocks.
    // Plain numbers, as a special in so long a query would make every cosine
    // NaN whatever its norm.
    expect_single_scores(f, 9001, 17, 9, DataKind::kUnit);
  }
}

// Dot products whose every product underflows to -0.0: the single call keeps
// that sign only on a narrow-path vector of exactly its width (4 or 8
// elements), so the cross call must send each length the single call's way,
// on both sides of the narrow path's longest vector.
TEST_P(SearchFloatTest, CrossTakesTheSinglePathOnBothSidesOfTheNarrowOne) {
  const size_t narrow = GetParam().arith.narrow_max, count = 5;
  if (narrow == 0) GTEST_SKIP() << GetParam().name << " has no narrow path";
  for (size_t length : {narrow, narrow + 1}) {
    const std::vector<float> queries(count * length, 1e-30f), rows(count * length, -1e-30f);
    std::vector<float> out(count * count, Untouched());
    search().norvane_dot_product_f32_cross(queries.data(), length, count, rows.data(), length,
                                           count, length, out.data(), count);
    const float single_score = single().dot_product_f32(queries.data(), 0, rows.data(), 0, length);
    ASSERT_EQ(length == narrow, std::signbit(single_score)) << "the probe tells the paths apart";
    for (float got : out) ASSERT_TRUE(BitsEqual(single_score, got)) << "length " << length;
  }
}

// Dot products whose every product underflows to -0.0, on the wide path.
// With fused multiply-adds each lane's sum stays -0.0, but the padded lanes
// of a partial tail still add 0 * 0 and turn theirs to +0.0, so the single
// score is -0.0 exactly when the length is whole vectors; without fusing,
// +0 + -0 makes every sum +0.0. Tiles and lone rows alike must start their
// sums and pad their tails as the single kernel does.
TEST_P(SearchFloatTest, UnderflowedDotsKeepTheSingleSignOnTheWidePath) {
  const size_t n = lanes(), count = 5;
  const model::Arith& arith = GetParam().arith;
  std::vector<size_t> lengths;
  for (size_t len = arith.narrow_max + 1; len <= 5 * n + 1; ++len) lengths.push_back(len);
  lengths.push_back(784);
  lengths.push_back(785);
  for (size_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const std::vector<float> queries(count * length, 1e-30f), rows(count * length, -1e-30f);
    const float single_score = single().dot_product_f32(queries.data(), 0, rows.data(), 0, length);
    ASSERT_EQ(arith.fused && length % n == 0, std::signbit(single_score)) << "the worked sign";
    std::vector<float> crossed(count * count, Untouched()), scanned(count, Untouched());
    search().norvane_dot_product_f32_cross(queries.data(), length, count, rows.data(), length,
                                           count, length, crossed.data(), count);
    search().norvane_dot_product_f32_rows(queries.data(), rows.data(), length, length, count,
                                          scanned.data());
    for (float got : crossed) ASSERT_TRUE(BitsEqual(single_score, got)) << "cross";
    for (float got : scanned) ASSERT_TRUE(BitsEqual(single_score, got)) << "rows";
  }
}

// The expected k best: the single scores, stably sorted with numbers before
// NaN, padded with id -1 and the metric's worst infinity.
void ExpectedKnn(const std::vector<float>& scores, bool smaller_is_better, size_t k,
                 std::vector<int64_t>& ids, std::vector<float>& best) {
  std::vector<int64_t> order(scores.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int64_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    const float x = scores[a], y = scores[b];
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return smaller_is_better ? x < y : x > y;
  });
  ids.assign(k, -1);
  best.assign(k, smaller_is_better ? INFINITY : -INFINITY);
  for (size_t j = 0; j < k && j < order.size(); ++j) {
    ids[j] = order[j];
    best[j] = scores[order[j]];
  }
}

// Whether one query's k places hold the best of `all` (the single scores of
// its rows): the same ids, and the same scores bit for bit.
testing::AssertionResult PlacesHoldTheBest(const std::vector<float>& all, bool smaller_is_better,
                                           size_t k, const int64_t* ids, const float* scores) {
  std::vector<int64_t> want_ids;
  std::vector<float> want_scores;
  ExpectedKnn(all, smaller_is_better, k, want_ids, want_scores);
  for (size_t j = 0; j < k; ++j) {
    if (want_ids[j] != ids[j] || !BitsEqual(want_scores[j], scores[j])) {
      return testing::AssertionFailure()
             << "place " << j << ": id " << ids[j] << " score " << scores[j] << ", want id "
             << want_ids[j] << " score " << want_scores[j];
    }
  }
  return testing::AssertionSuccess();
}

TEST_P(SearchFloatTest, KnnKeepsTheBestSingleScoresInOrder) {
  const size_t n = lanes();
  for (const FloatFamily& f : kFamilies) {
    const bool smaller_is_better = f.metric == NORVANE_METRIC_L2;
    for (size_t length : {size_t{3}, n + 1, 4 * n + 3, size_t{784}}) {
      for (size_t row_count : {0, 1, 6, 40, 130}) {
        // Repeated rows give equal scores; specials give NaN and infinities.
        std::vector<float> rows = RandomFloats(rng_, row_count * length, DataKind::kSpecials);
        for (size_t r = 3; r < row_count; r += 4) {
          std::copy_n(rows.begin() + (r - 2) * length, length, rows.begin() + r * length);
        }
        // 1025: one more query than a pass over the rows keeps bars for.
        for (size_t query_count : {1, 5, 1025}) {
          if (query_count > 5 && (length != 4 * n + 3 || row_count != 40)) continue;
          const std::vector<float> queries =
              RandomFloats(rng_, query_count * length, DataKind::kUnit);
          for (size_t k : {size_t{1}, size_t{3}, row_count, row_count + 2}) {
            if (k == 0) continue;
            SCOPED_TRACE(testing::Message()
                         << f.name << " length " << length << " rows " << row_count << " queries "
                         << query_count << " k " << k);
            std::vector<std::vector<float>> all(query_count, std::vector<float>(row_count));
            for (size_t q = 0; q < query_count; ++q) {
              for (size_t r = 0; r < row_count; ++r) {
                all[q][r] = f.single(single())(queries.data() + q * length, 0,
                                               rows.data() + r * length, 0, length);
              }
            }
            for (const KnnPath& path : KnnPathsOf(f.metric)) {
              SCOPED_TRACE(path.name);
              std::vector<int64_t> ids(query_count * k + 1, 77);
              std::vector<float> scores(query_count * k + 1, Untouched());
              path.run(f.metric, queries.data(), length, query_count, rows.data(), length,
                       row_count, length, k, ids.data(), scores.data());
              for (size_t q = 0; q < query_count; ++q) {
                ASSERT_TRUE(PlacesHoldTheBest(all[q], smaller_is_better, k, ids.data() + q * k,
                                              scores.data() + q * k))
                    << "query " << q;
              }
              EXPECT_EQ(77, ids.back());
              EXPECT_TRUE(IsUntouched(scores.back()));
            }
          }
        }
      }
    }
  }
}

// knn by distance where sets rule rows out before computing their single
// distance: rows a hair from the queries beside far ones (the norms cancel),
// rows one ulp apart (ties and near-ties at the bar), magnitudes from
// subnormal to overflowing squares, rows that each come nearer their query
// than the last (the bar moves inside a tile, between other queries'
// pairs), rows and queries a hair either side of the largest finite squared
// norm (one norm infinite, the distance finite), and more rows than one pass
// holds the norms of. Several queries, so that the tiles run, on each path.
TEST_P(SearchFloatTest, KnnByDistanceKeepsTheNearestThroughEveryShortCut) {
  enum class Rows { kNearTheQueries, kUlpsApart, kWide, kNearerEachTime, kOverflowing, kMany };
  struct Case {
    const char* name;
    Rows rows;
    size_t row_count;
  };
  const Case cases[] = {{"near the queries", Rows::kNearTheQueries, 300},
                        {"ulps apart", Rows::kUlpsApart, 200},
                        {"wide magnitudes", Rows::kWide, 300},
                        {"nearer each time", Rows::kNearerEachTime, 300},
                        {"norms a hair over the range", Rows::kOverflowing, 300},
                        {"more rows than a pass of norms", Rows::kMany, 2100}};
  const size_t n = lanes(), query_count = 7;
  for (const Case& c : cases) {
    for (size_t length : {n + 1, 4 * n + 3, size_t{784}}) {
      if (c.rows == Rows::kMany && length == 784) continue;
      const DataKind kind = c.rows == Rows::kWide ? DataKind::kWide : DataKind::kUnit;
      std::vector<float> queries = RandomFloats(rng_, query_count * length, kind);
      std::vector<float> rows = RandomFloats(rng_, c.row_count * length, kind);
      // Even rows are a query plus the row's own noise times noise(r).
      const auto near_queries = [&](const std::function<float(size_t)>& noise) {
        for (size_t r = 0; r < c.row_count; r += 2) {
          const float* from = queries.data() + (r / 2 % query_count) * length;
          for (size_t i = 0; i < length; ++i)
            rows[r * length + i] = from[i] + rows[r * length + i] * noise(r);
        }
      };
      if (c.rows == Rows::kNearTheQueries) {
        for (float& x : queries) x *= 1000;
        near_queries([](size_t) { return 1e-3f; });  // a millionth of the query's size
      } else if (c.rows == Rows::kUlpsApart) {
        // Every row is the first query with one element r / 2 ulps up.
        for (size_t r = 0; r < c.row_count; ++r) {
          std::copy_n(queries.begin(), length, rows.begin() + r * length);
          float& x = rows[r * length + r % length];
          for (size_t step = 0; step < r / 2; ++step) x = std::nextafter(x, INFINITY);
        }
      } else if (c.rows == Rows::kNearerEachTime) {
        // Near enough to enter, far enough for the bound to tell them apart.
        near_queries([&](size_t r) { return 0.5f * (1 - static_cast<float>(r) / c.row_count); });
      } else if (c.rows == Rows::kOverflowing) {
        // Squared norms of 0.999 FLT_MAX (even queries) and 1.001 (odd:
        // infinite); every row about as long. A query's even rows are it
        // times 1 + d (even queries: infinite row norms) or 1 - d (odd:
        // finite), d falling from 0.003 to 0.0006, so that each enters.
        const auto scale_to = [length](float* v, double squared_norm) {
          double sum = 0;
          for (size_t i = 0; i < length; ++i) sum += static_cast<double>(v[i]) * v[i];
          const float factor = static_cast<float>(std::sqrt(squared_norm / sum));
          for (size_t i = 0; i < length; ++i) v[i] *= factor;
        };
        for (size_t q = 0; q < query_count; ++q)
          scale_to(queries.data() + q * length, (q % 2 == 0 ? 0.999 : 1.001) * FLT_MAX);
        for (size_t r = 0; r < c.row_count; ++r) scale_to(rows.data() + r * length, FLT_MAX);
        for (size_t r = 0; r < c.row_count; r += 2) {
          const size_t q = r / 2 % query_count;
          const float d = 0.003f - 0.0024f * static_cast<float>(r) / c.row_count;
          const float factor = q % 2 == 0 ? 1 + d : 1 - d;
          for (size_t i = 0; i < length; ++i)
            rows[r * length + i] = queries[q * length + i] * factor;
        }
      }
      for (size_t k : {size_t{1}, size_t{10}}) {
        std::vector<std::vector<float>> all(query_count, std::vector<float>(c.row_count));
        for (size_t q = 0; q < query_count; ++q) {
          for (size_t r = 0; r < c.row_count; ++r) {
            all[q][r] =
                single().euclidean_f32(queries.data(), q * length, rows.data(), r * length, length);
          }
        }
        for (const KnnPath& path : KnnPathsOf(NORVANE_METRIC_L2)) {
          SCOPED_TRACE(testing::Message()
                       << c.name << " length " << length << " k " << k << " " << path.name);
          std::vector<int64_t> ids(query_count * k);
          std::vector<float> scores(query_count * k);
          path.run(NORVANE_METRIC_L2, queries.data(), length, query_count, rows.data(), length,
                   c.row_count, length, k, ids.data(), scores.data());
          for (size_t q = 0; q < query_count; ++q) {
            ASSERT_TRUE(
                PlacesHoldTheBest(all[q], true, k, ids.data() + q * k, scores.data() + q * k))
                << "query " << q;
          }
        }
      }
    }
  }
}

// -0.0 and +0.0 are equal scores: the lower row keeps its place whichever
// sign it has, and each keeps its own sign. Underflowed products give -0.0
// on a narrow-path vector of exactly its width and, with fused multiply-adds,
// on the wide path at whole vectors (see above); three queries go through
// the tiles there.
TEST_P(SearchFloatTest, KnnTiesSignedZerosByRowIndex) {
  const model::Arith& arith = GetParam().arith;
  std::vector<size_t> lengths;
  if (arith.narrow_max != 0) lengths.push_back(arith.narrow_max);
  if (arith.fused) lengths.push_back(4 * lanes());
  if (lengths.empty()) GTEST_SKIP() << GetParam().name << " gives no -0.0 dot product";
  const size_t row_count = 4, query_count = 3;
  for (size_t length : lengths) {
    const std::vector<float> queries(query_count * length, 1e-30f);
    std::vector<float> rows(row_count * length);
    for (size_t r = 0; r < row_count; ++r) {
      std::fill_n(rows.begin() + r * length, length, r % 2 == 0 ? -1e-30f : 1e-30f);
    }
    std::vector<float> all(row_count);
    for (size_t r = 0; r < row_count; ++r) {
      all[r] = single().dot_product_f32(queries.data(), 0, rows.data(), r * length, length);
    }
    ASSERT_TRUE(std::signbit(all[0]) && !std::signbit(all[1])) << "both zeros, length " << length;
    for (size_t k : {1, 3}) {
      std::vector<int64_t> ids(query_count * k);
      std::vector<float> scores(query_count * k);
      search().norvane_knn_f32(NORVANE_METRIC_DOT, queries.data(), length, query_count, rows.data(),
                               length, row_count, length, k, ids.data(), scores.data());
      for (size_t q = 0; q < query_count; ++q) {
        EXPECT_TRUE(PlacesHoldTheBest(all, false, k, ids.data() + q * k, scores.data() + q * k))
            << "length " << length << " k " << k << " query " << q;
      }
    }
  }
}

TEST_P(SearchFloatTest, KnnWithAnUnknownMetricWritesNothing) {
  const float data[4] = {1, 2, 3, 4};
  int64_t ids[2] = {5, 5};
  float scores[2] = {Untouched(), Untouched()};
  for (int metric : {-1, 3}) {
    search().norvane_knn_f32(metric, data, 2, 1, data, 2, 2, 2, 2, ids, scores);
    EXPECT_EQ(5, ids[0]);
    EXPECT_TRUE(IsUntouched(scores[1]));
  }
}

// Callers on many threads share nothing: each gets the one-thread bits.
TEST_P(SearchFloatTest, ConcurrentCallersGetTheSameBits) {
  const size_t length = 4 * lanes() + 5, query_count = 7, row_count = 150, k = 5;
  const std::vector<float> queries = RandomFloats(rng_, query_count * length, DataKind::kUnit);
  const std::vector<float> rows = RandomFloats(rng_, row_count * length, DataKind::kUnit);
  struct Results {
    std::vector<float> cross, scores;
    std::vector<int64_t> ids;
  };
  const auto sized = [&] {
    return Results{std::vector<float>(query_count * row_count), std::vector<float>(query_count * k),
                   std::vector<int64_t>(query_count * k)};
  };
  const auto run = [&](Results& out) {
    for (int repeat = 0; repeat < 20; ++repeat) {
      search().norvane_euclidean_f32_cross(queries.data(), length, query_count, rows.data(), length,
                                           row_count, length, out.cross.data(), row_count);
      search().norvane_knn_f32(NORVANE_METRIC_COSINE, queries.data(), length, query_count,
                               rows.data(), length, row_count, length, k, out.ids.data(),
                               out.scores.data());
    }
  };
  Results alone = sized();
  run(alone);
  std::vector<Results> each(4, sized());
  std::vector<std::thread> threads;
  for (Results& r : each) threads.emplace_back(run, std::ref(r));
  for (std::thread& t : threads) t.join();
  for (const Results& r : each) {
    EXPECT_EQ(0, memcmp(alone.cross.data(), r.cross.data(), alone.cross.size() * sizeof(float)));
    EXPECT_EQ(alone.ids, r.ids);
    EXPECT_EQ(0, memcmp(alone.scores.data(), r.scores.data(), alone.scores.size() * sizeof(float)));
  }
}

TEST_P(SearchFloatTest, CodeRowsAreTheSingleScores) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (int clusters : {16, 256}) {
    for (int subspaces : {0, 1, 8, 33}) {
      for (size_t count : {0, 1, 5}) {
        SCOPED_TRACE(testing::Message() << "clusters " << clusters << " subspaces " << subspaces
                                        << " count " << count);
        const size_t stride = static_cast<size_t>(subspaces) + 1;
        std::vector<unsigned char> codes(count * stride + 1);
        for (auto& c : codes) c = static_cast<unsigned char>(byte(rng_) % clusters);
        const size_t table_size = static_cast<size_t>(clusters) * subspaces + 1;
        const std::vector<float> dots = RandomFloats(rng_, table_size, DataKind::kUnit);
        std::vector<float> magnitudes = RandomFloats(rng_, table_size, DataKind::kUnit);
        for (float& m : magnitudes) m = std::fabs(m);
        std::vector<float> out(count + 1, Untouched());
        search().norvane_assemble_and_sum_f32_rows(dots.data(), clusters, codes.data(), stride,
                                                   subspaces, count, out.data());
        for (size_t i = 0; i < count; ++i) {
          ASSERT_TRUE(BitsEqual(single().assemble_and_sum_f32(
                                    dots.data(), clusters, codes.data() + i * stride, 0, subspaces),
                                out[i]));
        }
        EXPECT_TRUE(IsUntouched(out[count]));
        search().norvane_pq_decoded_cosine_similarity_f32_rows(
            codes.data(), stride, subspaces, clusters, dots.data(), magnitudes.data(), 2.5f, count,
            out.data());
        for (size_t i = 0; i < count; ++i) {
          ASSERT_TRUE(BitsEqual(single().pq_decoded_cosine_similarity_f32(
                                    codes.data() + i * stride, 0, subspaces, clusters, dots.data(),
                                    magnitudes.data(), 2.5f),
                                out[i]));
        }
        EXPECT_TRUE(IsUntouched(out[count]));
      }
    }
  }
}

TEST_P(SearchFloatTest, NvqRowsAreTheSingleScores) {
  std::uniform_int_distribution<int> byte(0, 255);
  const size_t n = lanes();
  for (size_t length : {size_t{0}, size_t{1}, n + 3, 4 * n, 4 * n + 5, size_t{768}}) {
    for (size_t count : {0, 1, 6}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " count " << count);
      const size_t stride = length + 5;
      std::vector<unsigned char> codes(count * stride + 1);
      for (auto& c : codes) c = static_cast<unsigned char>(byte(rng_));
      const std::vector<float> query = RandomFloats(rng_, length, DataKind::kUnit);
      std::vector<float> params;
      for (size_t i = 0; i < count; ++i) {
        const float growth = (i % 3 == 0) ? 1.0f : 4.0f + static_cast<float>(i);
        params.insert(params.end(), {growth, 0.1f * static_cast<float>(i), -1.0f, 1.5f});
      }
      std::vector<float> out(count + 1, Untouched());
      search().norvane_nvq_square_l2_distance_8bit_rows(query.data(), codes.data(), stride, length,
                                                        params.data(), count, out.data());
      for (size_t i = 0; i < count; ++i) {
        const float* p = params.data() + 4 * i;
        ASSERT_TRUE(
            BitsEqual(single().nvq_square_l2_distance_8bit(query.data(), codes.data() + i * stride,
                                                           length, p[0], p[1], p[2], p[3]),
                      out[i]));
      }
      EXPECT_TRUE(IsUntouched(out[count]));
      search().norvane_nvq_dot_product_8bit_rows(query.data(), codes.data(), stride, length,
                                                 params.data(), count, out.data());
      for (size_t i = 0; i < count; ++i) {
        const float* p = params.data() + 4 * i;
        ASSERT_TRUE(BitsEqual(single().nvq_dot_product_8bit(query.data(), codes.data() + i * stride,
                                                            length, p[0], p[1], p[2], p[3]),
                              out[i]));
      }
      EXPECT_TRUE(IsUntouched(out[count]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SearchFloatTest, testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test
