// SPDX-License-Identifier: Apache-2.0
// Rows for the code sums over a partial-sum or pair table, and the decoded
// cosine over two tables.
//
// Every read-only array holds exactly what the call reads, so that the
// guard-page placements put the first and last element read flush against
// a page: a table array runs from the first to the last entry the codes
// select; a code array holds subspace_count bytes.
#include <algorithm>
#include <cmath>
#include <string>

#include "cases_pq_sums.h"

namespace norvane_test {

Selection Select(const std::vector<Array>& arrays, size_t codes, bool pair, size_t subspace_count,
                 int cluster_count) {
  Selection s;
  if (cluster_count < 1 || cluster_count > 256) {
    s.problem = "cluster_count " + std::to_string(cluster_count) + " is not 1 to 256";
    return s;
  }
  for (size_t i = codes; i < codes + (pair ? 2 : 1); ++i) {
    if (i >= arrays.size() || arrays[i].type != Array::Type::kByte ||
        arrays[i].count() < subspace_count) {
      s.problem = "argument " + std::to_string(i) + " holds no code for every subspace";
      return s;
    }
  }
  const long T = pair ? model::triangle_size(cluster_count) : cluster_count;
  for (size_t j = 0; j < subspace_count; ++j) {
    const int a = arrays[codes].bytes[j], b = pair ? arrays[codes + 1].bytes[j] : 0;
    if (a >= cluster_count || b >= cluster_count) {
      s.problem = "the code at position " + std::to_string(j) + " is not below cluster_count " +
                  std::to_string(cluster_count);
      return s;
    }
    s.indices.push_back(long(j) * T + (pair ? model::pair_index(cluster_count, a, b) : a));
  }
  return s;
}

namespace {

// The table span arrays against the selection, and span_first against its
// first index.
std::string CheckSpans(const std::vector<Array>& arrays, std::initializer_list<size_t> tables,
                       const Selection& s, int span_first) {
  if (!s.problem.empty()) return s.problem;
  for (size_t t : tables) {
    const std::string m = CheckArray(arrays, t, "table span", Array::Type::kFloat, false, s.span());
    if (!m.empty()) return m;
  }
  if (span_first != s.first()) {
    return "span_first " + std::to_string(span_first) +
           " is not the first index the codes select (" + std::to_string(s.first()) + ")";
  }
  return "";
}

}  // namespace

std::string CodeSumArgs::Mismatch(const std::vector<Array>& arrays) const {
  return FirstOf({CheckArrayCount(arrays, 2),
                  CheckArray(arrays, 1, "codes", Array::Type::kByte, false, subspace_count),
                  CheckSpans(arrays, {0}, Select(arrays, 1, false, subspace_count, cluster_count),
                             span_first)});
}

std::string PairSumArgs::Mismatch(const std::vector<Array>& arrays) const {
  return FirstOf({CheckArrayCount(arrays, 3),
                  CheckArray(arrays, 1, "codes_a", Array::Type::kByte, false, subspace_count),
                  CheckArray(arrays, 2, "codes_b", Array::Type::kByte, false, subspace_count),
                  CheckSpans(arrays, {0}, Select(arrays, 1, true, subspace_count, cluster_count),
                             span_first)});
}

std::string DecodedCosineArgs::Mismatch(const std::vector<Array>& arrays) const {
  return FirstOf({CheckArrayCount(arrays, 3),
                  CheckArray(arrays, 0, "codes", Array::Type::kByte, false, subspace_count),
                  CheckSpans(arrays, {1, 2},
                             Select(arrays, 0, false, subspace_count, cluster_count), span_first)});
}

namespace {

constexpr double kEpsilon = 0x1p-24;  // half an ulp of 1.0f

// The sweeps enumerate shapes; an index at or above the shape count names
// the same shape in its tight form, the one the guard sweep uses.
constexpr size_t kTight = 1u << 20;

std::vector<size_t> SubspaceCounts() {
  std::vector<size_t> counts;
  for (size_t m = 0; m <= 40; ++m) counts.push_back(m);
  for (size_t m : {48, 63, 64, 65, 96, 100, 127, 128, 129, 192, 255, 256, 257, 1000}) {
    counts.push_back(m);
  }
  return counts;
}

const std::vector<size_t>& Counts() {
  static const std::vector<size_t> counts = SubspaceCounts();
  return counts;
}

// Each subspace count twice: with a cluster count taken in turn from the
// small ones, and with 256.
const int kSmallClusterCounts[] = {1, 2, 3, 5, 16, 255};

std::vector<size_t> CodeShapes(const KernelSet&) {
  std::vector<size_t> shapes;
  for (size_t i = 0; i < 2 * Counts().size(); ++i) shapes.push_back(i);
  return shapes;
}

std::vector<size_t> TightCodeShapes(const KernelSet& set) {
  std::vector<size_t> shapes = CodeShapes(set);
  for (size_t& s : shapes) s += kTight;
  return shapes;
}

struct CodeShape {
  size_t count;
  int clusters;
};

// The pair table grows with the square of the cluster count: long codes
// take 16 clusters there so that a table stays within a few MiB.
CodeShape ShapeOf(size_t shape, bool pair_table) {
  shape %= kTight;
  const size_t count = Counts()[shape / 2];
  int clusters =
      shape % 2 ? 256 : kSmallClusterCounts[(shape / 2) % std::size(kSmallClusterCounts)];
  if (pair_table && count * model::triangle_size(clusters) > (1u << 20)) clusters = 16;
  return {count, clusters};
}

std::vector<uint8_t> RandomCodes(std::mt19937& rng, size_t count, int clusters) {
  std::uniform_int_distribution<int> code(0, clusters - 1);
  std::vector<uint8_t> codes(count);
  for (uint8_t& b : codes) b = static_cast<uint8_t>(code(rng));
  return codes;
}

const char* Tight(size_t shape) { return shape >= kTight ? "tight" : ""; }

Call MakeAssemble(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet&) {
  const CodeShape s = ShapeOf(shape, false);
  CodeSumArgs args;
  args.subspace_count = s.count;
  args.cluster_count = s.clusters;
  std::vector<Array> arrays = {Array::Floats({}),
                               Array::Bytes(RandomCodes(rng, s.count, s.clusters))};
  const Selection selected = Select(arrays, 1, false, s.count, s.clusters);
  arrays[0] = Array::Floats(RandomFloats(rng, selected.span(), kind));
  args.codes_offset = RandomOffset(rng);
  args.span_first = static_cast<int>(selected.first());
  return CallOf(std::move(arrays), args, Tight(shape));
}

// The sum of the selected entries in double, within n rounding errors.
Reference SumReference(const std::vector<float>& terms) {
  double sum = 0, magnitude = 0;
  for (float t : terms) {
    sum += t;
    magnitude += std::fabs(t);
  }
  return {sum, static_cast<double>(terms.size() + 2) * kEpsilon * magnitude};
}

// The entries the codes select, read from a table span array.
std::vector<float> Selected(const Call& c, size_t table, size_t codes, bool pair,
                            size_t subspace_count, int cluster_count, int span_first) {
  std::vector<float> terms;
  for (long index : Select(c.arrays, codes, pair, subspace_count, cluster_count).indices) {
    terms.push_back(c.arrays[table].floats[index - span_first]);
  }
  return terms;
}

Reference AssembleReference(const Call& c) {
  const CodeSumArgs& a = Get<CodeSumArgs>(c);
  return SumReference(Selected(c, 0, 1, false, a.subspace_count, a.cluster_count, a.span_first));
}

KernelCase AssembleRow() {
  return {"assemble_and_sum_f32",
          NORVANE_SLOT(assemble_and_sum_f32),
          CodeShapes,
          TightCodeShapes,
          MakeAssemble,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return InvokeCodeSum(t.assemble_and_sum_f32, c, p);
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return InvokeCodeSum(WithArith(k, model::assemble_and_sum_f32), c, p);
          },
          AssembleReference};
}

// A quarter of the positions repeat code a in code b, so that the diagonal
// is read at every cluster count.
Call MakePair(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet&) {
  const CodeShape s = ShapeOf(shape, true);
  const std::vector<uint8_t> a = RandomCodes(rng, s.count, s.clusters);
  std::vector<uint8_t> b = RandomCodes(rng, s.count, s.clusters);
  std::uniform_int_distribution<int> quarter(0, 3);
  for (size_t j = 0; j < s.count; ++j) {
    if (quarter(rng) == 0) b[j] = a[j];
  }
  PairSumArgs args;
  args.subspace_count = s.count;
  args.cluster_count = s.clusters;
  std::vector<Array> arrays = {Array::Floats({}), Array::Bytes(a), Array::Bytes(b)};
  const Selection selected = Select(arrays, 1, true, s.count, s.clusters);
  arrays[0] = Array::Floats(RandomFloats(rng, selected.span(), kind));
  args.codes_a_offset = RandomOffset(rng);
  args.codes_b_offset = RandomOffset(rng);
  args.span_first = static_cast<int>(selected.first());
  return CallOf(std::move(arrays), args, Tight(shape));
}

Reference PairReference(const Call& c) {
  const PairSumArgs& a = Get<PairSumArgs>(c);
  return SumReference(Selected(c, 0, 1, true, a.subspace_count, a.cluster_count, a.span_first));
}

KernelCase PairRow() {
  return {"assemble_and_sum_pq_f32",
          NORVANE_SLOT(assemble_and_sum_pq_f32),
          CodeShapes,
          TightCodeShapes,
          MakePair,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return InvokePairSum(t.assemble_and_sum_pq_f32, c, p);
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return InvokePairSum(WithArith(k, model::assemble_and_sum_pq_f32), c, p);
          },
          PairReference};
}

