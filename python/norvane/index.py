# SPDX-License-Identifier: Apache-2.0
"""Indexes in FAISS's shape: ``add`` vectors, ``search`` queries, get ``(D, I)``.

- :class:`IndexFlat` stores the vectors and scores every one exactly.
- :class:`IndexPQ` stores a product-quantization code per vector (``M``
  bytes) after :meth:`IndexPQ.train` has learnt the codebooks.
- :class:`IndexNVQ` stores 8-bit NVQ codes with parameters fitted per vector.

Metrics: ``"l2"`` (squared Euclidean distance, smaller is better, no square
root), ``"ip"`` (inner product, larger is better) and ``"cosine"`` (larger is
better). Vectors and queries may be any real floating dtype in any memory
order; each is converted to C-ordered float32 once (no copy when it already
is). A 1-D array is one vector or query. Other dtypes raise TypeError, wrong
shapes ValueError.

``search(x, k, threads=None)`` returns ``D`` (float32 scores) and ``I``
(int64 ids in add order), both ``(queries, k)``, best first. Equal scores go
to the lower id and NaN after every number; where the index holds fewer than
k vectors the rest of the row is id -1 with score +inf (l2) or -inf (ip,
cosine). The search runs without the GIL on a pool of C++ threads: all the
processors this process may use by default, or ``threads``. Every score is
one kernel call's bits and the order is total, so the results are the same
bits for any number of queries and any number of threads.

An index may be searched from several threads while one thread adds; a
search sees the vectors added before it started.
"""

import sys
import threading

import numpy as np

from . import _native
from .nvq import nvq_fit_parameters, nvq_quantize_8bit_batch
from .pq import pq_encode

__all__ = ["IndexFlat", "IndexPQ", "IndexNVQ"]

METRICS = {"l2": 0, "ip": 1, "cosine": 2}
# Enough for any use of k beyond the stored count that pads with -1, and far
# below what would make the result arrays a memory problem.
_MAX_PADDED_K = 1024


def _metric_code(metric):
    if not isinstance(metric, str):
        raise TypeError("metric: expected 'l2', 'ip' or 'cosine', got %s" % type(metric).__name__)
    if metric not in METRICS:
        raise ValueError("metric: expected 'l2', 'ip' or 'cosine', got %r" % (metric,))
    return METRICS[metric]


# The native side takes sizes as size_t; a larger Python int would only fail
# there, as an unexplained conversion error.
_MAX_COUNT = sys.maxsize


def _count(value, name, minimum=1):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s: expected an integer, got %s" % (name, type(value).__name__))
    value = int(value)
    if value < minimum:
        raise ValueError("%s: expected at least %d, got %d" % (name, minimum, value))
    if value > _MAX_COUNT:
        raise ValueError("%s: expected at most %d, got %d" % (name, _MAX_COUNT, value))
    return value


def _real_array(x, name):
    """An ndarray of a real floating dtype, as the caller's object (no copy)."""
    if not isinstance(x, np.ndarray):
        if isinstance(x, (str, bytes, dict, set)) or x is None:
            raise TypeError("%s: expected an array of floats, got %s" % (name, type(x).__name__))
        try:
            x = np.asarray(x)
        except (ValueError, TypeError) as error:
            raise TypeError("%s: expected an array of floats (%s)" % (name, error)) from None
    if isinstance(x, np.ma.MaskedArray):
        raise TypeError("%s: a masked array's hidden values would be stored as data; pass "
                        "x.filled(value)" % name)
    if x.dtype.kind != "f":
        raise TypeError("%s: expected a real floating dtype (float16/32/64), got %s"
                        % (name, x.dtype))
    return x


def _rows(x, d, name):
    """(rows, d) view of a 1-D vector or a 2-D matrix, still unconverted."""
    x = _real_array(x, name)
    if x.ndim == 1:
        x = x.reshape(1, -1)
    if x.ndim != 2:
        raise ValueError("%s: expected a 1-D vector or a 2-D (n, %d) matrix, got shape %s"
                         % (name, d, x.shape))
    if x.shape[1] != d:
        raise ValueError("%s: expected %d columns (the index's d), got shape %s"
                         % (name, d, x.shape))
    return x


def _float32_rows(x, d, name):
    """The rows as C-ordered float32: converted once, not copied if already so."""
    return np.ascontiguousarray(_rows(x, d, name), dtype=np.float32)


_MAX_THREADS = 1024


def _threads(threads):
    if threads is None:
        return _native.available_processors()
    threads = _count(threads, "threads")
    if threads > _MAX_THREADS:
        raise ValueError("threads: expected 1 to %d, got %d" % (_MAX_THREADS, threads))
    return threads


