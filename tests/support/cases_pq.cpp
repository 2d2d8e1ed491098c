// Rows for the product-quantization kernels: one partial-sum row per call
// (codebook, query slice -> row of the table), code sums over a partial-sum
// or pair table, and the decoded cosine over two tables.
//
// Every read-only array holds exactly what the call reads, so that the
// guard-page placements put the first and last element read flush against
// a page: the query array is the slice itself and the kernel gets its base
// as array - query_offset; a table array runs from the first to the last
// entry the codes select; a code array holds subspace_count bytes. The
// written table holds the row between a few context entries (none in the
// guard sweep, so the row itself touches the pages), which must keep their
// values.
#include <algorithm>
#include <cmath>
#include <string>

#include "kernel_cases.h"
#include "model/pq.h"

namespace norvane_test {

namespace {

constexpr double kEpsilon = 0x1p-24;  // half an ulp of 1.0f

// The sweeps enumerate shapes; an index at or above the shape count names
// the same shape in its tight form, the one the guard sweep uses.
constexpr size_t kTight = 1u << 20;

// ---- Partial-sum rows -------------------------------------------------------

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

int RandomOffset(std::mt19937& rng) {
  const int offsets[] = {0, 1, 3, 17, 1000, 1 << 20};
  return offsets[std::uniform_int_distribution<size_t>(0, std::size(offsets) - 1)(rng)];
}

// arrays: codebook, query slice, table (written); sizes: subspace_size,
// context entries before the row; ints: subspace_index, cluster_count,
// query_offset.
Call MakeRow(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet&) {
  const bool tight = shape >= kTight;
  shape %= kTight;
  const size_t size = kSubspaceSizes[shape / std::size(kClusterCounts)];
  const int clusters = kClusterCounts[shape % std::size(kClusterCounts)];
  std::uniform_int_distribution<int> index(0, 3), context(0, 5);
  const size_t entries = clusters > 0 ? static_cast<size_t>(clusters) : 0;
  const size_t before = tight ? 0 : context(rng), after = tight ? 0 : context(rng);
  Call c;
  c.arrays = {Array::Floats(RandomFloats(rng, entries * size, kind)),
              Array::Floats(RandomFloats(rng, size, kind)),
              Array::Floats(RandomFloats(rng, before + entries + after, kind), /*written=*/true)};
  c.sizes[0] = size;
  c.sizes[1] = before;
  c.ints[0] = index(rng);
  c.ints[1] = clusters;
  c.ints[2] = RandomOffset(rng);
  c.label = "subspace size " + std::to_string(size) + ", cluster count " +
            std::to_string(clusters) + ", subspace index " + std::to_string(c.ints[0]) +
            ", query offset " + std::to_string(c.ints[2]) + (tight ? ", tight" : "");
  return c;
}

// The model's copy of an empty array has no storage; the kernels still form
// base - offset from it, so it gets an address of its own.
template <class T>
T* Storage(const Placed& p, size_t index) {
  static T anchor[1];
  T* data = At<T>(p, index);
  return data != nullptr ? data : anchor;
}

const float* Codebook(const Placed& p) { return At<float>(p, 0); }
const float* QueryBase(const Call& c, const Placed& p) { return Storage<float>(p, 1) - c.ints[2]; }
// partial_sums such that row ints[0] lands after the context entries.
float* TableBase(const Call& c, const Placed& p) {
  const long row_start = c.ints[1] > 0 ? long{c.ints[0]} * c.ints[1] : 0;
  return Storage<float>(p, 2) + c.sizes[1] - row_start;
}

#define NORVANE_QUERY_ROW(kernel)                                                          \
  KernelCase {                                                                             \
    #kernel, NORVANE_SLOT(kernel), RowShapes,                                              \
        TightRowShapes, MakeRow,                                                           \
        [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {              \
          t.kernel(Codebook(p), c.ints[0], c.sizes[0], c.ints[1], QueryBase(c, p),         \
                   c.ints[2], TableBase(c, p));                                            \
          return Result::None();                                                           \
        },                                                                                 \
        [](const model::Arith& k, const Call& c, const Placed& p) {                        \
          model::kernel(k, Codebook(p), c.ints[0], c.sizes[0], c.ints[1], QueryBase(c, p), \
                        c.ints[2], TableBase(c, p));                                       \
          return Result::None();                                                           \
        }                                                                                  \
  }

KernelCase SelfMagnitudeRow() {
  return {"calculate_partial_sums_self_magnitude_f32",
          NORVANE_SLOT(calculate_partial_sums_self_magnitude_f32),
          RowShapes, TightRowShapes, MakeRow,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            t.calculate_partial_sums_self_magnitude_f32(Codebook(p), c.ints[0], c.sizes[0],
                                                        c.ints[1], TableBase(c, p));
            return Result::None();
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            model::calculate_partial_sums_self_magnitude_f32(k, Codebook(p), c.ints[0],
                                                             c.sizes[0], c.ints[1],
                                                             TableBase(c, p));
            return Result::None();
          }};
}

// ---- Code sums ----------------------------------------------------------------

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
  int clusters = shape % 2 ? 256 : kSmallClusterCounts[(shape / 2) % std::size(kSmallClusterCounts)];
  if (pair_table && count * model::triangle_size(clusters) > (1u << 20)) clusters = 16;
  return {count, clusters};
}

std::vector<uint8_t> RandomCodes(std::mt19937& rng, size_t count, int clusters) {
  std::uniform_int_distribution<int> code(0, clusters - 1);
  std::vector<uint8_t> codes(count);
  for (uint8_t& b : codes) b = static_cast<uint8_t>(code(rng));
  return codes;
}

// The entries from the first index to the last, and the first index (the
// indices grow with j, since every term of position j lies in block j).
struct TableSpan {
  std::vector<float> entries;
  long first = 0;
};

TableSpan SpanOf(std::mt19937& rng, const std::vector<long>& indices, DataKind kind) {
  TableSpan span;
  if (indices.empty()) return span;
  span.first = indices.front();
  span.entries = RandomFloats(rng, static_cast<size_t>(indices.back() - span.first + 1), kind);
  return span;
}

std::string CodeLabel(const CodeShape& s, const Call& c, bool tight) {
  return "subspace count " + std::to_string(s.count) + ", cluster count " +
         std::to_string(s.clusters) + ", code offset " + std::to_string(c.ints[1]) +
         (tight ? ", tight" : "");
}

// arrays: table span, codes; sizes: subspace_count; ints: cluster_count,
// codes_offset, first index of the span.
Call MakeAssemble(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet&) {
  const CodeShape s = ShapeOf(shape, false);
  const std::vector<uint8_t> codes = RandomCodes(rng, s.count, s.clusters);
  std::vector<long> indices;
  for (size_t j = 0; j < s.count; ++j) indices.push_back(long(j) * s.clusters + codes[j]);
  TableSpan span = SpanOf(rng, indices, kind);
  Call c;
  c.arrays = {Array::Floats(std::move(span.entries)), Array::Bytes(codes)};
  c.sizes[0] = s.count;
  c.ints[0] = s.clusters;
  c.ints[1] = RandomOffset(rng);
  c.ints[2] = static_cast<int>(span.first);
  c.label = CodeLabel(s, c, shape >= kTight);
  return c;
}

const float* SpanBase(const Placed& p, size_t array, int first) {
  return Storage<float>(p, array) - first;
}
const unsigned char* CodeBase(const Placed& p, size_t array, int offset) {
  return Storage<unsigned char>(p, array) - offset;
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

Reference AssembleReference(const Call& c) {
  const std::vector<float>& table = c.arrays[0].floats;
  const std::vector<uint8_t>& codes = c.arrays[1].bytes;
  std::vector<float> terms;
  for (size_t j = 0; j < c.sizes[0]; ++j) {
    terms.push_back(table[long(j) * c.ints[0] + codes[j] - c.ints[2]]);
  }
  return SumReference(terms);
}

KernelCase AssembleRow() {
  return {"assemble_and_sum_f32",
          NORVANE_SLOT(assemble_and_sum_f32), CodeShapes,
          TightCodeShapes, MakeAssemble,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return Result::Float(t.assemble_and_sum_f32(SpanBase(p, 0, c.ints[2]), c.ints[0],
                                                        CodeBase(p, 1, c.ints[1]), c.ints[1],
                                                        c.sizes[0]));
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return Result::Float(model::assemble_and_sum_f32(k, SpanBase(p, 0, c.ints[2]),
                                                             c.ints[0], CodeBase(p, 1, c.ints[1]),
                                                             c.ints[1], c.sizes[0]));
          },
          AssembleReference};
}

// arrays: pair table span, codes_a, codes_b; sizes: subspace_count; ints:
// cluster_count, codes_a_offset, codes_b_offset, first index of the span.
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
  const long T = model::triangle_size(s.clusters);
  std::vector<long> indices;
  for (size_t j = 0; j < s.count; ++j) {
    indices.push_back(long(j) * T + model::pair_index(s.clusters, a[j], b[j]));
  }
  TableSpan span = SpanOf(rng, indices, kind);
  Call c;
  c.arrays = {Array::Floats(std::move(span.entries)), Array::Bytes(a), Array::Bytes(b)};
  c.sizes[0] = s.count;
  c.ints[0] = s.clusters;
  c.ints[1] = RandomOffset(rng);
  c.ints[2] = RandomOffset(rng);
  c.ints[3] = static_cast<int>(span.first);
  c.label = CodeLabel(s, c, shape >= kTight) + ", code b offset " + std::to_string(c.ints[2]);
  return c;
}

