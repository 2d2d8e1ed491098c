// SPDX-License-Identifier: Apache-2.0
// The peers of the search calls: OpenBLAS sgemm and FAISS's flat indexes,
// each pinned to one thread, and a plain read loop for the memory scans.
// Nothing of either library shows through this header.
#ifndef NORVANE_BENCH_SEARCH_FLOAT_PEERS_H_
#define NORVANE_BENCH_SEARCH_FLOAT_PEERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace norvane_bench {

// out[q * row_count + r] = dot of query q and row r, as one sgemm; false
// when OpenBLAS was not found at build time.
bool SgemmDotCross(const float* queries, size_t query_count, const float* rows, size_t row_count,
                   size_t length, float* out);

// The sum of count floats read in order: what a scan of that memory costs.
float PlainReadSum(const float* data, size_t count);

// A FAISS flat index over the rows, searched with all queries in one call.
class FaissFlat {
 public:
  // nullptr when FAISS was not found at build time. L2 or inner product.
  static std::unique_ptr<FaissFlat> Make(bool l2, const float* rows, size_t row_count,
                                         size_t length);
  virtual ~FaissFlat() = default;
  virtual void Search(const float* queries, size_t query_count, size_t k, float* scores,
                      int64_t* ids) const = 0;
};

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_SEARCH_FLOAT_PEERS_H_
