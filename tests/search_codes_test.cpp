// SPDX-License-Identifier: Apache-2.0
// The PQ and NVQ row calls of each kernel set against that set's single
// kernels and its scalar model, bit for bit: every output is the single
// call's result for its code, whatever the count, stride or number of
// threads; inputs are read only inside their ranges (flush against
// inaccessible pages) and nothing is written past the outputs.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/kernel_sets.h"
#include "support/model/nvq_scoring.h"
#include "support/model/pq_sums.h"
#include "support/search_sets.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

// Marks the places around an output that no call may write.
constexpr uint32_t kUntouchedBits = 0x7fa5a5a5u;
constexpr size_t kFrame = 3;
float Untouched() {
  float x;
  memcpy(&x, &kUntouchedBits, sizeof x);
  return x;
}

// An output of `count` floats between two frames of untouched values.
struct FramedOut {
  std::vector<float> all;
  explicit FramedOut(size_t count) : all(count + 2 * kFrame, Untouched()) {}
  float* data() { return all.data() + kFrame; }
  float operator[](size_t i) const { return all[kFrame + i]; }
  testing::AssertionResult FramesIntact() const {
    for (size_t i = 0; i < all.size(); ++i) {
      const bool frame = i < kFrame || i >= all.size() - kFrame;
      if (frame && FloatBits(all[i]) != kUntouchedBits) {
        return testing::AssertionFailure() << "written outside the output at " << i;
      }
    }
    return testing::AssertionSuccess();
  }
};

// Where a call's inputs sit: ordinary memory, or each input flush against
// the guard page after it or before it, read-only.
enum class Where { kHeap, kBeforeGuard, kAfterGuard };

// A read-only copy of v flush against a guard (or v itself on the heap).
template <class T>
class Placed {
 public:
  Placed(const std::vector<T>& v, Where where)
      : buffer_(where == Where::kHeap ? nullptr : new GuardedBuffer(v.size() * sizeof(T))) {
    if (!buffer_) {
      data_ = v.data();
      return;
    }
    data_ = buffer_->Place(v.data(), v.size(), where == Where::kBeforeGuard);
    buffer_->MakeReadOnly();
  }
  const T* get() const { return data_; }

 private:
  std::unique_ptr<GuardedBuffer> buffer_;
  const T* data_ = nullptr;
};

// ---- PQ ---------------------------------------------------------------------

// One table (or table pair) and count codes of one shape.
struct PqShape {
  int subspaces;
  int clusters;
  size_t stride;
  size_t count;
};

std::string Describe(const PqShape& s) {
  return "M " + std::to_string(s.subspaces) + " clusters " + std::to_string(s.clusters) +
         " stride " + std::to_string(s.stride) + " count " + std::to_string(s.count);
}

