# SPDX-License-Identifier: Apache-2.0
"""Index search speed beside FAISS, in interleaved rounds, as ranges.

    PYTHONPATH=<build>/python taskset -c 10 python3 bench_indexes.py --threads 1
    PYTHONPATH=<build>/python python3 bench_indexes.py --threads 1,2,4,8,15 --only flat

Fashion-MNIST's 60000 training images are the base and its first --queries
test images the queries (k = 10, all queries in one call). Each round runs
every peer once, in the same order, so drifting load on a shared machine
falls on all of them; each figure is the min-max QPS over the rounds. PQ
uses the same codebooks (rows of the base) in both libraries. FAISS's
OpenMP and BLAS threads are set to the row's thread count.
"""

import argparse
import os
import time

import faiss
import numpy as np
from threadpoolctl import threadpool_limits

import norvane as nv
from norvane import datasets

K = 10


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--threads", default="1", help="thread counts, comma-separated")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--pq-m", default="16,49,98")
    parser.add_argument("--only", choices=("flat", "pq"), default=None)
    return parser.parse_args()


def peers(base, m_values, only):
    """(name, search(queries, threads)) for every index measured."""
    found = []
    if only in (None, "flat"):
        flat = nv.IndexFlat.from_array(base)
        reference = faiss.IndexFlatL2(base.shape[1])
        reference.add(base)
        found += [("norvane IndexFlat", lambda q, t: flat.search(q, K, threads=t)),
                  ("FAISS IndexFlatL2", lambda q, t: reference.search(q, K))]
    if only in (None, "pq"):
        rng = np.random.default_rng(1)
        for m in m_values:
            picks = base[rng.choice(base.shape[0], 256, replace=False)]
            books = np.ascontiguousarray(picks.reshape(256, m, -1).transpose(1, 0, 2))
            ours = nv.IndexPQ(base.shape[1], m)
            ours.set_codebooks(books)
            ours.add(base)
            theirs = faiss.IndexPQ(base.shape[1], m, 8)
            faiss.copy_array_to_vector(books.ravel(), theirs.pq.centroids)
            theirs.is_trained = True
            theirs.add(base)
            found += [("norvane IndexPQ M=%d" % m,
                       (lambda index: lambda q, t: index.search(q, K, threads=t))(ours)),
                      ("FAISS IndexPQ M=%d" % m,
                       (lambda index: lambda q, t: index.search(q, K))(theirs))]
    return found


def main():
    args = parse_args()
    base, queries = datasets.fashion_mnist()
    queries = np.ascontiguousarray(queries[:args.queries])
    thread_counts = [int(t) for t in args.threads.split(",")]
    faiss.omp_set_num_threads(1)
    with threadpool_limits(limits=1):
        measured = peers(base, [int(m) for m in args.pq_m.split(",")], args.only)
    qps = {(name, t): [] for name, _ in measured for t in thread_counts}
    load = " ".join("%.1f" % x for x in os.getloadavg())
    for _ in range(args.rounds):
        for threads in thread_counts:
            faiss.omp_set_num_threads(threads)
            with threadpool_limits(limits=threads):
                for name, search in measured:
                    start = time.perf_counter()
                    search(queries, threads)
                    qps[(name, threads)].append(queries.shape[0] / (time.perf_counter() - start))
    print("processor affinity: %d cpus; load average before: %s, after: %s"
          % (len(os.sched_getaffinity(0)), load,
             " ".join("%.1f" % x for x in os.getloadavg())))
    print("| index | threads | QPS min-max over %d rounds |" % args.rounds)
    print("|---|---:|---:|")
    for (name, threads), values in qps.items():
        print("| %s | %d | %.0f-%.0f |" % (name, threads, min(values), max(values)))


if __name__ == "__main__":
    main()
