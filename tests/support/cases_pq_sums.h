// SPDX-License-Identifier: Apache-2.0
// The arguments of the code sums: sums of table entries selected by codes
// (against a query table, against another code through a pair table) and
// the decoded cosine over a dot and a self-magnitude table.
#ifndef NORVANE_TESTS_CASES_PQ_SUMS_H_
#define NORVANE_TESTS_CASES_PQ_SUMS_H_

#include "kernel_cases.h"
#include "model/pq_sums.h"

namespace norvane_test {

// Where the codes select in a table: the entry of each position, in order
// (position j reads block j, so the indices grow), or a message saying why
// the codes cannot be read with this cluster count.
struct Selection {
  std::vector<long> indices;
  std::string problem;
  long first() const { return indices.empty() ? 0 : indices.front(); }
  // The entries from the first index selected to the last.
  size_t span() const {
    return indices.empty() ? 0 : static_cast<size_t>(indices.back() - indices.front() + 1);
  }
};

// Each position's entry in a query table (`pair` false) or a pair table,
// from the code array(s) at `codes` (and `codes + 1`).
Selection Select(const std::vector<Array>& arrays, size_t codes, bool pair, size_t subspace_count,
                 int cluster_count);

// The table arrays hold the span of entries from the first index the codes
// select to the last; the kernel gets a base of the array minus the first
// index (span_first), and the codes' base minus their offset.
//
// assemble_and_sum_f32 — arrays: table span, codes.
struct CodeSumArgs final : ArgsOf<CodeSumArgs> {
  size_t subspace_count = 0;
  int cluster_count = 0;
  int codes_offset = 0;
  int span_first = 0;

  template <class F>
  void Fields(F&& f) const {
    f("subspace_count", subspace_count);
    f("cluster_count", cluster_count);
    f("codes_offset", codes_offset);
    f("span_first", span_first);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override;
};

// assemble_and_sum_pq_f32 — arrays: pair table span, codes_a, codes_b.
struct PairSumArgs final : ArgsOf<PairSumArgs> {
  size_t subspace_count = 0;
  int cluster_count = 0;
  int codes_a_offset = 0;
  int codes_b_offset = 0;
  int span_first = 0;

  template <class F>
  void Fields(F&& f) const {
    f("subspace_count", subspace_count);
    f("cluster_count", cluster_count);
    f("codes_a_offset", codes_a_offset);
    f("codes_b_offset", codes_b_offset);
    f("span_first", span_first);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override;
};

// pq_decoded_cosine_similarity_f32 — arrays: codes, dot table span,
// magnitude table span (the same indices).
struct DecodedCosineArgs final : ArgsOf<DecodedCosineArgs> {
  size_t subspace_count = 0;
  int cluster_count = 0;
  int codes_offset = 0;
  int span_first = 0;
  float query_magnitude = 0;

  template <class F>
  void Fields(F&& f) const {
    f("subspace_count", subspace_count);
    f("cluster_count", cluster_count);
    f("codes_offset", codes_offset);
    f("span_first", span_first);
    f("query_magnitude", query_magnitude);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override;
};

inline const float* SpanBase(const Placed& p, size_t array, int first) {
  return Storage<float>(p, array) - first;
}
inline const unsigned char* CodeBase(const Placed& p, size_t array, int offset) {
  return Storage<unsigned char>(p, array) - offset;
}

// The export argument lists, given to `fn`.
template <class Fn>
Result InvokeCodeSum(Fn fn, const Call& c, const Placed& p) {
  const CodeSumArgs& a = Get<CodeSumArgs>(c);
  return Result::Float(fn(SpanBase(p, 0, a.span_first), a.cluster_count,
                          CodeBase(p, 1, a.codes_offset), a.codes_offset, a.subspace_count));
}

template <class Fn>
Result InvokePairSum(Fn fn, const Call& c, const Placed& p) {
  const PairSumArgs& a = Get<PairSumArgs>(c);
  return Result::Float(fn(SpanBase(p, 0, a.span_first), a.subspace_count,
                          CodeBase(p, 1, a.codes_a_offset), a.codes_a_offset,
                          CodeBase(p, 2, a.codes_b_offset), a.codes_b_offset, a.cluster_count));
}

template <class Fn>
Result InvokeDecodedCosine(Fn fn, const Call& c, const Placed& p) {
  const DecodedCosineArgs& a = Get<DecodedCosineArgs>(c);
  return Result::Float(fn(CodeBase(p, 0, a.codes_offset), a.codes_offset, a.subspace_count,
                          a.cluster_count, SpanBase(p, 1, a.span_first),
                          SpanBase(p, 2, a.span_first), a.query_magnitude));
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_PQ_SUMS_H_