// Subspace counts across every set's block widths (4, 8, 16) and their
// multiples; cluster counts with and without the 256-entry row shortcut.
std::vector<PqShape> PqShapes() {
  std::vector<int> counts;
  for (int m = 0; m <= 20; ++m) counts.push_back(m);
  for (int m : {31, 32, 33, 47, 48, 49, 63, 64, 65, 96, 127, 128, 129, 192, 255, 256, 257}) {
    counts.push_back(m);
  }
  std::vector<PqShape> shapes;
  for (int m : counts) {
    for (int clusters : {256, 1, 3, 17}) {
      for (size_t extra : {0, 1, 7}) {
        shapes.push_back({m, clusters, static_cast<size_t>(m) + extra, extra == 7 ? 5u : 17u});
      }
    }
  }
  // Every count up to 300, and a few large ones, on the common shapes.
  for (size_t count = 0; count <= 300; ++count) shapes.push_back({16, 256, 16, count});
  for (size_t count : {0, 1, 2, 3, 150, 299}) shapes.push_back({5, 256, 9, count});
  for (size_t count : {1000, 4099}) {
    shapes.push_back({8, 256, 8, count});
    shapes.push_back({32, 256, 33, count});
    shapes.push_back({192, 256, 192, count});
  }
  // Long codes at 256 clusters go through tiles of codes: counts on both
  // sides of a tile, whole and partial blocks at the end of the code, the
  // longest code with a tile of its own and the first without; codes that
  // end one position past a slice or a block of every width.
  for (int m : {65, 100, 129, 150, 193}) {
    for (size_t count : {255, 256, 257, 513}) {
      shapes.push_back({m, 256, static_cast<size_t>(m) + (count & 3), count});
    }
  }
  // The common long lengths in groups short of a vector's worth of codes,
  // and on both sides of the 170-code tile that M = 192 gets.
  for (int m : {33, 64, 96, 192}) {
    for (size_t count : {1, 5, 9, 169, 170, 171, 341}) {
      shapes.push_back({m, 256, static_cast<size_t>(m) + (count & 1), count});
    }
  }
  // M = 64 and 96 run a quarter of the lanes at a time over tiles of 2048
  // codes: counts on both sides of a tile and of a second one.
  for (int m : {64, 96}) {
    for (size_t count : {2047, 2048, 2049, 4097}) {
      shapes.push_back({m, 256, static_cast<size_t>(m) + (count & 1), count});
    }
  }
  shapes.push_back({2048, 256, 2048, 40});
  shapes.push_back({2049, 256, 2051, 3});
  return shapes;
}

struct PqData {
  std::vector<float> dot, magnitude;  // subspaces x clusters each
  std::vector<uint8_t> codes;         // (count - 1) * stride + subspaces bytes
};

PqData MakePqData(std::mt19937& rng, const PqShape& s, DataKind kind) {
  PqData d;
  const size_t entries = static_cast<size_t>(s.subspaces) * static_cast<size_t>(s.clusters);
  d.dot = RandomFloats(rng, entries, kind);
  d.magnitude = RandomFloats(rng, entries, DataKind::kUnit);
  for (float& x : d.magnitude) x = std::fabs(x);
  const size_t bytes = s.count == 0 ? 0 : (s.count - 1) * s.stride + s.subspaces;
  std::uniform_int_distribution<int> code(0, s.clusters - 1);
  d.codes.resize(bytes);
  for (uint8_t& b : d.codes) b = static_cast<uint8_t>(code(rng));
  return d;
}

class SearchCodesTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { NORVANE_SKIP_UNLESS_RUNNABLE(GetParam()); }
  const norvane::DispatchTable& single() const { return *GetParam().table; }
  const norvane::SearchTable& search() const { return SearchTableFor(GetParam()); }
  const model::Arith& arith() const { return GetParam().arith; }

  // Both PQ row calls on one shape, each output against the single kernel
  // (on the heap copy) and the model; inputs placed as asked.
  void CheckPq(const PqShape& s, const PqData& d, Where where, float query_magnitude) {
    SCOPED_TRACE(Describe(s));
    const Placed<float> dot(d.dot, where), magnitude(d.magnitude, where);
    const Placed<uint8_t> codes(d.codes, where);
    FramedOut sums(s.count), cosines(s.count);
    search().norvane_assemble_and_sum_f32_rows(dot.get(), s.clusters, codes.get(), s.stride,
                                               s.subspaces, s.count, sums.data());
    search().norvane_pq_decoded_cosine_similarity_f32_rows(
        codes.get(), s.stride, s.subspaces, s.clusters, dot.get(), magnitude.get(), query_magnitude,
        s.count, cosines.data());
    const size_t m = static_cast<size_t>(s.subspaces);
    for (size_t i = 0; i < s.count; ++i) {
      const uint8_t* code = d.codes.data() + i * s.stride;
      const float sum = single().assemble_and_sum_f32(d.dot.data(), s.clusters, code, 0, m);
      ASSERT_TRUE(BitsEqual(sum, sums[i])) << "code sum " << i;
      ASSERT_TRUE(BitsEqual(
          model::assemble_and_sum_f32(arith(), d.dot.data(), s.clusters, code, 0, m), sum));
      const float cosine = single().pq_decoded_cosine_similarity_f32(
          code, 0, m, s.clusters, d.dot.data(), d.magnitude.data(), query_magnitude);
      ASSERT_TRUE(BitsEqual(cosine, cosines[i])) << "decoded cosine " << i;
      ASSERT_TRUE(BitsEqual(
          model::pq_decoded_cosine_similarity_f32(arith(), code, 0, m, s.clusters, d.dot.data(),
                                                  d.magnitude.data(), query_magnitude),
          cosine));
    }
    EXPECT_TRUE(sums.FramesIntact());
    EXPECT_TRUE(cosines.FramesIntact());
  }
};

