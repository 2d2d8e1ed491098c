# SPDX-License-Identifier: Apache-2.0
"""Product quantization: partial-sum tables, code sums, decoded cosine.

Layouts, as numpy shapes:

- a codebook of one subspace: ``(cluster_count, subspace_size)`` float32;
- ``codebooks``: a 3-D array ``(subspaces, cluster_count, subspace_size)``
  or a sequence of 2-D codebooks with one ``cluster_count`` (their subspace
  sizes may differ; subspace m's slice of a vector starts after the earlier
  ones);
- a partial-sum table: ``(subspaces, cluster_count)`` float32, entry
  ``[m, i]`` the score of centroid i of subspace m;
- a pair table: ``(subspaces, cluster_count * (cluster_count + 1) // 2)``,
  the upper triangle of each subspace's centroid-pair scores, row by row;
- a PQ code: one uint8 per subspace, each below ``cluster_count`` (checked:
  a larger byte raises ValueError, since the kernel would read past the row).
"""

import numpy as np

from . import _native

__all__ = [
    "calculate_partial_sums_dot_f32", "calculate_partial_sums_euclidean_f32",
    "calculate_partial_sums_self_magnitude_f32",
    "calculate_partial_sums_dot_f32_batch", "calculate_partial_sums_euclidean_f32_batch",
    "calculate_partial_sums_self_magnitude_f32_batch",
    "assemble_and_sum_f32", "assemble_and_sum_f32_batch", "assemble_and_sum_pq_f32",
    "pq_decoded_cosine_similarity_f32", "pq_decoded_cosine_similarity_f32_batch",
    "pq_encode", "pq_pair_partial_sums",
]

_ROW_DOC = """Fills row ``subspace_index`` of ``partial_sums`` with the {what} of
    every centroid of ``codebook`` {against}.

    ``codebook`` is ``(cluster_count, subspace_size)``; ``partial_sums`` a
    writable ``(rows, cluster_count)`` table with ``subspace_index < rows``.
    {query}Only that row is written. Returns None.
    """

_QUERY_ARGS = ("The query slice is ``query[query_offset : query_offset + "
               "subspace_size]``.\n    ")


def calculate_partial_sums_dot_f32(codebook, subspace_index, query, query_offset,
                                   partial_sums):
    _native.calculate_partial_sums_dot_f32(codebook, subspace_index, query, query_offset,
                                           partial_sums)


def calculate_partial_sums_euclidean_f32(codebook, subspace_index, query, query_offset,
                                         partial_sums):
    _native.calculate_partial_sums_euclidean_f32(codebook, subspace_index, query,
                                                 query_offset, partial_sums)


def calculate_partial_sums_self_magnitude_f32(codebook, subspace_index, partial_sums):
    _native.calculate_partial_sums_self_magnitude_f32(codebook, subspace_index, partial_sums)


calculate_partial_sums_dot_f32.__doc__ = _ROW_DOC.format(
    what="dot product", against="with the query slice", query=_QUERY_ARGS)
calculate_partial_sums_euclidean_f32.__doc__ = _ROW_DOC.format(
    what="squared distance", against="from the query slice", query=_QUERY_ARGS)
calculate_partial_sums_self_magnitude_f32.__doc__ = _ROW_DOC.format(
    what="sum of squares", against="(no query)", query="")

_TABLE_DOC = """The whole {what} table {against}: a new float32 array
    ``(subspaces, cluster_count)`` whose row m has the bits of the single call
    for subspace m{offset}. {query}The loop runs in C++ without the GIL.
    """


def calculate_partial_sums_dot_f32_batch(codebooks, query):
    return _native.calculate_partial_sums_dot_f32_batch(codebooks, query)


def calculate_partial_sums_euclidean_f32_batch(codebooks, query):
    return _native.calculate_partial_sums_euclidean_f32_batch(codebooks, query)


def calculate_partial_sums_self_magnitude_f32_batch(codebooks):
    return _native.calculate_partial_sums_self_magnitude_f32_batch(codebooks)


_WITH_QUERY = dict(offset=" (query_offset: the sum of the earlier subspace sizes)",
                   query="``query`` is 1-D, as long as the subspace sizes together. ")
calculate_partial_sums_dot_f32_batch.__doc__ = _TABLE_DOC.format(
    what="dot", against="of a query", **_WITH_QUERY)
