// SPDX-License-Identifier: Apache-2.0
// The peers of the product-quantization kernels: plain loops built for this
// machine, and FAISS's product quantizer (Debian's libfaiss-dev), pinned to
// one thread. Nothing of FAISS shows through this header.
#ifndef NORVANE_BENCH_PQ_PEERS_H_
#define NORVANE_BENCH_PQ_PEERS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace norvane_bench {

// The obvious loops with the kernels' formulas.
void plain_partial_sums_dot_f32(const float* codebook, size_t subspace_size, int cluster_count,
                                const float* query, float* row);
void plain_partial_sums_euclidean_f32(const float* codebook, size_t subspace_size,
                                      int cluster_count, const float* query, float* row);
float plain_assemble_and_sum_f32(const float* partial_sums, int cluster_count, const uint8_t* codes,
                                 size_t subspace_count);

// A FAISS product quantizer of `subspaces` subspaces of `subspace_size` floats
// and 256 centroids each, with the given centroids (subspace after subspace,
// centroid after centroid: the layout of the library's codebooks).
class FaissPq {
 public:
  // nullptr when FAISS was not found at build time.
  static std::unique_ptr<FaissPq> Make(size_t subspaces, size_t subspace_size,
                                       const float* centroids);
  virtual ~FaissPq() = default;

  // The query's inner-product and L2 tables (subspaces x 256 floats).
  virtual void InnerProductTable(const float* query, float* table) const = 0;
  virtual void DistanceTable(const float* query, float* table) const = 0;
  // The batch search: the best inner product among n codes (k = 1).
  virtual float SearchIpBest(const float* query, const uint8_t* codes, size_t n) const = 0;
  // The per-code distance computer (inner product): the sum of its scores.
  virtual float DistanceComputerSum(const float* query, const uint8_t* codes, size_t n) const = 0;
};

}  // namespace norvane_bench

#endif  // NORVANE_BENCH_PQ_PEERS_H_