TEST_P(SearchCodesTest, PqRowsAreTheSingleSums) {
  std::mt19937 rng(20261221);
  // Wide exponents make any change of addition order visible; specials give
  // signed zeros (+0.0 + -0.0), infinities and NaN.
  for (const PqShape& s : PqShapes()) {
    for (DataKind kind : {DataKind::kWide, DataKind::kSpecials}) {
      CheckPq(s, MakePqData(rng, s, kind), Where::kHeap, 2.5f);
    }
  }
}

TEST_P(SearchCodesTest, PqRowsReadOnlyTheirRanges) {
  std::mt19937 rng(7);
  for (int m : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 64, 65, 96, 100}) {
    for (int clusters : {256, 3}) {
      for (size_t extra : {0, 3}) {
        const PqShape s{m, clusters, static_cast<size_t>(m) + extra, 6};
        const PqData d = MakePqData(rng, s, DataKind::kUnit);
        for (Where where : {Where::kBeforeGuard, Where::kAfterGuard}) CheckPq(s, d, where, 1.0f);
      }
    }
  }
}

// Degenerate magnitudes: zero (an infinite or NaN cosine) and negative (NaN
// through the math library's square root).
TEST_P(SearchCodesTest, PqCosineRowsKeepTheSingleEdgeResults) {
  std::mt19937 rng(11);
  for (float query_magnitude : {0.0f, -1.0f, INFINITY, NAN}) {
    const PqShape s{9, 256, 9, 4};
    CheckPq(s, MakePqData(rng, s, DataKind::kUnit), Where::kHeap, query_magnitude);
  }
}

// One cluster, codes all 0: the table itself is the terms, {2^24, 1, 1,
// -2^24, 1}. Four lanes give (t0 + t3) + (t1 + t2) + t4 = 3; the wider sets
// have no whole block at 5 positions and add one at a time: 1.
TEST_P(SearchCodesTest, PqRowsWorkedOrder) {
  const std::vector<float> terms = {16777216.0f, 1.0f, 1.0f, -16777216.0f, 1.0f};
  const std::vector<float> ones(5, 1.0f);
  const std::vector<uint8_t> codes(3 * 5, 0);
  const float expected = arith().lanes == 4 ? 3.0f : 1.0f;
  FramedOut sums(3), cosines(3);
  search().norvane_assemble_and_sum_f32_rows(terms.data(), 1, codes.data(), 5, 5, 3, sums.data());
  search().norvane_pq_decoded_cosine_similarity_f32_rows(codes.data(), 5, 5, 1, terms.data(),
                                                         ones.data(), 4.0f, 3, cosines.data());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected, sums[i]);
    EXPECT_TRUE(BitsEqual(expected / std::sqrt(20.0f), cosines[i]));
  }
  EXPECT_TRUE(sums.FramesIntact() && cosines.FramesIntact());
}

