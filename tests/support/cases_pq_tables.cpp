// SPDX-License-Identifier: Apache-2.0
// Rows for the partial-sum tables: one row per call (codebook, query slice
// -> row of the table).
//
// Every read-only array holds exactly what the call reads, so that the
// guard-page placements put the first and last element read flush against
// a page: the query array is the slice itself. The written table holds the
// row between a few context entries (none in the guard sweep, so the row
// itself touches the pages), which must keep their values.
#include <string>

#include "cases_pq_tables.h"
#include "model/pq_tables.h"

namespace norvane_test {

namespace {

// The sweeps enumerate shapes; an index at or above the shape count names
// the same shape in its tight form, the one the guard sweep uses.
constexpr size_t kTight = 1u << 20;

const size_t kSubspaceSizes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 24, 31, 32, 33, 48, 63, 64, 65, 96, 100};
const int kClusterCounts[] = {-1, 0, 1, 2, 3, 5, 16, 255, 256};
constexpr size_t kRowShapes = std::size(kSubspaceSizes) * std::size(kClusterCounts);

std::vector<size_t> RowShapes(const KernelSet&) {
  std::vector<size_t> shapes;
  for (size_t i = 0; i < kRowShapes; ++i) shapes.push_back(i);
  return shapes;
}

std::vector<size_t> TightRowShapes(const KernelSet&) {
  std::vector<size_t> shapes;
  for (size_t i = 0; i < kRowShapes; ++i) shapes.push_back(kTight + i);
  return shapes;
}

Call MakeRow(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet&) {
  const bool tight = shape >= kTight;
  shape %= kTight;
  TableRowArgs args;
  args.subspace_size = kSubspaceSizes[shape / std::size(kClusterCounts)];
  args.cluster_count = kClusterCounts[shape % std::size(kClusterCounts)];
  std::uniform_int_distribution<int> index(0, 3), context(0, 5);
  const size_t entries = args.entries(), size = args.subspace_size;
  args.context_before = tight ? 0 : context(rng);
  const size_t after = tight ? 0 : context(rng);
  std::vector<Array> arrays = {
      Array::Floats(RandomFloats(rng, entries * size, kind)),
      Array::Floats(RandomFloats(rng, size, kind)),
      Array::Floats(RandomFloats(rng, args.context_before + entries + after, kind),
                    /*written=*/true)};
  args.subspace_index = index(rng);
  args.query_offset = RandomOffset(rng);
  return CallOf(std::move(arrays), args, tight ? "tight" : "");
}

#define NORVANE_QUERY_ROW(kernel)                                                        \
  KernelCase {                                                                           \
#kernel, NORVANE_SLOT(kernel), RowShapes, TightRowShapes, MakeRow,                     \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {              \
          return InvokeQueryRow(t.kernel, c, p);                                           \
        },                                                                                 \
        [](const model::Arith& k, const Call& c, const Placed& p) {                        \
          return InvokeQueryRow(WithArith(k, model::kernel), c, p);                        \
        } \
  }

KernelCase SelfMagnitudeRow() {
  return {"calculate_partial_sums_self_magnitude_f32",
          NORVANE_SLOT(calculate_partial_sums_self_magnitude_f32),
          RowShapes,
          TightRowShapes,
          MakeRow,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return InvokeSelfMagnitudeRow(t.calculate_partial_sums_self_magnitude_f32, c, p);
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return InvokeSelfMagnitudeRow(
                WithArith(k, model::calculate_partial_sums_self_magnitude_f32), c, p);
          }};
}

}  // namespace

std::vector<KernelCase> PqTablesCases() {
  return {
      NORVANE_QUERY_ROW(calculate_partial_sums_dot_f32),
      NORVANE_QUERY_ROW(calculate_partial_sums_euclidean_f32),
      SelfMagnitudeRow(),
  };
}

}  // namespace norvane_test
