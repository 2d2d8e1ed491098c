// SPDX-License-Identifier: Apache-2.0
// Built for this machine with -O3 -march=native, like the other peers.
#include "search_float_peers.h"

#if defined(NORVANE_BENCH_HAVE_OPENBLAS)
#include <cblas.h>
#endif
#if defined(NORVANE_BENCH_HAVE_FAISS)
#include <faiss/IndexFlat.h>
#include <omp.h>
#endif

namespace norvane_bench {

// Wraps two outside libraries and a plain loop as benchmark baselines, with build macros deciding
// which library calls exist. The matrix product runs straight through to OpenBLAS, while FAISS
// sits behind an abstract class whose factory fills the index before any search. Without a
// library, its entry point still links and reports absence by false or null, leaving the output
// untouched.
bool SgemmDotCross(const float* queries, size_t query_count, const float* rows, size_t row_count,
                   size_t length, float* out) {
#if defined(NORVANE_BENCH_HAVE_OPENBLAS)
  openblas_set_num_threads(1);
  // Multiplies queries by transposed rows. Beta 0 means out needs no initial values; with 3 rows,
  // query 1 against row 2 lands in out[5].
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(query_count),
              static_cast<int>(row_count), static_cast<int>(length), 1.0f, queries,
              static_cast<int>(length), rows, static_cast<int>(length), 0.0f, out,
              static_cast<int>(row_count));
  return true;
#else
  (void)queries, (void)query_count, (void)rows, (void)row_count, (void)length, (void)out;
  return false;
#endif
}

float PlainReadSum(const float* data, size_t count) {
  // Eight sums so that the adds keep up with the loads.
  float s[8] = {};
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (size_t j = 0; j < 8; ++j) s[j] += data[i + j];
  // For count 19, two blocks cover 16 floats and the last three join s[0]; a zero count returns 0.
  for (; i < count; ++i) s[0] += data[i];
  return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

#if defined(NORVANE_BENCH_HAVE_FAISS)
namespace {
class FaissFlatImpl : public FaissFlat {
 public:
  FaissFlatImpl(bool l2, const float* rows, size_t row_count, size_t length)
      : index_(l2 ? static_cast<faiss::IndexFlat*>(new faiss::IndexFlatL2(length))
                  : static_cast<faiss::IndexFlat*>(new faiss::IndexFlatIP(length))) {
    index_->add(static_cast<faiss::Index::idx_t>(row_count), rows);
  }
  void Search(const float* queries, size_t query_count, size_t k, float* scores,
              int64_t* ids) const override {
    // Set on every search because OpenMP keeps this setting per calling thread.
    omp_set_num_threads(1);
    // Both scores and ids need room for query_count * k entries.
    index_->search(static_cast<faiss::Index::idx_t>(query_count), queries,
                   static_cast<faiss::Index::idx_t>(k), scores, ids);
  }

 private:
  std::unique_ptr<faiss::IndexFlat> index_;
};
}  // namespace
#endif

std::unique_ptr<FaissFlat> FaissFlat::Make(bool l2, const float* rows, size_t row_count,
                                           size_t length) {
#if defined(NORVANE_BENCH_HAVE_FAISS)
  return std::make_unique<FaissFlatImpl>(l2, rows, row_count, length);
#else
  (void)l2, (void)rows, (void)row_count, (void)length;
  return nullptr;
#endif
}

}  // namespace norvane_bench