// A negative subspace count reads nothing, like 0.
TEST_P(SearchCodesTest, PqRowsTakeANegativeSubspaceCountAsZero) {
  FramedOut sums(2), cosines(2);
  const uint8_t codes[1] = {0};
  search().norvane_assemble_and_sum_f32_rows(nullptr, 256, codes, 0, -3, 2, sums.data());
  search().norvane_pq_decoded_cosine_similarity_f32_rows(codes, 0, -3, 256, nullptr, nullptr, 1.0f,
                                                         2, cosines.data());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(BitsEqual(0.0f, sums[i]));
    EXPECT_TRUE(std::isnan(cosines[i]));
  }
  EXPECT_TRUE(sums.FramesIntact() && cosines.FramesIntact());
}

// Listed codes: repeated, out of order, first and last of the array; each
// output is the single sum of the code its id names.
TEST_P(SearchCodesTest, PqIdRowsAreTheSingleSumsOfTheListedCodes) {
  std::mt19937 rng(17);
  for (int m : {0, 3, 4, 5, 8, 9, 16, 17, 32, 64, 65, 96, 192}) {
    for (int clusters : {256, 5}) {
      const PqShape s{m, clusters, static_cast<size_t>(m) + 1, 40};
      const PqData d = MakePqData(rng, s, DataKind::kWide);
      std::uniform_int_distribution<int64_t> id(0, static_cast<int64_t>(s.count) - 1);
      std::vector<int64_t> ids = {0, static_cast<int64_t>(s.count) - 1, 7, 7};
      for (size_t i = 0; i < 60; ++i) ids.push_back(id(rng));
      for (Where where : {Where::kHeap, Where::kBeforeGuard, Where::kAfterGuard}) {
        SCOPED_TRACE(Describe(s));
        const Placed<float> table(d.dot, where);
        const Placed<uint8_t> codes(d.codes, where);
        const Placed<int64_t> listed(ids, where);
        FramedOut out(ids.size());
        search().norvane_assemble_and_sum_f32_ids(table.get(), clusters, codes.get(), s.stride, m,
                                                  listed.get(), ids.size(), out.data());
        for (size_t i = 0; i < ids.size(); ++i) {
          ASSERT_TRUE(BitsEqual(
              single().assemble_and_sum_f32(d.dot.data(), clusters,
                                            d.codes.data() + static_cast<size_t>(ids[i]) * s.stride,
                                            0, static_cast<size_t>(m)),
              out[i]))
              << "listed code " << i << " (id " << ids[i] << ")";
        }
        EXPECT_TRUE(out.FramesIntact());
      }
    }
  }
}

// Many tables against the same codes: every score is the one-table sum, and
// the gaps between output rows stay untouched.
TEST_P(SearchCodesTest, PqCrossIsTheSingleSumsAndLeavesGaps) {
  std::mt19937 rng(19);
  struct CrossShape {
    int subspaces, clusters;
    size_t table_count, code_count;
  };
  const CrossShape shapes[] = {{64, 256, 3, 600}, {8, 256, 5, 37}, {17, 3, 2, 9},
                               {5, 256, 0, 4},    {16, 256, 2, 0}, {0, 256, 2, 3}};
  for (const CrossShape& c : shapes) {
    SCOPED_TRACE(testing::Message() << "M " << c.subspaces << " tables " << c.table_count
                                    << " codes " << c.code_count);
    const size_t entries = static_cast<size_t>(c.subspaces) * static_cast<size_t>(c.clusters);
    const size_t table_stride = entries + 5, out_stride = c.code_count + 3;
    const size_t code_stride = static_cast<size_t>(c.subspaces) + 2;
    const std::vector<float> tables =
        RandomFloats(rng, c.table_count * table_stride, DataKind::kWide);
    const PqData d =
        MakePqData(rng, {c.subspaces, c.clusters, code_stride, c.code_count}, DataKind::kUnit);
    std::vector<float> out(c.table_count * out_stride + 1, Untouched());
    search().norvane_assemble_and_sum_f32_cross(tables.data(), table_stride, c.table_count,
                                                c.clusters, d.codes.data(), code_stride,
                                                c.subspaces, c.code_count, out.data(), out_stride);
    for (size_t q = 0; q < c.table_count; ++q) {
      for (size_t i = 0; i < out_stride; ++i) {
        const float got = out[q * out_stride + i];
        if (i >= c.code_count) {
          EXPECT_EQ(kUntouchedBits, FloatBits(got)) << "gap written at " << q << ", " << i;
          continue;
        }
        ASSERT_TRUE(
            BitsEqual(single().assemble_and_sum_f32(tables.data() + q * table_stride, c.clusters,
                                                    d.codes.data() + i * code_stride, 0,
                                                    static_cast<size_t>(c.subspaces)),
                      got))
            << "table " << q << " code " << i;
      }
    }
    EXPECT_EQ(kUntouchedBits, FloatBits(out.back()));
  }
}

