// SPDX-License-Identifier: Apache-2.0
// The search library's PQ and NVQ row calls (and the PQ sums of listed ids
// and of many tables): any float bit patterns in the tables, magnitudes,
// queries and parameters, any valid codes and ids, cluster counts 1 to 256,
// counts and strides of every kind. Each output must equal
// the single kernel of its set for its code, bit for bit (NaN payloads
// aside), with the inputs in ordinary memory and flush against a guard page
// at either end (read-only there), and nothing written around the outputs.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "nvq_params.h"
#include "support/guarded_buffer.h"
#include "support/kernel_sets.h"
#include "support/search_sets.h"
#include "support/test_data.h"

namespace norvane_fuzz {
namespace {

using norvane_test::GuardedBuffer;
using norvane_test::KernelSet;

// Long codes with few clusters, many clusters with shorter codes, so that
// the tables stay small enough to fill on every input; long enough still
// for 256-cluster codes to span five 32-row table slices.
constexpr size_t kMaxSubspaceCount = 300;
constexpr size_t kMaxWideSubspaceCount = 136;
// Upper bounds on one table: 300 * 32 = 9600 floats for few clusters, 136 * 256 = 34816 for many.
constexpr int kMaxNarrowClusters = 32;
constexpr size_t kMaxCount = 40;
constexpr size_t kMaxExtraStride = 9;
constexpr size_t kMaxNvqLength = 2 * 4 * 16 + 1;  // two AVX3 shuffle blocks and one
constexpr size_t kLongNvqLength = 768;
constexpr size_t kMaxNvqCount = 12;
constexpr size_t kFrame = 2;
// A NaN pattern, so an output the call skipped differs from any expected number.
constexpr uint32_t kUntouchedBits = 0x7fa5a5a5u;

enum class Where { kHeap, kBeforeGuard, kAfterGuard };
const char* const kWhereNames[] = {"ordinary memory", "flush against the guard after",
                                   "flush against the guard before"};

// Every input of one call, placed one way for one run.
class Placement {
 public:
  explicit Placement(Where where) : where_(where) {}
  template <class T>
  const T* Place(const std::vector<T>& v) {
    // Ordinary memory means the call's own vector, which stays writable. For the guarded
    // placements each array gets its own buffer, and the returned pointer lasts only as long as
    // this Placement.
    if (where_ == Where::kHeap) return v.data();
    buffers_.push_back(std::make_unique<GuardedBuffer>(v.size() * sizeof(T)));
    T* p = buffers_.back()->Place(v.data(), v.size(), where_ == Where::kBeforeGuard);
    // Protected only after the copy; from here a kernel that writes to an input faults.
    buffers_.back()->MakeReadOnly();
    return p;
  }

