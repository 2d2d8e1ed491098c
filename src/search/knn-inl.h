// The k best scores of one query, kept sorted best first directly in the
// caller's output arrays: no memory that grows with the row count. Included
// inside a kernel set's search namespace.
#ifndef NORVANE_SEARCH_KNN_INL_H_
#define NORVANE_SEARCH_KNN_INL_H_

class BestList {
 public:
  BestList(int64_t* ids, float* scores, size_t k, bool smaller_is_better)
      : ids_(ids), scores_(scores), k_(k), smaller_is_better_(smaller_is_better) {}

  // Rows must be offered in increasing index order: a later row then goes
  // after every kept score it does not strictly beat, which gives ties to
  // the lower index.
  void Offer(float score, size_t row) {
    if (filled_ == k_ && !Beats(score, scores_[k_ - 1])) return;
    size_t lo = 0, hi = filled_;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (Beats(score, scores_[mid])) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const size_t last = filled_ < k_ ? filled_ : k_ - 1;
    for (size_t j = last; j > lo; --j) {
      ids_[j] = ids_[j - 1];
      scores_[j] = scores_[j - 1];
    }
    ids_[lo] = static_cast<int64_t>(row);
    scores_[lo] = score;
    if (filled_ < k_) ++filled_;
  }

  // The places no row reached: id -1 and the worst number of the metric.
  void Finish() {
    const float pad = smaller_is_better_ ? INFINITY : -INFINITY;
    for (size_t j = filled_; j < k_; ++j) {
      ids_[j] = -1;
      scores_[j] = pad;
    }
  }

 private:
  // Strictly better; every number beats NaN, NaN beats nothing.
  bool Beats(float a, float b) const {
    if (a != a) return false;
    if (b != b) return true;
    return smaller_is_better_ ? a < b : a > b;
  }

  int64_t* ids_;
  float* scores_;
  size_t k_;
  bool smaller_is_better_;
  size_t filled_ = 0;
};

#endif  // NORVANE_SEARCH_KNN_INL_H_