// The codes and dot span of an assemble call, and a magnitude span of the
// same length. Magnitudes are sums of squares, so they are drawn
// non-negative except among the special values.
Call MakeCosine(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet& set) {
  Call sum = MakeAssemble(rng, shape, kind, set);
  const CodeSumArgs& from = Get<CodeSumArgs>(sum);
  std::vector<float> magnitudes = RandomFloats(rng, sum.arrays[0].count(), kind);
  float query_magnitude = RandomFloats(rng, 1, kind)[0];
  if (kind != DataKind::kSpecials) {
    for (float& m : magnitudes) m = std::fabs(m);
    query_magnitude = std::fabs(query_magnitude);
  }
  DecodedCosineArgs args;
  args.subspace_count = from.subspace_count;
  args.cluster_count = from.cluster_count;
  args.codes_offset = from.codes_offset;
  args.span_first = from.span_first;
  args.query_magnitude = query_magnitude;
  return CallOf(
      {std::move(sum.arrays[1]), std::move(sum.arrays[0]), Array::Floats(std::move(magnitudes))},
      args, Tight(shape));
}

// D / sqrt(q * M): the relative errors of D and M add up to a few n roundings.
Reference CosineReference(const Call& c) {
  const DecodedCosineArgs& a = Get<DecodedCosineArgs>(c);
  const std::vector<float> dots =
      Selected(c, 1, 0, false, a.subspace_count, a.cluster_count, a.span_first);
  const std::vector<float> magnitudes =
      Selected(c, 2, 0, false, a.subspace_count, a.cluster_count, a.span_first);
  double d = 0, d_magnitude = 0, m = 0;
  for (size_t j = 0; j < dots.size(); ++j) {
    d += dots[j];
    d_magnitude += std::fabs(dots[j]);
    m += magnitudes[j];
  }
  const double root = std::sqrt(double{a.query_magnitude} * m);
  if (!(root > 0)) return {NAN, 0};
  const double n = static_cast<double>(a.subspace_count) + 2;
  return {d / root, (n * kEpsilon * d_magnitude + std::fabs(d) * (n + 4) * kEpsilon) / root};
}

KernelCase CosineRow() {
  return {"pq_decoded_cosine_similarity_f32",
          NORVANE_SLOT(pq_decoded_cosine_similarity_f32),
          CodeShapes,
          TightCodeShapes,
          MakeCosine,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return InvokeDecodedCosine(t.pq_decoded_cosine_similarity_f32, c, p);
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return InvokeDecodedCosine(WithArith(k, model::pq_decoded_cosine_similarity_f32), c, p);
          },
          CosineReference};
}

}  // namespace

std::vector<KernelCase> PqSumsCases() {
  return {
      AssembleRow(),
      PairRow(),
      CosineRow(),
  };
}

}  // namespace norvane_test
