// SPDX-License-Identifier: Apache-2.0
// The k best scores of one query, kept sorted best first directly in the
// caller's output arrays, so that nothing else holds state: no memory that
// grows with the row or the query count. Places no row has reached hold id
// -1 and the metric's worst infinity, and rank after every row.
//
// Almost every score offered enters no list, so the caller keeps each
// list's bar, one float per query, and offers only the scores that pass it:
// one comparison that reads nothing of the output arrays.
// Included inside a kernel set's search namespace.
#ifndef NORVANE_SEARCH_KNN_INL_H_
#define NORVANE_SEARCH_KNN_INL_H_

class BestList {
 public:
  BestList(int64_t* ids, float* scores, size_t k, bool smaller_is_better)
      : ids_(ids), scores_(scores), k_(k), smaller_is_better_(smaller_is_better) {}

  void Clear() {
    const float pad = smaller_is_better_ ? INFINITY : -INFINITY;
    for (size_t j = 0; j < k_; ++j) {
      ids_[j] = kNoRow;
      scores_[j] = pad;
    }
  }

  // What a score must pass to be offered: the last place's score once a
  // row holds it, else NaN, which every score passes (an empty place takes
  // any row). A kept NaN is a NaN bar too: every score passes, and Offer
  // turns the NaNs away.
  float Bar() const { return ids_[k_ - 1] == kNoRow ? NAN : scores_[k_ - 1]; }

  // False only when the score cannot enter: it is a number no better than a
  // number at the last place (equal loses, the later row). NaN scores pass
  // and Offer decides.
  static bool Passes(float score, float bar, bool smaller_is_better) {
    return smaller_is_better ? !(score >= bar) : !(score <= bar);
  }

