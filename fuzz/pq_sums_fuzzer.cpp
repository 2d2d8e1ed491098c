// SPDX-License-Identifier: Apache-2.0
// Sums of table entries selected by PQ codes (against a query table, against
// another code through a pair table) and the decoded cosine: any float bit
// patterns in the tables and the query magnitude, any valid codes, cluster
// counts 1 to 256, any code offsets.
#include <climits>

#include "fuzz_support.h"
#include "support/cases_pq_sums.h"

namespace norvane_fuzz {
namespace {

using norvane_test::CodeSumArgs;
using norvane_test::DecodedCosineArgs;
using norvane_test::PairSumArgs;
using norvane_test::Select;
using norvane_test::Selection;

// Every table entry between the first and the last one selected is placed
// on every input, so the spans are kept short: long codes with few
// clusters, many clusters with shorter codes.
constexpr size_t kMaxSubspaceCount = 300;  // past 4 blocks of 4 AVX3 vectors
constexpr size_t kMaxWideSubspaceCount = 80;
constexpr int kMaxNarrowClusters = 32;
constexpr long kMaxPairEntries = 1 << 17;

int DecodeClusters(FuzzInput& in) {
  return in.Flag() ? in.Int(1, kMaxNarrowClusters) : in.Flag() ? 256 : in.Int(1, 256);
}
size_t DecodeCount(FuzzInput& in, int clusters) {
  return in.Length(clusters > kMaxNarrowClusters ? kMaxWideSubspaceCount : kMaxSubspaceCount);
}
int DecodeCodeOffset(FuzzInput& in) { return in.Flag() ? in.Int(0, 64) : in.Int(0, INT_MAX); }

// The codes come first; the table span they select is read from the input
// after them, and the span's first index is the call's span_first.
Call DecodeAssemble(FuzzInput& in) {
  CodeSumArgs args;
  args.cluster_count = DecodeClusters(in);
  args.codes_offset = DecodeCodeOffset(in);
  args.subspace_count = DecodeCount(in, args.cluster_count);
  std::vector<Array> arrays = {
      Array::Floats({}),
      Array::Bytes(in.Bytes(args.subspace_count, static_cast<unsigned>(args.cluster_count)))};
  const Selection selected = Select(arrays, 1, false, args.subspace_count, args.cluster_count);
  arrays[0] = Array::Floats(in.Floats(selected.span()));
  args.span_first = static_cast<int>(selected.first());
  return CallOf(std::move(arrays), args);
}

// Long codes get few clusters, as the pair table grows with their square.
Call DecodePair(FuzzInput& in) {
  PairSumArgs args;
  args.cluster_count = DecodeClusters(in);
  args.subspace_count = DecodeCount(in, args.cluster_count);
  args.codes_a_offset = DecodeCodeOffset(in);
  args.codes_b_offset = DecodeCodeOffset(in);
  while (long(args.subspace_count) * norvane_test::model::triangle_size(args.cluster_count) >
         kMaxPairEntries) {
    args.cluster_count /= 2;
  }
  const bool same = in.Flag();  // b repeats a: the diagonal at every position
  const unsigned limit = static_cast<unsigned>(args.cluster_count);
  const std::vector<uint8_t> a = in.Bytes(args.subspace_count, limit);
  const std::vector<uint8_t> b = same ? a : in.Bytes(args.subspace_count, limit);
  std::vector<Array> arrays = {Array::Floats({}), Array::Bytes(a), Array::Bytes(b)};
  const Selection selected = Select(arrays, 1, true, args.subspace_count, args.cluster_count);
  arrays[0] = Array::Floats(in.Floats(selected.span()));
  args.span_first = static_cast<int>(selected.first());
  return CallOf(std::move(arrays), args, same ? "codes b repeat codes a" : "");
}

// The dot and magnitude spans share the selection.
Call DecodeCosine(FuzzInput& in) {
  DecodedCosineArgs args;
  args.cluster_count = DecodeClusters(in);
  args.codes_offset = DecodeCodeOffset(in);
  args.subspace_count = DecodeCount(in, args.cluster_count);
  args.query_magnitude = in.Float();
  std::vector<Array> arrays = {
      Array::Bytes(in.Bytes(args.subspace_count, static_cast<unsigned>(args.cluster_count)))};
  const Selection selected = Select(arrays, 0, false, args.subspace_count, args.cluster_count);
  std::vector<std::vector<float>> tables = in.FloatColumns({selected.span(), selected.span()});
  arrays.push_back(Array::Floats(std::move(tables[0])));
  arrays.push_back(Array::Floats(std::move(tables[1])));
  args.span_first = static_cast<int>(selected.first());
  return CallOf(std::move(arrays), args);
}

const Family kFamily({{"assemble_and_sum_f32", DecodeAssemble},
                      {"assemble_and_sum_pq_f32", DecodePair},
                      {"pq_decoded_cosine_similarity_f32", DecodeCosine}});

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane_fuzz::kFamily.Check(data, size);
  return 0;
}
