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

#endif  // NORVANE_SEARCH_KNN_INL_H_