class _Index:
    """What every index shares: d, metric, ntotal, len() and search."""

    def __init__(self, d, metric):
        self._d = _count(d, "d")
        self._metric_code = _metric_code(metric)
        self._metric = metric
        self._add_lock = threading.Lock()

    @property
    def d(self):
        """The dimension of the vectors."""
        return self._d

    @property
    def metric(self):
        """'l2', 'ip' or 'cosine'."""
        return self._metric

    @property
    def ntotal(self):
        """The number of vectors added."""
        return self._core.ntotal

    def __len__(self):
        return self.ntotal

    def __repr__(self):
        return "%s(d=%d, metric=%r, ntotal=%d)" % (type(self).__name__, self.d, self.metric,
                                                    self.ntotal)

    def _checked_k(self, k):
        k = _count(k, "k")
        limit = max(self.ntotal, _MAX_PADDED_K)
        if k > limit:
            raise ValueError("k: expected 1 to %d (ntotal, or %d with padding), got %d"
                             % (limit, _MAX_PADDED_K, k))
        return k

    def search(self, x, k, threads=None):
        """``(D, I)``: the k best stored vectors for each query, best first.

        ``x`` is one query (1-D) or a ``(queries, d)`` matrix, any real
        floating dtype and order. ``threads`` (1 to 1024) caps the threads;
        by default every processor this process may use. See the
        module doc for the order, the padding and the bits.
        """
        queries = _float32_rows(x, self.d, "x")
        k = self._checked_k(k)
        threads = _threads(threads)
        if not queries.shape[0]:
            return np.empty((0, k), np.float32), np.empty((0, k), np.int64)
        return self._core.search(queries, k, threads)

    def _checked_id(self, i):
        if isinstance(i, (bool, np.bool_)) or not isinstance(i, (int, np.integer)):
            raise TypeError("i: expected an integer, got %s" % type(i).__name__)
        i = int(i)
        if not 0 <= i < self.ntotal:
            raise IndexError("i: %d is not an id of this index (ntotal %d)" % (i, self.ntotal))
        return i


class IndexFlat(_Index):
    """Exact search over the stored float32 vectors.

    ``IndexFlat(d, metric="l2")``. ``search`` has exactly the semantics of
    ``norvane_knn_f32`` over all stored vectors: per-query scores are the
    single kernels' bits, and results of searches over parts of the base,
    merged by score and then by lower global id, equal one search over the
    whole base.
    """

    def __init__(self, d, metric="l2"):
        super().__init__(d, metric)
        self._core = _native.FlatCore(self._d, self._metric_code)

    @classmethod
    def from_array(cls, x, metric="l2"):
        """An index holding the rows of ``x`` (``(n, d)``), converted once
        into the index's own storage: no intermediate copy."""
        x = _real_array(x, "x")
        if x.ndim != 2 or x.shape[1] == 0:
            raise ValueError("x: expected a 2-D (n, d) matrix, got shape %s" % (x.shape,))
        index = cls(x.shape[1], metric)
        index.add(x)
        return index

    def add(self, x):
        """Appends the rows of ``x`` (one 1-D vector or ``(n, d)``), ids
        ntotal, ntotal + 1, ... Any real floating dtype and order: the values
        are converted to float32 straight into the index's storage."""
        rows = _rows(x, self.d, "x")
        with self._add_lock:
            room = self._core.reserve(rows.shape[0])
            np.copyto(room, rows, casting="same_kind")
            self._core.commit(rows.shape[0])

    @property
    def xb(self):
        """The stored vectors, ``(ntotal, d)`` float32, as a read-only view
        (no copy). Later adds do not change a view already taken."""
        return self._core.vectors()

    def reconstruct(self, i):
        """Stored vector i as a new float32 array."""
        return self.xb[self._checked_id(i)].copy()


def _kmeans(points, clusters, iterations, rng):
    """Lloyd's k-means on float32 points: centroids from distinct samples,
    an empty cluster restarted at a random point. Deterministic for a seed."""
    centroids = points[rng.choice(points.shape[0], clusters, replace=False)].copy()
    for _ in range(iterations):
        norms = np.einsum("ij,ij->i", centroids, centroids)
        with np.errstate(over="ignore", invalid="ignore"):
            distances = norms[None, :] - 2.0 * (points @ centroids.T)
        # As in pq_encode: an overflowed distance would assign points at random.
        if not np.isfinite(distances).all():
            raise ValueError("x: distances to the centroids overflow float32 "
                             "(values near 1e19 or beyond)")
        assignment = np.argmin(distances, axis=1)
        counts = np.bincount(assignment, minlength=clusters)
        sums = np.zeros_like(centroids, dtype=np.float64)
        np.add.at(sums, assignment, points)
        filled = counts > 0
        centroids[filled] = (sums[filled] / counts[filled, None]).astype(np.float32)
        empty = np.flatnonzero(~filled)
        if empty.size:
            centroids[empty] = points[rng.choice(points.shape[0], empty.size, replace=False)]
    return centroids