Reference PairReference(const Call& c) {
  const std::vector<float>& table = c.arrays[0].floats;
  const long T = model::triangle_size(c.ints[0]);
  std::vector<float> terms;
  for (size_t j = 0; j < c.sizes[0]; ++j) {
    const long pair = model::pair_index(c.ints[0], c.arrays[1].bytes[j], c.arrays[2].bytes[j]);
    terms.push_back(table[long(j) * T + pair - c.ints[3]]);
  }
  return SumReference(terms);
}

KernelCase PairRow() {
  return {"assemble_and_sum_pq_f32",
          NORVANE_SLOT(assemble_and_sum_pq_f32), CodeShapes,
          TightCodeShapes, MakePair,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return Result::Float(t.assemble_and_sum_pq_f32(
                SpanBase(p, 0, c.ints[3]), c.sizes[0], CodeBase(p, 1, c.ints[1]), c.ints[1],
                CodeBase(p, 2, c.ints[2]), c.ints[2], c.ints[0]));
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return Result::Float(model::assemble_and_sum_pq_f32(
                k, SpanBase(p, 0, c.ints[3]), c.sizes[0], CodeBase(p, 1, c.ints[1]), c.ints[1],
                CodeBase(p, 2, c.ints[2]), c.ints[2], c.ints[0]));
          },
          PairReference};
}