// ---- NVQ --------------------------------------------------------------------

using NvqSingle = float (*)(const float*, const unsigned char*, size_t, float, float, float, float);
using NvqRowsCall = void (*)(const float*, const unsigned char*, size_t, size_t, const float*,
                             size_t, float*);
using NvqModel = float (*)(const model::Arith&, const float*, const uint8_t*, size_t, float, float,
                           float, float);

struct NvqFamily {
  const char* name;
  NvqSingle (*single)(const norvane::DispatchTable&);
  NvqRowsCall (*rows)(const norvane::SearchTable&);
  NvqModel model;
};

const NvqFamily kNvqFamilies[] = {
    {"squared distance",
     [](const norvane::DispatchTable& t) { return t.nvq_square_l2_distance_8bit; },
     [](const norvane::SearchTable& s) { return s.norvane_nvq_square_l2_distance_8bit_rows; },
     model::nvq_square_l2_distance_8bit},
    {"dot product", [](const norvane::DispatchTable& t) { return t.nvq_dot_product_8bit; },
     [](const norvane::SearchTable& s) { return s.norvane_nvq_dot_product_8bit_rows; },
     model::nvq_dot_product_8bit},
};

struct NvqData {
  std::vector<float> query;    // length floats (any layout: only bits are compared)
  std::vector<uint8_t> codes;  // (count - 1) * stride + length bytes
  std::vector<float> params;   // 4 per row
};

// Each row its own parameters; some rows degenerate (a zero growth rate
// decodes to NaN, equal bounds to zero).
NvqData MakeNvqData(std::mt19937& rng, size_t length, size_t stride, size_t count) {
  NvqData d;
  d.query = RandomFloats(rng, length, DataKind::kUnit);
  d.codes.resize(count == 0 ? 0 : (count - 1) * stride + length);
  for (uint8_t& b : d.codes) b = static_cast<uint8_t>(rng());
  std::uniform_real_distribution<float> growth(0.5f, 8.0f), mid(-0.5f, 0.5f), lo(-2.0f, -0.5f),
      hi(0.5f, 2.0f);
  for (size_t i = 0; i < count; ++i) {
    float p[4] = {growth(rng), mid(rng), lo(rng), hi(rng)};
    if (i % 7 == 5) p[0] = 0.0f;
    if (i % 7 == 6) p[3] = p[2];
    d.params.insert(d.params.end(), p, p + 4);
  }
  return d;
}

