# SPDX-License-Identifier: Apache-2.0
"""k-nearest-neighbour search over a base too large for one machine, on Dask.

``knn(base, queries, k)`` takes ``base`` as a ``dask.array`` chunked by rows
(any number of row chunks, one chunk across the columns). Each row chunk is
searched on the worker that holds it, by an index of this package; the
per-chunk top-k lists, with chunk-local ids turned into global row numbers,
are merged by a tree reduction. Every score is computed by the same kernel
as in one index over the whole base, and the merge orders by score, then by
the lower global id, with NaN last, so the result equals, bit for bit and id
for id, ``IndexFlat`` (or the given trained index) over the concatenated base.

Without a running client, Dask's default scheduler runs the graph in this
process. To use a cluster, connect a client first; the graph then runs on
its workers::

    from distributed import Client
    client = Client("tcp://scheduler-host:8786")   # or LocalCluster()
    D, I = norvane.dask.knn(base, queries, k=10)

Every worker needs this package importable (the same version), and the
queries are sent to every chunk's task, so keep query batches modest.
"""

import math
from functools import partial

import numpy as np

# k as the index's search allows it: the base's rows, or this many with padding.
from .index import _MAX_PADDED_K

__all__ = ["knn"]

_LARGER_IS_BETTER = {"l2": False, "ip": True, "cosine": True}


def _check_metric(metric):
    if not isinstance(metric, str) or metric not in _LARGER_IS_BETTER:
        raise ValueError(
            f"metric must be one of {sorted(_LARGER_IS_BETTER)}, got {metric!r}")
    return metric


def _template_of(index):
    """What a worker needs to make an empty index like ``index``: plain
    values and arrays, which pickle (the index itself holds native state)."""
    from .index import IndexFlat, IndexNVQ, IndexPQ

    if isinstance(index, IndexPQ):
        if not index.is_trained:
            raise ValueError("index: an IndexPQ must be trained before the search")
        return ("pq", index.d, index.metric, index.M, index.clusters, index.codebooks)
    if isinstance(index, IndexNVQ):
        return ("nvq", index.d, index.metric)
    if isinstance(index, IndexFlat):
        return ("flat", index.d, index.metric)
    raise TypeError(f"index must be an IndexFlat, IndexPQ or IndexNVQ, got {type(index).__name__}")


def _index_for_block(d, metric, template):
    """A fresh, empty index for one chunk; PQ ones share the caller's code
    books, so every chunk encodes and scores as one index would."""
    from .index import IndexFlat, IndexNVQ, IndexPQ

    if template is None or template[0] == "flat":
        return IndexFlat(d, metric=metric)
    if template[0] == "nvq":
        return IndexNVQ(d, metric=metric)
    _, d, metric, M, clusters, books = template
    index = IndexPQ(d, M, clusters=clusters, metric=metric)
    index.set_codebooks(books)
    return index


def _search_block(block, queries, k, metric, start, template, threads):
    block = np.asarray(block)
    index = _index_for_block(block.shape[1], metric, template)
    if block.shape[0]:
        index.add(block)
    # k was checked against the whole base, which one chunk may not reach:
    # search what the chunk's index allows and pad to k as it pads.
    chunk_k = min(k, max(index.ntotal, _MAX_PADDED_K))
    distances, ids = index.search(queries, chunk_k, threads=threads)
    if chunk_k < k:
        pad = ((0, 0), (0, k - chunk_k))
        worst = -np.inf if _LARGER_IS_BETTER[metric] else np.inf
        distances = np.pad(distances, pad, constant_values=worst)
        ids = np.pad(ids, pad, constant_values=-1)
    ids = np.where(ids >= 0, ids + start, ids)
    return distances, ids