 private:
  Where where_;
  std::vector<std::unique_ptr<GuardedBuffer>> buffers_;
};

// One decoded call: `run` makes it on a set's table with its inputs placed,
// `single` gives output i from the set's single kernel.
struct RowsCall {
  std::string label;
  // Number of floats `run` must write; for many tables it is table_count * code_count.
  size_t count = 0;
  // Plain function pointers: the lambdas stored here capture nothing and read all they need from
  // the RowsCall passed in, so a call can be returned by value without dangling references.
  void (*run)(const RowsCall&, const norvane::SearchTable&, Placement&, float*) = nullptr;
  float (*single)(const RowsCall&, const norvane::DispatchTable&, size_t) = nullptr;
  // PQ
  int clusters = 0, subspaces = 0;
  float query_magnitude = 0.0f;
  std::vector<float> dot, magnitude;
  // NVQ
  bool distance = false;
  size_t length = 0;
  std::vector<float> query, params;
  // Listed ids, or many tables (table_count tables table_stride apart
  // against code_count codes, out_stride = code_count)
  std::vector<int64_t> ids;
  size_t table_count = 0, table_stride = 0, code_count = 0;
  // Both
  size_t stride = 0;
  std::vector<uint8_t> codes;
};

[[noreturn]] void Diverged(const RowsCall& call, const KernelSet& set, Where where,
                           const std::string& what) {
  fprintf(stderr, "\n==== norvane divergence: %s on %s, %s\n     %s\n", call.label.c_str(),
          set.name, kWhereNames[static_cast<int>(where)], what.c_str());
  abort();
}

void CheckOnEverySet(const RowsCall& call) {
  for (const KernelSet& set : norvane_test::AllKernelSets()) {
    // Checked before the table is used, since an instruction the processor lacks would kill the
    // process.
    if (!set.cpu_can_run()) continue;
    for (Where where : {Where::kHeap, Where::kBeforeGuard, Where::kAfterGuard}) {
      // Fresh for each placement, so results of an earlier run cannot pass for this one's.
      std::vector<float> out(call.count + 2 * kFrame);
      for (float& x : out) memcpy(&x, &kUntouchedBits, sizeof x);
      {
        // The scope ends the guarded buffers before the comparison; `single` reads the call's own
        // vectors, so it does not need them.
        Placement placement(where);
        call.run(call, norvane_test::SearchTableFor(set), placement, out.data() + kFrame);
      }
      for (size_t i = 0; i < out.size(); ++i) {
        // With count 3 there are 7 floats: 0, 1, 5 and 6 are frame, and 2, 3, 4 are outputs 0, 1,
        // 2.
        const bool frame = i < kFrame || i >= kFrame + call.count;
        if (frame) {
          if (norvane_test::FloatBits(out[i]) != kUntouchedBits) {
            Diverged(call, set, where, "written outside the output at " + std::to_string(i));
          }
          continue;
        }
        const float want = call.single(call, *set.table, i - kFrame);
        if (!norvane_test::SameFloat(want, out[i])) {
          char text[128];
          snprintf(text, sizeof text, "output %zu: single 0x%08x, rows 0x%08x", i - kFrame,
                   norvane_test::FloatBits(want), norvane_test::FloatBits(out[i]));
          Diverged(call, set, where, text);
        }
      }
    }
  }
}

size_t CodeBytes(size_t count, size_t stride, size_t length) {
  // The last code has no gap after it: 3 codes of 8 bytes at stride 10 take 28 bytes, so a read
  // past the last code leaves the array. No codes take 0 bytes, which also keeps count - 1 from
  // wrapping.
  return count == 0 ? 0 : (count - 1) * stride + length;
}

RowsCall DecodePq(FuzzInput& in, bool cosine) {
  RowsCall c;
  // About half the inputs get 1 to 32 clusters, a quarter exactly 256 and a quarter 1 to 256.
  // Drawn first, as the longest code, the limit on code values and the table size all depend on
  // it.
  c.clusters = in.Flag() ? in.Int(1, kMaxNarrowClusters) : in.Flag() ? 256 : in.Int(1, 256);
  c.subspaces = static_cast<int>(
      in.Length(c.clusters > kMaxNarrowClusters ? kMaxWideSubspaceCount : kMaxSubspaceCount));
  c.count = in.Size(kMaxCount);
  c.stride = static_cast<size_t>(c.subspaces) + in.Size(kMaxExtraStride);
  c.query_magnitude = in.Float();
  c.codes = in.Bytes(CodeBytes(c.count, c.stride, c.subspaces), static_cast<unsigned>(c.clusters));
  const size_t entries = static_cast<size_t>(c.subspaces) * static_cast<size_t>(c.clusters);
  // Without the cosine the second column has length 0, so magnitude stays empty and dot takes all
  // the bytes.
  std::vector<std::vector<float>> tables = in.FloatColumns({entries, cosine ? entries : 0});
  c.dot = std::move(tables[0]);
  c.magnitude = std::move(tables[1]);
  c.label =
      std::string(cosine ? "pq_decoded_cosine_similarity_f32_rows" : "assemble_and_sum_f32_rows") +
      ": subspace count " + std::to_string(c.subspaces) + ", cluster count " +
      std::to_string(c.clusters) + ", stride " + std::to_string(c.stride) + ", count " +
      std::to_string(c.count);
  if (cosine) {
    c.run = [](const RowsCall& c, const norvane::SearchTable& t, Placement& p, float* out) {
      t.norvane_pq_decoded_cosine_similarity_f32_rows(
          p.Place(c.codes), c.stride, c.subspaces, c.clusters, p.Place(c.dot), p.Place(c.magnitude),
          c.query_magnitude, c.count, out);
    };
    c.single = [](const RowsCall& c, const norvane::DispatchTable& t, size_t i) {
      // The pointer already stands at code i, so the offset passed is 0.
      return t.pq_decoded_cosine_similarity_f32(
          c.codes.data() + i * c.stride, 0, static_cast<size_t>(c.subspaces), c.clusters,
          c.dot.data(), c.magnitude.data(), c.query_magnitude);
    };
  } else {
    c.run = [](const RowsCall& c, const norvane::SearchTable& t, Placement& p, float* out) {
      t.norvane_assemble_and_sum_f32_rows(p.Place(c.dot), c.clusters, p.Place(c.codes), c.stride,
                                          c.subspaces, c.count, out);
    };
    c.single = [](const RowsCall& c, const norvane::DispatchTable& t, size_t i) {
      return t.assemble_and_sum_f32(c.dot.data(), c.clusters, c.codes.data() + i * c.stride, 0,
                                    static_cast<size_t>(c.subspaces));
    };
  }
  return c;
}

// A few ids into a few codes (repeats and any order), or a few tables
// against the same codes.
constexpr size_t kMaxListedCodes = 12;
constexpr size_t kMaxTables = 4;

RowsCall DecodeListed(FuzzInput& in) {
  RowsCall c = DecodePq(in, false);
  // count changes meaning here, from stored codes to listed ids. The bound held - 1 would wrap at
  // 0, so with no codes stored no ids are made.
  const size_t held = c.count;
  c.count = held == 0 ? 0 : in.Size(kMaxListedCodes);
  for (size_t i = 0; i < c.count; ++i) c.ids.push_back(static_cast<int64_t>(in.Size(held - 1)));
  c.label = "assemble_and_sum_f32_ids over " + std::to_string(held) + " codes, " +
            std::to_string(c.count) + " ids: " + c.label;
  c.run = [](const RowsCall& c, const norvane::SearchTable& t, Placement& p, float* out) {
    t.norvane_assemble_and_sum_f32_ids(p.Place(c.dot), c.clusters, p.Place(c.codes), c.stride,
                                       c.subspaces, p.Place(c.ids), c.count, out);
  };
  c.single = [](const RowsCall& c, const norvane::DispatchTable& t, size_t i) {
    return t.assemble_and_sum_f32(c.dot.data(), c.clusters,
                                  c.codes.data() + static_cast<size_t>(c.ids[i]) * c.stride, 0,
                                  static_cast<size_t>(c.subspaces));
  };
  return c;
}

RowsCall DecodeTables(FuzzInput& in) {
  RowsCall c = DecodePq(in, false);
  const size_t entries = static_cast<size_t>(c.subspaces) * static_cast<size_t>(c.clusters);
  c.code_count = c.count;
  c.table_count = in.Size(kMaxTables);
  c.table_stride = entries + in.Size(kMaxExtraStride);
  // Replaces the single table DecodePq read; the bytes that one took are not given back, so these
  // values may come largely from the generator. Unlike the codes, the last table keeps its gap.
  c.dot = in.Floats(c.table_count * c.table_stride);
  c.count = c.table_count * c.code_count;
  c.label = "assemble_and_sum_f32_cross, " + std::to_string(c.table_count) + " tables " +
            std::to_string(c.table_stride) + " apart: " + c.label;
  c.run = [](const RowsCall& c, const norvane::SearchTable& t, Placement& p, float* out) {
    t.norvane_assemble_and_sum_f32_cross(p.Place(c.dot), c.table_stride, c.table_count, c.clusters,
                                         p.Place(c.codes), c.stride, c.subspaces, c.code_count, out,
                                         c.code_count);
  };
  c.single = [](const RowsCall& c, const norvane::DispatchTable& t, size_t i) {
    // Outputs run table by table: with code_count 5, output 7 is table 1, code 2. With no codes
    // count is 0 and this is not called, so it does not divide by zero.
    const size_t q = i / c.code_count, code = i % c.code_count;
    return t.assemble_and_sum_f32(c.dot.data() + q * c.table_stride, c.clusters,
                                  c.codes.data() + code * c.stride, 0,
                                  static_cast<size_t>(c.subspaces));
  };
  return c;
}

RowsCall DecodeNvq(FuzzInput& in, bool distance) {
  RowsCall c;
  c.distance = distance;
  // About a quarter of the inputs take the long length, 768, and the rest at most 129. The second
  // flag is read only when the first is true.
  c.length = in.Flag() && in.Flag() ? kLongNvqLength : in.Length(kMaxNvqLength);
  c.count = in.Size(kMaxNvqCount);
  c.stride = c.length + in.Size(kMaxExtraStride);
  c.query = in.Floats(c.length);
  c.codes = in.Bytes(CodeBytes(c.count, c.stride, c.length));
  c.params.resize(4 * c.count);
  std::string params;
  // Each code gets parameters of its own, fitted to the query or raw. Only the last set's text
  // survives for the label, and with no codes it is empty.
  for (size_t i = 0; i < c.count; ++i) params = DecodeNvqParams(in, c.query, &c.params[4 * i]);
  c.label =
      std::string(distance ? "nvq_square_l2_distance_8bit_rows" : "nvq_dot_product_8bit_rows") +
      ": length " + std::to_string(c.length) + ", stride " + std::to_string(c.stride) + ", count " +
      std::to_string(c.count) + ", last " + params;
  c.run = [](const RowsCall& c, const norvane::SearchTable& t, Placement& p, float* out) {
    const auto rows = c.distance ? t.norvane_nvq_square_l2_distance_8bit_rows
                                 : t.norvane_nvq_dot_product_8bit_rows;
    rows(p.Place(c.query), p.Place(c.codes), c.stride, c.length, p.Place(c.params), c.count, out);
  };
  c.single = [](const RowsCall& c, const norvane::DispatchTable& t, size_t i) {
    // Must follow the same flag as `run`, or a distance would be held against a dot product.
    const auto single = c.distance ? t.nvq_square_l2_distance_8bit : t.nvq_dot_product_8bit;
    const float* p = c.params.data() + 4 * i;
    return single(c.query.data(), c.codes.data() + i * c.stride, c.length, p[0], p[1], p[2], p[3]);
  };
  return c;
}

}  // namespace
}  // namespace norvane_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane_fuzz;
  FuzzInput in(data, size);
  // The choice is read before the decoder runs, so the order of the cases is part of what a saved
  // input means; renumbering them changes which call it makes. Pick(6) gives 0 to 5, and 5 falls
  // to the default.
  switch (in.Pick(6)) {
    case 0: CheckOnEverySet(DecodePq(in, false)); break;
    case 1: CheckOnEverySet(DecodePq(in, true)); break;
    case 2: CheckOnEverySet(DecodeListed(in)); break;
    case 3: CheckOnEverySet(DecodeTables(in)); break;
    case 4: CheckOnEverySet(DecodeNvq(in, true)); break;
    default: CheckOnEverySet(DecodeNvq(in, false)); break;
  }
  return 0;
}