class IndexPQ(_Index):
    """Product quantization: ``M`` subspaces of ``d / M`` dimensions, each
    vector stored as one byte per subspace (its nearest centroid).

    ``IndexPQ(d, M, clusters=256, metric="l2")``; ``M`` must divide ``d``.
    :meth:`train` learns the codebooks by k-means (or :meth:`set_codebooks`
    takes given ones); ``add`` then encodes. Search scores each code from a
    per-query table: the sum of squared distances to the centroids (l2), of
    dot products (ip), or the cosine with the decoded vector.
    """

    def __init__(self, d, M, clusters=256, metric="l2"):
        super().__init__(d, metric)
        self._M = _count(M, "M")
        self._clusters = _count(clusters, "clusters")
        self._core = _native.PQCore(self._d, self._M, self._clusters, self._metric_code)

    @property
    def M(self):
        """The number of subspaces (code bytes per vector)."""
        return self._M

    @property
    def clusters(self):
        """Centroids per subspace."""
        return self._clusters

    @property
    def is_trained(self):
        """Whether the codebooks are set."""
        return self._core.is_trained

    @property
    def codebooks(self):
        """A copy of the codebooks, ``(M, clusters, d / M)`` float32."""
        return self._core.codebooks()

    @property
    def codes(self):
        """The stored codes, ``(ntotal, M)`` uint8, as a read-only view."""
        return self._core.codes()

    def set_codebooks(self, codebooks):
        """Takes trained codebooks ``(M, clusters, d / M)`` (any real floating
        dtype, copied; finite). Only before the first add."""
        books = np.ascontiguousarray(_real_array(codebooks, "codebooks"), dtype=np.float32)
        with self._add_lock:
            self._core.set_codebooks(books)

    def train(self, x, iterations=25, seed=1234, max_points_per_centroid=256):
        """Learns the codebooks from the rows of ``x`` by k-means per
        subspace, on at most ``max_points_per_centroid * clusters`` rows
        picked at random. Needs at least ``clusters`` rows."""
        points = _float32_rows(x, self.d, "x")
        iterations = _count(iterations, "iterations")
        limit = _count(max_points_per_centroid, "max_points_per_centroid") * self.clusters
        if points.shape[0] < self.clusters:
            raise ValueError("x: expected at least %d rows (clusters) to train, got %d"
                             % (self.clusters, points.shape[0]))
        if not np.isfinite(points).all():
            raise ValueError("x: training vectors must be finite")
        rng = np.random.default_rng(seed)
        if points.shape[0] > limit:
            points = points[np.sort(rng.choice(points.shape[0], limit, replace=False))]
        width = self.d // self.M
        books = np.stack([
            _kmeans(np.ascontiguousarray(points[:, m * width:(m + 1) * width]), self.clusters,
                    iterations, rng)
            for m in range(self.M)])
        with self._add_lock:
            self._core.set_codebooks(books)

    def add(self, x):
        """Encodes and appends the rows of ``x`` (finite values)."""
        if not self.is_trained:
            raise ValueError("the index is not trained: call train(x) first")
        rows = _float32_rows(x, self.d, "x")
        if not rows.shape[0]:
            return
        with self._add_lock:
            self._core.add_codes(pq_encode(rows, self._core.codebooks()))

    def reconstruct(self, i):
        """The vector code i decodes to: its centroids side by side."""
        code = self.codes[self._checked_id(i)]
        books = self._core.codebooks()
        return np.concatenate([books[m, code[m]] for m in range(self.M)])


class IndexNVQ(_Index):
    """8-bit NVQ codes, one byte per element, with the four parameters
    fitted per vector on ``add`` (:func:`norvane.nvq_fit_parameters`).

    ``IndexNVQ(d, metric="l2")``. Search scores the codes directly: squared
    distance to the decoded vector (l2), dot product (ip) or cosine.
    Vectors must be finite.
    """

    def __init__(self, d, metric="l2"):
        super().__init__(d, metric)
        self._core = _native.NVQCore(self._d, self._metric_code)

    @property
    def codes(self):
        """The stored codes, ``(ntotal, d)`` uint8, as a read-only view."""
        return self._core.codes()

    @property
    def parameters(self):
        """The per-vector parameters, ``(ntotal, 4)`` float32, read-only."""
        return self._core.parameters()

    def add(self, x):
        """Fits parameters for, encodes and appends the rows of ``x``."""
        rows = _float32_rows(x, self.d, "x")
        if not rows.shape[0]:
            return
        parameters = nvq_fit_parameters(rows)
        codes = nvq_quantize_8bit_batch(rows, parameters)
        with self._add_lock:
            self._core.add(codes, parameters)

    def reconstruct(self, i):
        """Vector i as its codes decode, with this process's kernel set."""
        return self._core.reconstruct(self._checked_id(i))