def _merge(a, b, k, larger_is_better):
    """The best k of two partial results, ordered as one search orders them:
    real rows before the -1 places, finite and infinite scores before NaN,
    best score first, ties to the lower global id."""
    distances = np.concatenate([a[0], b[0]], axis=1)
    ids = np.concatenate([a[1], b[1]], axis=1)
    key = -distances if larger_is_better else distances
    nan = np.isnan(distances)
    key = np.where(nan, 0.0, key)
    padding = ids < 0
    # lexsort: the last key is the primary one.
    order = np.lexsort((np.where(padding, np.iinfo(np.int64).max, ids), key, nan,
                        padding), axis=1)[:, :k]
    return (np.take_along_axis(distances, order, axis=1),
            np.take_along_axis(ids, order, axis=1))


def _tree_reduce(parts, merge):
    while len(parts) > 1:
        parts = [merge(parts[i], parts[i + 1]) if i + 1 < len(parts) else parts[i]
                 for i in range(0, len(parts), 2)]
    return parts[0]


def knn(base, queries, k, metric="l2", index=None, threads=None):
    """The k best rows of ``base`` for each query, as ``(D, I)``.

    base: a ``dask.array.Array`` of shape (n, d), chunked by rows (it is
        rechunked to one chunk across the columns if it is not). Any real
        floating dtype; each chunk is converted as the index converts it.
    queries: array-like (nq, d) or (d,), converted once on the client.
    k: number of results per query, >= 1.
    metric: "l2" (smallest first), "ip" or "cosine" (largest first); ignored
        when ``index`` is given (the index's own metric is used).
    index: optional empty index of this package (``IndexFlat``, a trained
        ``IndexPQ`` or ``IndexNVQ``) used as the template for every chunk, so
        that all chunks share its code books; by default each chunk gets an
        ``IndexFlat`` with ``metric``.
    threads: threads per chunk search on its worker (default: the index's).

    Returns numpy arrays D (nq, k) float32 and I (nq, k) int64 with global row
    numbers, -1 where the base has fewer than k rows: exactly what one index
    of the same kind over the whole base returns.
    """
    import dask
    import dask.array as da

    if not isinstance(base, da.Array):
        raise TypeError(f"base must be a dask.array.Array, got {type(base).__name__}")
    if base.ndim != 2:
        raise ValueError(f"base must be 2-D (rows, d), got shape {base.shape}")
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or k < 1:
        raise ValueError(f"k must be an integer >= 1, got {k!r}")
    k = int(k)
    if any(math.isnan(c) for c in base.chunks[0]):
        raise ValueError("base has unknown chunk sizes; call base.compute_chunk_sizes()")
    limit = max(base.shape[0], _MAX_PADDED_K)
    if k > limit:
        raise ValueError(f"k: expected 1 to {limit} (the base's rows, or {_MAX_PADDED_K} "
                         f"with padding), got {k}")
    d = base.shape[1]
    if index is not None:
        if getattr(index, "d", d) != d:
            raise ValueError(f"index has d={index.d}, base has d={d}")
        if len(index) != 0:
            raise ValueError("index must be trained and empty: each chunk adds its own rows")
        metric = index.metric
        template = _template_of(index)
    else:
        template = None
    metric = _check_metric(metric)

    queries = np.asarray(queries)
    if queries.ndim == 1:
        queries = queries[None, :]
    if queries.ndim != 2 or queries.shape[1] != d:
        raise ValueError(f"queries must have shape (nq, {d}), got {queries.shape}")
    if not np.issubdtype(queries.dtype, np.floating):
        raise TypeError(f"queries must be a real floating array, got dtype {queries.dtype}")
    queries = np.ascontiguousarray(queries, dtype=np.float32)

    if len(base.chunks[1]) > 1:
        base = base.rechunk({1: -1})
    starts = np.concatenate([[0], np.cumsum(base.chunks[0])[:-1]]).astype(np.int64)
    blocks = base.to_delayed().ravel()
    search = dask.delayed(_search_block, pure=True)
    parts = [search(block, queries, k, metric, int(start), template, threads)
             for block, start in zip(blocks, starts)]
    merge = partial(dask.delayed(_merge, pure=True), k=k,
                    larger_is_better=_LARGER_IS_BETTER[metric])
    distances, ids = dask.compute(_tree_reduce(parts, merge))[0]
    return distances, ids
