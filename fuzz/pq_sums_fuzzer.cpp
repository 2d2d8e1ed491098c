// Sums of table entries selected by PQ codes (against a query table, against
// another code through a pair table) and the decoded cosine: any float bit
// patterns in the tables and the query magnitude, any valid codes, cluster
// counts 1 to 256, any code offsets.
#include <climits>

#include "fuzz_support.h"
#include "support/model/pq.h"

namespace norvane_fuzz {
namespace {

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

// The table entries from the first index to the last (the indices grow,
// one per block), taken from the input, and the first index.
std::vector<float> Span(FuzzInput& in, const std::vector<long>& indices, int* first) {
  *first = indices.empty() ? 0 : static_cast<int>(indices.front());
  return in.Floats(indices.empty() ? 0 : static_cast<size_t>(indices.back() - *first + 1));
}

std::string Label(size_t count, int clusters, int offset) {
  return "subspace count " + std::to_string(count) + ", cluster count " +
         std::to_string(clusters) + ", code offset " + std::to_string(offset);
}

// assemble_and_sum_f32: arrays table span, codes; sizes: subspace_count;
// ints: cluster_count, codes_offset, first index of the span.
Call DecodeAssemble(FuzzInput& in) {
  Call c;
  const int clusters = DecodeClusters(in), offset = DecodeCodeOffset(in);
  const size_t count = DecodeCount(in, clusters);
  const std::vector<uint8_t> codes = in.Bytes(count, static_cast<unsigned>(clusters));
  std::vector<long> indices;
  for (size_t j = 0; j < count; ++j) indices.push_back(long(j) * clusters + codes[j]);
  int first;
  std::vector<float> span = Span(in, indices, &first);
  c.arrays = {Array::Floats(std::move(span)), Array::Bytes(codes)};
  c.sizes[0] = count;
  c.ints[0] = clusters;
  c.ints[1] = offset;
  c.ints[2] = first;
  c.label = Label(count, clusters, offset);
  return c;
}

// assemble_and_sum_pq_f32: arrays pair table span, codes_a, codes_b; sizes:
// subspace_count; ints: cluster_count, codes_a_offset, codes_b_offset, first
// index of the span. Long codes get few clusters, as the pair table grows
// with their square.
Call DecodePair(FuzzInput& in) {
  Call c;
  int clusters = DecodeClusters(in);
  const size_t count = DecodeCount(in, clusters);
  const int a_offset = DecodeCodeOffset(in), b_offset = DecodeCodeOffset(in);
  while (long(count) * norvane_test::model::triangle_size(clusters) > kMaxPairEntries) {
    clusters /= 2;
  }
  const bool same = in.Flag();  // b repeats a: the diagonal at every position
  const std::vector<uint8_t> a = in.Bytes(count, static_cast<unsigned>(clusters));
  const std::vector<uint8_t> b = same ? a : in.Bytes(count, static_cast<unsigned>(clusters));
  const long T = norvane_test::model::triangle_size(clusters);
  std::vector<long> indices;
  for (size_t j = 0; j < count; ++j) {
    indices.push_back(long(j) * T + norvane_test::model::pair_index(clusters, a[j], b[j]));
  }
  int first;
  std::vector<float> span = Span(in, indices, &first);
  c.arrays = {Array::Floats(std::move(span)), Array::Bytes(a), Array::Bytes(b)};
  c.sizes[0] = count;
  c.ints[0] = clusters;
  c.ints[1] = a_offset;
  c.ints[2] = b_offset;
  c.ints[3] = first;
  c.label = Label(count, clusters, a_offset) + ", code b offset " + std::to_string(b_offset);
  return c;
}

// pq_decoded_cosine_similarity_f32: arrays codes, dot table span, magnitude
// table span (the same indices); sizes: subspace_count; ints: cluster_count,
// codes_offset, first index; params: query_magnitude.
Call DecodeCosine(FuzzInput& in) {
  Call c;
  const int clusters = DecodeClusters(in), offset = DecodeCodeOffset(in);
  const size_t count = DecodeCount(in, clusters);
  c.params[0] = in.Float();
  const std::vector<uint8_t> codes = in.Bytes(count, static_cast<unsigned>(clusters));
  std::vector<long> indices;
  for (size_t j = 0; j < count; ++j) indices.push_back(long(j) * clusters + codes[j]);
  const size_t span = indices.empty() ? 0 : static_cast<size_t>(indices.back() - indices.front() + 1);
  std::vector<std::vector<float>> tables = in.FloatColumns({span, span});
  c.arrays = {Array::Bytes(codes), Array::Floats(std::move(tables[0])),
              Array::Floats(std::move(tables[1]))};
  c.sizes[0] = count;
  c.ints[0] = clusters;
  c.ints[1] = offset;
  c.ints[2] = indices.empty() ? 0 : static_cast<int>(indices.front());
  c.label = Label(count, clusters, offset);
  return c;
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