calculate_partial_sums_euclidean_f32_batch.__doc__ = _TABLE_DOC.format(
    what="squared-distance", against="of a query", **_WITH_QUERY)
calculate_partial_sums_self_magnitude_f32_batch.__doc__ = _TABLE_DOC.format(
    what="self-magnitude", against="of the codebooks (build it once)", offset="", query="")


def assemble_and_sum_f32(partial_sums, codes, *, codes_offset=0, subspace_count=None):
    """Sum over j of ``partial_sums[j, codes[codes_offset + j]]``.

    ``subspace_count`` defaults to the table's rows and may not exceed them.
    With a dot table this is the query's dot product with the decoded
    vector; with a squared-distance table, their squared distance.
    """
    return _native.assemble_and_sum_f32(partial_sums, codes, codes_offset, subspace_count)


def assemble_and_sum_f32_batch(partial_sums, codes):
    """Code sums of every row of a ``(rows, subspaces)`` uint8 code matrix.

    Returns ``rows`` float32 scores; score i has the bits of
    ``assemble_and_sum_f32(partial_sums, codes[i])``. Every byte is checked
    against the table's columns first. Runs in C++ without the GIL.
    """
    return _native.assemble_and_sum_f32_batch(partial_sums, codes)


def assemble_and_sum_pq_f32(pair_partial_sums, codes_a, codes_b, cluster_count, *,
                            codes_a_offset=0, codes_b_offset=0, subspace_count=None):
    """Score of one PQ code against another through a pair table.

    Sum over j of the pair-table entry for the centroids ``codes_a[...+j]``
    and ``codes_b[...+j]`` of subspace j; symmetric in the two codes. The
    table is ``(subspaces, cluster_count * (cluster_count + 1) // 2)``, see
    :func:`pq_pair_partial_sums`.
    """
    return _native.assemble_and_sum_pq_f32(pair_partial_sums, codes_a, codes_b, cluster_count,
                                           codes_a_offset, codes_b_offset, subspace_count)


def pq_decoded_cosine_similarity_f32(codes, dot_partial_sums, magnitude_partial_sums,
                                     query_magnitude, *, codes_offset=0, subspace_count=None):
    """Cosine of a query with the vector a PQ code decodes to.

    D / sqrt(query_magnitude * M), with D and M the code sums over the dot
    table of the query and the self-magnitude table of the codebooks (same
    shape), and ``query_magnitude`` the query's squared norm. No zero guard:
    a zero denominator follows IEEE arithmetic.
    """
    return _native.pq_decoded_cosine_similarity_f32(codes, dot_partial_sums,
                                                    magnitude_partial_sums, query_magnitude,
                                                    codes_offset, subspace_count)


def pq_decoded_cosine_similarity_f32_batch(codes, dot_partial_sums, magnitude_partial_sums,
                                           query_magnitude):
    """Decoded cosines of every row of a ``(rows, subspaces)`` code matrix.

    Score i has the bits of the single call on ``codes[i]``. Runs in C++
    without the GIL.
    """
    return _native.pq_decoded_cosine_similarity_f32_batch(codes, dot_partial_sums,
                                                          magnitude_partial_sums,
                                                          query_magnitude)


# ---- Helpers (numpy) ---------------------------------------------------------

def _float32_array(value, name):
    """The low-level dtype rule: a float32 ndarray, never converted."""
    if not isinstance(value, np.ndarray):
        raise TypeError("%s: expected a numpy.ndarray of float32, got %s"
                        % (name, type(value).__name__))
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError("%s: a masked array's hidden values would be read as data; pass "
                        "array.filled(value)" % name)
    if value.dtype != np.float32:
        raise TypeError("%s: expected dtype float32, got %s (convert explicitly, e.g. with "
                        ".astype(numpy.float32))" % (name, value.dtype))
    return value


