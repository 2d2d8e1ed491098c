# SPDX-License-Identifier: Apache-2.0
"""norvane.dask.knn: per-chunk searches merged into exactly the one-index result."""

import os

import numpy as np
import pytest

da = pytest.importorskip("dask.array")

import norvane  # noqa: E402
import norvane.dask as ndask  # noqa: E402

D = 24


def _base(rows, seed=0):
    rng = np.random.default_rng(seed)
    # Few distinct values so that equal scores across chunks are common.
    base = rng.integers(-2, 3, size=(rows, D)).astype(np.float32)
    base[rows // 3] = base[2]  # the same row in two chunks
    return base


def _queries(n, seed=1):
    return np.random.default_rng(seed).integers(-2, 3, size=(n, D)).astype(np.float32)


def _one_index(base, queries, k, metric):
    index = norvane.IndexFlat(D, metric=metric)
    index.add(base)
    return index.search(queries, k)


def _assert_same(got, want):
    np.testing.assert_array_equal(got[1], want[1])
    np.testing.assert_array_equal(got[0].view(np.uint32), want[0].view(np.uint32))


@pytest.mark.parametrize("metric", ["l2", "ip", "cosine"])
@pytest.mark.parametrize("chunks,k", [
    (37, 10),     # several chunks, each larger than k
    (3, 10),      # chunks smaller than k: their -1 places must not win
    (100, 150),   # k beyond the whole base
    ((0, 50, 50), 5),  # an empty chunk
])
def test_chunked_search_equals_one_index(metric, chunks, k):
    base = _base(100)
    base[7, 3] = np.nan  # a NaN score ranks last in every chunk and overall
    queries = _queries(9)
    got = ndask.knn(da.from_array(base, chunks=(chunks, D)), queries, k, metric=metric)
    _assert_same(got, _one_index(base, queries, k, metric))


def test_pq_chunks_share_the_code_books():
    rng = np.random.default_rng(3)
    base = rng.standard_normal((600, D)).astype(np.float32)
    queries = rng.standard_normal((5, D)).astype(np.float32)
    template = norvane.IndexPQ(D, 4, clusters=16)
    template.train(base)
    whole = norvane.IndexPQ(D, 4, clusters=16)
    whole.set_codebooks(template.codebooks)
    whole.add(base)
    got = ndask.knn(da.from_array(base, chunks=(128, D)), queries, 7, index=template)
    _assert_same(got, whole.search(queries, 7))


@pytest.mark.parametrize("call,error", [
    (lambda b, q: ndask.knn(np.zeros((4, D), np.float32), q, 1), TypeError),
    (lambda b, q: ndask.knn(b, q, 0), ValueError),
    (lambda b, q: ndask.knn(b, q, 1, metric="hamming"), ValueError),
    (lambda b, q: ndask.knn(b, q[:, :5], 1), ValueError),
    (lambda b, q: ndask.knn(b, q.astype(np.int32), 1), TypeError),
    (lambda b, q: ndask.knn(b, q, 1, index=norvane.IndexPQ(D, 4, clusters=16)), ValueError),
])
def test_misuse_raises(call, error):
    with pytest.raises(error):
        call(da.from_array(_base(20), chunks=(7, D)), _queries(2))


def test_two_worker_processes_give_the_local_result():
    distributed = pytest.importorskip("distributed")
    if os.environ.get("NORVANE_SANITIZED"):
        pytest.skip("worker processes would start under the ASan preload; "
                    "the release run starts the cluster")
    base = _base(3000, seed=5)
    queries = _queries(33, seed=6)
    want = _one_index(base, queries, 10, "l2")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        got = ndask.knn(da.from_array(base, chunks=(700, D)), queries, 10)
    _assert_same(got, want)