TEST_P(SearchCodesTest, NvqRowsAreTheSingleScores) {
  std::mt19937 rng(5);
  const size_t widest_block = 4 * 16;
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= widest_block + 1; ++n) lengths.push_back(n);
  lengths.push_back(768);
  for (size_t length : lengths) {
    for (size_t extra : {0, 3}) {
      const size_t stride = length + extra;
      const size_t count = length % 5 + (extra == 0 ? 9 : 2);
      const NvqData d = MakeNvqData(rng, length, stride, count);
      for (Where where : {Where::kHeap, Where::kBeforeGuard, Where::kAfterGuard}) {
        const Placed<float> query(d.query, where), params(d.params, where);
        const Placed<uint8_t> codes(d.codes, where);
        for (const NvqFamily& f : kNvqFamilies) {
          SCOPED_TRACE(testing::Message() << f.name << " length " << length << " stride " << stride
                                          << " count " << count);
          FramedOut out(count);
          f.rows(search())(query.get(), codes.get(), stride, length, params.get(), count,
                           out.data());
          for (size_t i = 0; i < count; ++i) {
            const float* p = d.params.data() + 4 * i;
            const uint8_t* code = d.codes.data() + i * stride;
            const float want =
                f.single(single())(d.query.data(), code, length, p[0], p[1], p[2], p[3]);
            ASSERT_TRUE(BitsEqual(want, out[i])) << "row " << i;
            ASSERT_TRUE(BitsEqual(
                f.model(arith(), d.query.data(), code, length, p[0], p[1], p[2], p[3]), want));
          }
          EXPECT_TRUE(out.FramesIntact());
        }
      }
    }
  }
}

TEST_P(SearchCodesTest, NvqRowsOfEveryCount) {
  std::mt19937 rng(9);
  const size_t length = 4 * arith().lanes + arith().lanes + 1;  // block, group and tail
  for (size_t count = 0; count <= 300; count += count < 20 ? 1 : 37) {
    const NvqData d = MakeNvqData(rng, length, length, count);
    for (const NvqFamily& f : kNvqFamilies) {
      FramedOut out(count);
      f.rows(search())(d.query.data(), d.codes.data(), length, length, d.params.data(), count,
                       out.data());
      for (size_t i = 0; i < count; ++i) {
        const float* p = d.params.data() + 4 * i;
        ASSERT_TRUE(BitsEqual(f.single(single())(d.query.data(), d.codes.data() + i * length,
                                                 length, p[0], p[1], p[2], p[3]),
                              out[i]))
            << f.name << " count " << count << " row " << i;
      }
      EXPECT_TRUE(out.FramesIntact());
    }
  }
}

// ---- Threads ----------------------------------------------------------------

// Several threads on the same inputs, each with its own output, all get the
// single kernel's bits: the calls keep no state.
TEST_P(SearchCodesTest, ConcurrentRowsGiveTheSingleBits) {
  std::mt19937 rng(13);
  const PqShape s{32, 256, 32, 2000};
  const PqData pq = MakePqData(rng, s, DataKind::kWide);
  const size_t length = 768;
  const NvqData nvq = MakeNvqData(rng, length, length, 200);
  std::vector<float> want_sums(s.count), want_nvq(200);
  for (size_t i = 0; i < s.count; ++i) {
    want_sums[i] =
        single().assemble_and_sum_f32(pq.dot.data(), 256, pq.codes.data() + i * 32, 0, 32);
  }
  for (size_t i = 0; i < 200; ++i) {
    const float* p = nvq.params.data() + 4 * i;
    want_nvq[i] = single().nvq_dot_product_8bit(nvq.query.data(), nvq.codes.data() + i * length,
                                                length, p[0], p[1], p[2], p[3]);
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<float>> sums(kThreads, std::vector<float>(s.count));
  std::vector<std::vector<float>> dots(kThreads, std::vector<float>(200));
  std::vector<std::thread> threads;
  const norvane::SearchTable& t = search();
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round) {
        t.norvane_assemble_and_sum_f32_rows(pq.dot.data(), 256, pq.codes.data(), 32, 32, s.count,
                                            sums[k].data());
        t.norvane_nvq_dot_product_8bit_rows(nvq.query.data(), nvq.codes.data(), length, length,
                                            nvq.params.data(), 200, dots[k].data());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) {
    for (size_t i = 0; i < s.count; ++i) ASSERT_TRUE(BitsEqual(want_sums[i], sums[k][i]));
    for (size_t i = 0; i < 200; ++i) ASSERT_TRUE(BitsEqual(want_nvq[i], dots[k][i]));
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, SearchCodesTest, testing::ValuesIn(AllKernelSets()), KernelSetName);

}  // namespace
}  // namespace norvane_test
