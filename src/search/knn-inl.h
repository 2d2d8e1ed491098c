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
// every rounding mode, and results flushed to zero lose less than 2^-120
// each, an absolute term (inputs read as zero are read so by both sides).
// Both factors are taken a sixteenth wider, which also covers the double
// arithmetic of the test.
class DistanceBound {
 public:
  explicit DistanceBound(size_t length) {
    const double n = static_cast<double>(length) + 2;
    const double unit = 0x1p-23;
    norm_factor_ = 1 - 2.125 * n * unit / (1 - n * unit);
    exact_factor_ = 1 - 1.0625 * n * unit / (1 - n * unit);
    absolute_ = 4 * n * 0x1p-120;
  }

  // Whether the bound holds as stated at this length (n u below 1/32: the
  // widened factors cover the rest) and is narrow enough to rule out a row.
  static bool Useful(size_t length) { return length <= (size_t{1} << 18); }

  // True only when the single distance of a pair with these squared norms
  // and dot product is a number no better than `bar`, which a NaN bar never
  // is. Anything not finite proves nothing.
  bool RulesOut(float a_norm, float b_norm, float dot, float bar) const {
    const float norms = a_norm + b_norm;
    if (!(norms <= FLT_MAX) || !(dot <= FLT_MAX && dot >= -FLT_MAX)) return false;
    const double below =
        (static_cast<double>(a_norm) + static_cast<double>(b_norm)) * norm_factor_ -
        2.0 * static_cast<double>(dot) - absolute_;
    return below * exact_factor_ >= static_cast<double>(bar);
  }

 private:
  double norm_factor_, exact_factor_, absolute_;
};

// Where a multiply-add is two operations, the distance tiles do three per
// pair and element against the dot products' two, and knn by distance goes
// through the dot products. Measured on Zen 3, knn L2 k = 10 over
// 60000 x 784, min of 3-4 interleaved rounds: SSE42 at 256 queries 926
// against 1231 ms; AVX2, whose fused distance step is two operations too,
// was level at 256 and 1000 queries and slower at 16 (the norms' extra pass
// over the rows), so fused sets keep the distance tiles.
constexpr bool kNearestThroughDots = !kFusedMulAdd;

#endif  // NORVANE_SEARCH_KNN_INL_H_
