// SPDX-License-Identifier: Apache-2.0
// The three partial-sum table rows: any float bit patterns in the codebook
// and query slice, subspace sizes across the several-centroids-per-vector
// shapes and past them, cluster counts from none to 256 and beyond, any
// subspace index and query offset whose table index fits in 32 bits.
#include <climits>

#include "fuzz_support.h"
#include "support/cases_pq_tables.h"

namespace norvane_fuzz {
namespace {

using norvane_test::TableRowArgs;

constexpr size_t kMaxSubspaceSize = 130;  // past 2 blocks of 4 AVX3 vectors
constexpr int kMaxClusters = 300;
constexpr int kMaxSubspaceIndex = 4096;  // times the cluster count, far inside 32 bits
constexpr size_t kMaxContext = 5;        // table entries around the row, to stay intact

Call DecodeRow(FuzzInput& in) {
  TableRowArgs args;
  args.subspace_size = in.Flag() ? in.Size(20) : in.Size(kMaxSubspaceSize);
  args.cluster_count = in.Flag() ? in.Int(-2, 20) : in.Int(-2, kMaxClusters);
  args.subspace_index = in.Int(0, kMaxSubspaceIndex);
  args.query_offset = in.Flag() ? in.Int(0, 64) : in.Int(0, INT_MAX);
  args.context_before = in.Size(kMaxContext);
  const size_t after = in.Size(kMaxContext);
  const size_t entries = args.entries(), size = args.subspace_size;
  std::vector<std::vector<float>> data = in.FloatColumns({size, entries * size});
  return CallOf({Array::Floats(std::move(data[1])), Array::Floats(std::move(data[0])),
                 Array::Floats(in.Filler(args.context_before + entries + after),
                               /*written=*/true)},
                args, "context after " + std::to_string(after));
}

const Family kFamily({{"calculate_partial_sums_dot_f32", DecodeRow},
                      {"calculate_partial_sums_euclidean_f32", DecodeRow},
                      {"calculate_partial_sums_self_magnitude_f32", DecodeRow}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}
