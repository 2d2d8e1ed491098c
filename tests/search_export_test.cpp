// SPDX-License-Identifier: Apache-2.0
// libnorvane_search as a host sees it: bound to libnorvane's level, its
// table sealed, and each export giving the single exports' bits.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "norvane_search.h"
#include "norvane_simd.h"
#include "norvane_simd_seal.h"
#include "support/test_data.h"

namespace norvane_test {
namespace {

// Calls go through the exported C functions, not through a dispatch table. The first three tests
// check what a loaded host can observe: the level name, the version string and the protection of
// the page holding an export's slot. The other two run each batch export over small random inputs,
// recompute every output with the matching single export and compare bits, so even a rounding
// difference between the two fails. Each of these two seeds its own generator, so the tests share
// no state and can run in any order.
TEST(SearchExports, BindToTheMainLibrarysKernelSet) {
  const std::string level = norvane_simd_get_active_isa();
  // Only "sse42" and "avx2" map to themselves; whatever else the main library reports must come
  // with "avx3" here.
  const std::string expected = level == "sse42" ? "sse42" : level == "avx2" ? "avx2" : "avx3";
  EXPECT_EQ(expected, norvane_search_active_isa()) << "libnorvane's level is " << level;
}

TEST(SearchExports, VersionIsTheProjectVersion) {
  EXPECT_STREQ(NORVANE_EXPECTED_VERSION, norvane_version());
}

TEST(SearchExports, TableIsSealedAfterLoad) {
  const void* slot = norvane::export_slot_address(reinterpret_cast<const void*>(&norvane_knn_f32));
  // Without a slot there is no page to query, so the test skips instead of failing.
  if (slot == nullptr) GTEST_SKIP() << "the export is reached through a PLT entry here";
  EXPECT_EQ(norvane::PageAccess::kReadOnly, norvane::page_access(slot));
}

TEST(SearchExports, EachExportGivesTheSingleExportsBits) {
  std::mt19937 rng(7);
  // 37 is no multiple of 4, 8 or 16 (37 = 2 * 16 + 5), so vectors of those widths leave a tail.
  const size_t length = 37, count = 11, queries = 3;
  const std::vector<float> q = RandomFloats(rng, queries * length, DataKind::kUnit);
  const std::vector<float> rows = RandomFloats(rng, count * length, DataKind::kUnit);
  using Single = float (*)(const float*, size_t, const float*, size_t, size_t);
  // The pointer types come from the dot product exports, so the table below compiles only while
  // the other metrics keep the same signatures.
  struct Family {
    Single single;
    decltype(&norvane_dot_product_f32_rows) rows;
    decltype(&norvane_dot_product_f32_cross) cross;
    int metric;
  };
  const Family families[] = {
      {&dot_product_f32, &norvane_dot_product_f32_rows, &norvane_dot_product_f32_cross,
       NORVANE_METRIC_DOT},
      {&euclidean_f32, &norvane_euclidean_f32_rows, &norvane_euclidean_f32_cross,
       NORVANE_METRIC_L2},
      {&cosine_f32, &norvane_cosine_f32_rows, &norvane_cosine_f32_cross, NORVANE_METRIC_COSINE},
  };
  for (const Family& f : families) {
    // The matrix is packed, its output stride being count: query 2, row 4 lands at 2 * 11 + 4 =
    // 26.
    std::vector<float> out(count), matrix(queries * count), scores(queries);
    std::vector<int64_t> ids(queries);
    f.rows(q.data(), rows.data(), length, length, count, out.data());
    f.cross(q.data(), length, queries, rows.data(), length, count, length, matrix.data(), count);
    // With k = 1 each query fills one id and one score, which is why both vectors hold just
    // `queries` elements.
    norvane_knn_f32(f.metric, q.data(), length, queries, rows.data(), length, count, length, 1,
                    ids.data(), scores.data());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_TRUE(BitsEqual(f.single(q.data(), 0, rows.data() + i * length, 0, length), out[i]));
    }
    for (size_t j = 0; j < queries; ++j) {
      for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(
            BitsEqual(f.single(q.data() + j * length, 0, rows.data() + i * length, 0, length),
                      matrix[j * count + i]));
      }
      // Must stop the test here: a negative id cast to size_t below would index far outside the
      // matrix.
      ASSERT_GE(ids[j], 0);
      // The matrix row was just checked against the single export, so matching it ties the knn
      // score to the id returned with it.
      EXPECT_TRUE(BitsEqual(matrix[j * count + static_cast<size_t>(ids[j])], scores[j]));
    }
  }
}

TEST(SearchExports, CodeRowsGiveTheSingleExportsBits) {
  std::mt19937 rng(8);
  const int clusters = 256, subspaces = 16;
  const size_t count = 9, stride = 20, length = 40;
  // The NVQ calls read 40 bytes per row at a stride of 20, so their rows overlap. The last starts
  // at 8 * 20 = 160 and ends at 200, within the 220 allocated; the extra length covers that
  // overhang.
  std::vector<unsigned char> codes(count * stride + length);
  // With 256 clusters every byte value is a valid code, so no reduction is needed.
  for (auto& c : codes) c = static_cast<unsigned char>(rng());
  const std::vector<float> table = RandomFloats(rng, clusters * subspaces, DataKind::kUnit);
  std::vector<float> magnitudes = RandomFloats(rng, clusters * subspaces, DataKind::kUnit);
  // Squaring rules out negative magnitudes.
  for (float& m : magnitudes) m = m * m;
  const std::vector<float> query = RandomFloats(rng, length, DataKind::kUnit);
  std::vector<float> params;
  // Four floats per row, the same for each; the single NVQ calls below repeat them as literals, so
  // change both together.
  for (size_t i = 0; i < count; ++i) params.insert(params.end(), {2.0f, 0.25f, -1.0f, 1.0f});
  // Shared by all four batch calls: each comparison loop has to finish before the next call
  // overwrites it.
  std::vector<float> out(count);

  norvane_assemble_and_sum_f32_rows(table.data(), clusters, codes.data(), stride, subspaces, count,
                                    out.data());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(BitsEqual(
        assemble_and_sum_f32(table.data(), clusters, codes.data() + i * stride, 0, subspaces),
        out[i]));
  }
  norvane_pq_decoded_cosine_similarity_f32_rows(codes.data(), stride, subspaces, clusters,
                                                table.data(), magnitudes.data(), 3.0f, count,
                                                out.data());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(
        BitsEqual(pq_decoded_cosine_similarity_f32(codes.data() + i * stride, 0, subspaces,
                                                   clusters, table.data(), magnitudes.data(), 3.0f),
                  out[i]));
  }
  norvane_nvq_square_l2_distance_8bit_rows(query.data(), codes.data(), stride, length,
                                           params.data(), count, out.data());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(BitsEqual(nvq_square_l2_distance_8bit(query.data(), codes.data() + i * stride,
                                                      length, 2.0f, 0.25f, -1.0f, 1.0f),
                          out[i]));
  }
  norvane_nvq_dot_product_8bit_rows(query.data(), codes.data(), stride, length, params.data(),
                                    count, out.data());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(BitsEqual(nvq_dot_product_8bit(query.data(), codes.data() + i * stride, length,
                                               2.0f, 0.25f, -1.0f, 1.0f),
                          out[i]));
  }
}

}  // namespace
}  // namespace norvane_test