  // Rows must be offered in increasing index order: a later row then goes
  // after every kept score it does not strictly beat, which gives ties to
  // the lower index.
  void Offer(float score, size_t row) {
    if (!Beats(score, k_ - 1)) return;
    size_t lo = 0, hi = k_ - 1;  // the first place it beats is in [lo, hi]
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (Beats(score, mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    for (size_t j = k_ - 1; j > lo; --j) {
      ids_[j] = ids_[j - 1];
      scores_[j] = scores_[j - 1];
    }
    ids_[lo] = static_cast<int64_t>(row);
    scores_[lo] = score;
  }

 private:
  static constexpr int64_t kNoRow = -1;

  // Strictly better than place j: every row beats an empty place, every
  // number beats NaN, NaN beats nothing else.
  bool Beats(float score, size_t j) const {
    if (ids_[j] == kNoRow) return true;
    const float kept = scores_[j];
    if (score != score) return false;
    if (kept != kept) return true;
    return smaller_is_better_ ? score < kept : score > kept;
  }

  int64_t* ids_;
  float* scores_;
  size_t k_;
  bool smaller_is_better_;
};

// A squared distance from a dot product and the two squared norms, with a
// bound on how far the single distance can lie below it. Where the
// dot-product tiles do a pair's element in fewer operations than the
// distance tiles, a knn by distance first asks them, and computes the single
// distance only for the pairs whose bound does not rule them out: the kept
// scores are the single call's, and which rows are kept is decided on them
// alone.
//
// For float sums of n terms in any order, fused or not: each of the norms
// and the dot product is within n u / (1 - n u) of its value times the sum of
// its terms' magnitudes, at most (|a|^2 + |b|^2) for all three together; the
// single distance, a sum of n + 2 rounded non-negative terms, is at least
// (1 - (n + 2) u / (1 - (n + 2) u)) times the true one. u = 2^-23 holds in
// every rounding mode, and results flushed to zero lose less than 2^-126
// each, an absolute term taken at 2^-120 a result (inputs read as zero are
// read so by both sides). Both factors are taken a sixteenth wider. So a pair
// is ruled out when
//   ((qn + rn) * norm_factor - 2 dot - absolute) * exact_factor >= bar,
// that is dot <= QueryLimit + RowTerm with
//   QueryLimit = (qn * norm_factor - absolute - bar / exact_factor) / 2,
//   RowTerm = rn * norm_factor / 2,
// each computed once (a query's again only when its bar moves), so that a
// pair costs a conversion, an add and two compares.
//
// Why the reordered double arithmetic stays sound: when the test passes,
// bar / exact_factor is at most (qn + rn) + 2 |dot| + the test's own error,
// and |dot| <= (1 + n u) / (1 - n u) (qn + rn) / 2 (each |a_i b_i| is at most
// (a_i^2 + b_i^2) / 2), so every operand and result of the six double
// operations is below 4 (qn + rn) + 2 absolute, and their errors together
// below 6 * 2^-53 of that: under 2^-48 (qn + rn) + 2^-49 absolute. On the
// halved scale the sixteenth's slack is at least n u / 16 (qn + rn) >= 2^-27
// (qn + rn) (n >= 2), and absolute is 64 times what flushing loses: both
// cover it with room. Doubles hold every product and quotient here without overflow or
// underflow (floats' squares and their sums are far inside), so the
// finite-norm test needs no float sum: a finite double sum is the sum the
// bound speaks of.
//
// Anything not finite proves nothing: a norm that is not finite gives a NaN
// term or limit, which rules nothing out, and so does a NaN bar (an empty
// place takes any row). A NaN dot fails the compare; an infinite one is
// refused (+inf never passes; -inf is refused by the second compare, though
// with finite norms it implies an overflowing, infinite single distance).
// Rows whose bound tests go in one vector of doubles.
using TestTag = hn::ScalableTag<double>;
constexpr size_t kTestLanes = hn::MaxLanes(TestTag());

class DistanceBound {
 public:
  explicit DistanceBound(size_t length) {
    const double n = static_cast<double>(length) + 2;
    const double unit = 0x1p-23;
    const double norm_factor = 1 - 2.125 * n * unit / (1 - n * unit);
    half_norm_factor_ = norm_factor / 2;
    exact_factor_ = 1 - 1.0625 * n * unit / (1 - n * unit);
    absolute_ = 4 * n * 0x1p-120;
  }

  // Whether the bound holds as stated at this length (n u below 1/32: the
  // widened factors cover the rest) and is narrow enough to rule out a row.
  static bool Useful(size_t length) { return length <= (size_t{1} << 18); }

  // A row's part of the test; NaN where its squared norm is not finite.
  double RowTerm(float row_norm) const {
    return row_norm <= FLT_MAX ? half_norm_factor_ * static_cast<double>(row_norm) : NAN;
  }

  // A query's part against its bar; NaN where the norm is not finite or the
  // bar is NaN. A bar of +inf gives -inf, which only a refused dot meets.
  double QueryLimit(float query_norm, float bar) const {
    if (!(query_norm <= FLT_MAX) || bar != bar) return NAN;
    return half_norm_factor_ * static_cast<double>(query_norm) - absolute_ / 2 -
           static_cast<double>(bar) / exact_factor_ / 2;
  }

  // True only when the single distance of a pair with this dot product is
  // a number no better than the bar its query's limit was made from.
  static bool RulesOut(double query_limit, double row_term, float dot) {
    const double d = static_cast<double>(dot);
    return d <= query_limit + row_term && d >= -static_cast<double>(FLT_MAX);
  }

  // RulesOut for kTestLanes rows at once: true only if it holds for each of
  // dots[0, kTestLanes) against its terms[j]. Where a tile's dot products
  // lie row by row, as in the panels: on Zen 3, AVX2, knn L2 at 1000 x 60000
  // x 784 took 1401-1556 ms with it against 1516-1710 pair by pair (two
  // other runs alike, 256 queries 375-570 against 390-452).
  static bool RulesOutAll(double query_limit, const double* terms, const float* dots) {
    const TestTag dd;
    const hn::Rebind<float, TestTag> df;
    const auto d = hn::PromoteTo(dd, hn::LoadU(df, dots));
    const auto limit = hn::Add(hn::Set(dd, query_limit), hn::LoadU(dd, terms));
    const auto finite = hn::Ge(d, hn::Set(dd, -static_cast<double>(FLT_MAX)));
    return hn::AllTrue(dd, hn::And(hn::Le(d, limit), finite));
  }

 private:
  double half_norm_factor_, exact_factor_, absolute_;
};

// The bound's dot products a panel of rows at a time, as a matrix product's
// micro-kernel does it: the panel's rows copied element-major, so that each
// vector holds one element of kPanelRows rows, and each query element
// broadcast against them. A tile of kPanelQueries queries keeps its
// kPanelQueries x kPanelVectors sums in registers and reads a query element
// per kPanelVectors multiply-adds, so the queries can stream from L3 while
// the panel is copied once for every query of the call.
namespace panel_detail {

using search_float_detail::N;
using search_float_detail::V;

constexpr size_t kPanelVectors = N == 16 ? 1 : 2;
constexpr size_t kPanelRows = kPanelVectors * N;
constexpr size_t kPanelQueries = N == 16 ? 12 : 6;
constexpr size_t kPanelFloats = 12800;  // 50 KB
constexpr size_t kPanelMaxLength = kPanelFloats / kPanelRows;

struct Panel {
  alignas(64) float data[kPanelFloats];

  // Row j's element i at data[i * kPanelRows + j].
  HWY_INLINE void Pack(const float* const (&rows)[kPanelRows], size_t length) {
    for (size_t i = 0; i < length; ++i)
      for (size_t j = 0; j < kPanelRows; ++j) data[i * kPanelRows + j] = rows[j][i];
  }
};

// out[t][j]: a float dot product of query t and the panel's row j, its terms
// added in element order.
HWY_INLINE void PanelDots(const float* const (&queries)[kPanelQueries], const Panel& panel,
                          size_t length, float (&out)[kPanelQueries][kPanelRows]) {
  const FloatTag d;
  V acc[kPanelQueries][kPanelVectors];
  for (size_t t = 0; t < kPanelQueries; ++t)
    for (size_t v = 0; v < kPanelVectors; ++v) acc[t][v] = hn::Zero(d);
  for (size_t i = 0; i < length; ++i) {
    const float* p = panel.data + i * kPanelRows;
    V b[kPanelVectors];
    for (size_t v = 0; v < kPanelVectors; ++v) b[v] = hn::Load(d, p + v * N);
    for (size_t t = 0; t < kPanelQueries; ++t) {
      const V a = hn::Set(d, queries[t][i]);
      for (size_t v = 0; v < kPanelVectors; ++v) acc[t][v] = MulAcc(a, b[v], acc[t][v]);
    }
  }
  for (size_t t = 0; t < kPanelQueries; ++t)
    for (size_t v = 0; v < kPanelVectors; ++v) hn::StoreU(acc[t][v], d, out[t] + v * N);
}

}  // namespace panel_detail

#endif  // NORVANE_SEARCH_KNN_INL_H_