def _codebook_list(codebooks):
    if isinstance(codebooks, np.ndarray):
        _float32_array(codebooks, "codebooks")
        if codebooks.ndim != 3:
            raise ValueError("codebooks: expected a 3-D array (subspaces, cluster_count, "
                             "subspace_size), got shape %s" % (codebooks.shape,))
        books = list(codebooks)
    elif isinstance(codebooks, (list, tuple)):
        books = [_float32_array(book, "codebooks[%d]" % m) for m, book in enumerate(codebooks)]
    else:
        raise TypeError("codebooks: expected a 3-D float32 array or a sequence of 2-D "
                        "float32 arrays, got %s" % type(codebooks).__name__)
    if not books or any(book.ndim != 2 or book.size == 0 for book in books):
        raise ValueError("codebooks: expected non-empty 2-D codebooks "
                         "(cluster_count, subspace_size)")
    if len({book.shape[0] for book in books}) != 1:
        raise ValueError("codebooks: expected one cluster_count for every subspace")
    if not all(np.isfinite(book).all() for book in books):
        raise ValueError("codebooks: centroids must be finite")
    return books


def _positive_int(value, name):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise TypeError("%s: expected an integer, got %s" % (name, type(value).__name__))
    if value <= 0:
        raise ValueError("%s: expected a positive integer, got %d" % (name, value))
    return int(value)


def pq_encode(vectors, codebooks, *, chunk=8192):
    """PQ codes of the rows of ``vectors``: the nearest centroid per subspace.

    ``vectors`` is a ``(rows, dim)`` float32 ndarray of finite values,
    ``codebooks`` float32 as in the module doc with the subspace sizes adding
    up to ``dim`` and ``cluster_count <= 256`` (TypeError for another dtype,
    ValueError for NaN, infinity or disagreeing shapes). ``chunk`` (a positive
    integer) bounds the rows whose distances are held at once. Returns a
    ``(rows, subspaces)`` uint8 code matrix. Distances are taken as
    |c|^2 - 2 x.c in float32; ties go to the lower centroid, and a distance
    that overflows float32 raises ValueError.
    """
    _float32_array(vectors, "vectors")
    books = _codebook_list(codebooks)
    chunk = _positive_int(chunk, "chunk")
    if vectors.ndim != 2 or vectors.size == 0 or \
            sum(book.shape[1] for book in books) != vectors.shape[1]:
        raise ValueError("vectors: expected a non-empty (rows, dim) array with dim the sum of "
                         "the subspace sizes, got shape %s" % (vectors.shape,))
    if books[0].shape[0] > 256:
        raise ValueError("codebooks: at most 256 centroids fit a byte code")
    if not np.isfinite(vectors).all():
        raise ValueError("vectors: NaN or infinity has no nearest centroid")
    codes = np.empty((vectors.shape[0], len(books)), dtype=np.uint8)
    start = 0
    for m, book in enumerate(books):
        width = book.shape[1]
        norms = np.einsum("ij,ij->i", book, book)
        for row in range(0, vectors.shape[0], chunk):
            part = vectors[row:row + chunk, start:start + width]
            with np.errstate(over="ignore", invalid="ignore"):
                distances = norms[None, :] - 2.0 * (part @ book.T)
            # An overflowed distance (inf - inf is NaN, which argmin takes
            # as the smallest) would pick a centroid that is not the nearest.
            if not np.isfinite(distances).all():
                raise ValueError("vectors: distances to the centroids of subspace %d overflow "
                                 "float32 (values or centroids near 1e19 or beyond)" % m)
            codes[row:row + chunk, m] = np.argmin(distances, axis=1)
        start += width
    return codes


def pq_pair_partial_sums(codebooks, kind="dot"):
    """The pair table of :func:`assemble_and_sum_pq_f32` for these codebooks.

    ``kind`` is ``"dot"`` (centroid dot products) or ``"euclidean"``
    (squared distances between centroids), ``cluster_count <= 256``.
    Returns a float32 array ``(subspaces, cluster_count * (cluster_count + 1) // 2)``.
    """
    books = _codebook_list(codebooks)
    count = books[0].shape[0]
    if count > 256:
        # Byte codes name no more; the float64 pair matrix would grow as count**2.
        raise ValueError("codebooks: at most 256 centroids fit a byte code")
    upper = np.triu_indices(count)
    rows = []
    for book in books:
        centroids = book.astype(np.float64)
        if kind == "dot":
            pairs = centroids @ centroids.T
        elif kind == "euclidean":
            norms = np.einsum("ij,ij->i", centroids, centroids)
            pairs = norms[:, None] + norms[None, :] - 2.0 * (centroids @ centroids.T)
        else:
            raise ValueError("kind: expected 'dot' or 'euclidean', got %r" % (kind,))
        rows.append(pairs[upper])
    return np.ascontiguousarray(np.array(rows, dtype=np.float32))
