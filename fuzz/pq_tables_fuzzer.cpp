// The three partial-sum table rows: any float bit patterns in the codebook
// and query slice, subspace sizes across the several-centroids-per-vector
// shapes and past them, cluster counts from none to 256 and beyond, any
// subspace index and query offset whose table index fits in 32 bits.
#include <climits>

#include "fuzz_support.h"

namespace norvane_fuzz {
namespace {

constexpr size_t kMaxSubspaceSize = 130;  // past 2 blocks of 4 AVX3 vectors
constexpr int kMaxClusters = 300;
constexpr int kMaxSubspaceIndex = 4096;   // times the cluster count, far inside 32 bits
constexpr size_t kMaxContext = 5;         // table entries around the row, to stay intact

// arrays: codebook, query slice, table (written); sizes: subspace_size,
// context entries before the row; ints: subspace_index, cluster_count,
// query_offset (the kernel gets the slice's array minus the offset).
Call DecodeRow(FuzzInput& in) {
  Call c;
  const size_t size = in.Flag() ? in.Size(20) : in.Size(kMaxSubspaceSize);
  const int clusters = in.Flag() ? in.Int(-2, 20) : in.Int(-2, kMaxClusters);
  const int index = in.Int(0, kMaxSubspaceIndex);
  const int query_offset = in.Flag() ? in.Int(0, 64) : in.Int(0, INT_MAX);
  const size_t before = in.Size(kMaxContext), after = in.Size(kMaxContext);
  const size_t entries = clusters > 0 ? static_cast<size_t>(clusters) : 0;
  std::vector<std::vector<float>> data = in.FloatColumns({size, entries * size});
  c.arrays = {Array::Floats(std::move(data[1])), Array::Floats(std::move(data[0])),
              Array::Floats(in.Filler(before + entries + after), /*written=*/true)};
  c.sizes[0] = size;
  c.sizes[1] = before;
  c.ints[0] = index;
  c.ints[1] = clusters;
  c.ints[2] = query_offset;
  c.label = "subspace size " + std::to_string(size) + ", cluster count " +
            std::to_string(clusters) + ", subspace index " + std::to_string(index) +
            ", query offset " + std::to_string(query_offset) + ", context " +
            std::to_string(before) + " and " + std::to_string(after);
  return c;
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
