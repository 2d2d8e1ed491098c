// SPDX-License-Identifier: Apache-2.0
// The arguments of the partial-sum table rows: (codebook, subspace_index,
// subspace_size, cluster_count[, query, query_offset], partial_sums).
#ifndef NORVANE_TESTS_CASES_PQ_TABLES_H_
#define NORVANE_TESTS_CASES_PQ_TABLES_H_

#include <climits>

#include "kernel_cases.h"

namespace norvane_test {

// Arrays: the codebook's centroids of the subspace (cluster_count of
// subspace_size floats), the query slice itself (the kernel gets its base
// as the array minus query_offset), and the written table: `context_before`
// entries, the row, and a few entries after it, which must keep their
// values. A cluster count below 1 gives an empty row.
struct TableRowArgs final : ArgsOf<TableRowArgs> {
  size_t subspace_size = 0;
  int subspace_index = 0;
  int cluster_count = 0;
  int query_offset = 0;
  size_t context_before = 0;

  size_t entries() const { return cluster_count > 0 ? static_cast<size_t>(cluster_count) : 0; }

  template <class F>
  void Fields(F&& f) const {
    f("subspace_size", subspace_size);
    f("subspace_index", subspace_index);
    f("cluster_count", cluster_count);
    f("query_offset", query_offset);
    f("context_before", context_before);
  }
  std::string Mismatch(const std::vector<Array>& arrays) const override {
    // The table index of the row is formed in 32 bits.
    if (subspace_index < 0 || query_offset < 0) return "a negative index or offset";
    if (cluster_count > 0 && subspace_index > INT_MAX / cluster_count) {
      return "subspace_index times cluster_count is past 32 bits";
    }
    const size_t table = arrays.size() > 2 ? arrays[2].count() : 0;
    const std::string short_table = table < context_before + entries()
                                        ? "partial_sums holds " + std::to_string(table) +
                                              " entries, fewer than " + "context_before and the row"
                                        : "";
    return FirstOf(
        {CheckArrayCount(arrays, 3),
         CheckArray(arrays, 0, "codebook", Array::Type::kFloat, false, entries() * subspace_size),
         CheckArray(arrays, 1, "query slice", Array::Type::kFloat, false, subspace_size),
         CheckArray(arrays, 2, "partial_sums", Array::Type::kFloat, true, table), short_table});
  }
};

inline const float* Codebook(const Placed& p) { return At<float>(p, 0); }
inline const float* QueryBase(const TableRowArgs& a, const Placed& p) {
  return Storage<float>(p, 1) - a.query_offset;
}
// partial_sums such that row subspace_index lands after the context entries.
inline float* TableBase(const TableRowArgs& a, const Placed& p) {
  const long row_start = long{a.subspace_index} * static_cast<long>(a.entries());
  return Storage<float>(p, 2) + a.context_before - row_start;
}

// The export argument lists, given to `fn`: the rows against a query, and
// the self-magnitude row.
template <class Fn>
Result InvokeQueryRow(Fn fn, const Call& c, const Placed& p) {
  const TableRowArgs& a = Get<TableRowArgs>(c);
  fn(Codebook(p), a.subspace_index, a.subspace_size, a.cluster_count, QueryBase(a, p),
     a.query_offset, TableBase(a, p));
  return Result::None();
}

template <class Fn>
Result InvokeSelfMagnitudeRow(Fn fn, const Call& c, const Placed& p) {
  const TableRowArgs& a = Get<TableRowArgs>(c);
  fn(Codebook(p), a.subspace_index, a.subspace_size, a.cluster_count, TableBase(a, p));
  return Result::None();
}

}  // namespace norvane_test

#endif  // NORVANE_TESTS_CASES_PQ_TABLES_H_