// arrays: codes, dot table span, magnitude table span (same indices);
// sizes: subspace_count; ints: cluster_count, codes_offset, first index;
// params: query_magnitude. Magnitudes are sums of squares, so they are
// drawn non-negative except among the special values.
Call MakeCosine(std::mt19937& rng, size_t shape, DataKind kind, const KernelSet& set) {
  Call c = MakeAssemble(rng, shape, kind, set);
  std::swap(c.arrays[0], c.arrays[1]);
  std::vector<float> magnitudes = RandomFloats(rng, c.arrays[1].count(), kind);
  float query_magnitude = RandomFloats(rng, 1, kind)[0];
  if (kind != DataKind::kSpecials) {
    for (float& m : magnitudes) m = std::fabs(m);
    query_magnitude = std::fabs(query_magnitude);
  }
  c.arrays.push_back(Array::Floats(std::move(magnitudes)));
  c.params[0] = query_magnitude;
  return c;
}

// D / sqrt(q * M): the relative errors of D and M add up to a few n roundings.
Reference CosineReference(const Call& c) {
  const std::vector<uint8_t>& codes = c.arrays[0].bytes;
  double d = 0, d_magnitude = 0, m = 0;
  for (size_t j = 0; j < c.sizes[0]; ++j) {
    const long i = long(j) * c.ints[0] + codes[j] - c.ints[2];
    d += c.arrays[1].floats[i];
    d_magnitude += std::fabs(c.arrays[1].floats[i]);
    m += c.arrays[2].floats[i];
  }
  const double root = std::sqrt(double{c.params[0]} * m);
  if (!(root > 0)) return {NAN, 0};
  const double n = static_cast<double>(c.sizes[0]) + 2;
  return {d / root, (n * kEpsilon * d_magnitude + std::fabs(d) * (n + 4) * kEpsilon) / root};
}

KernelCase CosineRow() {
  return {"pq_decoded_cosine_similarity_f32",
          NORVANE_SLOT(pq_decoded_cosine_similarity_f32),
          CodeShapes, TightCodeShapes, MakeCosine,
          [](const norvane::DispatchTable& t, const Call& c, const Placed& p) {
            return Result::Float(t.pq_decoded_cosine_similarity_f32(
                CodeBase(p, 0, c.ints[1]), c.ints[1], c.sizes[0], c.ints[0],
                SpanBase(p, 1, c.ints[2]), SpanBase(p, 2, c.ints[2]), c.params[0]));
          },
          [](const model::Arith& k, const Call& c, const Placed& p) {
            return Result::Float(model::pq_decoded_cosine_similarity_f32(
                k, CodeBase(p, 0, c.ints[1]), c.ints[1], c.sizes[0], c.ints[0],
                SpanBase(p, 1, c.ints[2]), SpanBase(p, 2, c.ints[2]), c.params[0]));
          },
          CosineReference};
}

}  // namespace

std::vector<KernelCase> PqCases() {
  return {
      AssembleRow(),
      PairRow(),
      CosineRow(),
      NORVANE_QUERY_ROW(calculate_partial_sums_dot_f32),
      NORVANE_QUERY_ROW(calculate_partial_sums_euclidean_f32),
      SelfMagnitudeRow(),
  };
}

}  // namespace norvane_test
