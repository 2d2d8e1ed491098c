# SPDX-License-Identifier: Apache-2.0
"""Float vector similarity and the element-wise kernels."""

from . import _native

__all__ = [
    "dot_product_f32", "euclidean_f32", "cosine_f32",
    "dot_product_f32_batch", "euclidean_f32_batch", "cosine_f32_batch",
    "add_in_place_f32", "sub_in_place_f32", "min_in_place_f32",
    "add_scalar_in_place_f32", "sub_scalar_in_place_f32", "max_f32",
]

_PAIR_DOC = """{summary}

    ``a`` and ``b`` are float32 arrays in C order of any shape, read as their
    flat element sequence, so row ``i`` of a matrix of width ``dim`` starts at
    offset ``i * dim``. The kernel reads ``a[a_offset : a_offset + length]``
    and ``b[b_offset : b_offset + length]``. Without ``length`` both arrays
    must have the same number of elements after their offsets.

    Raises TypeError for anything but a float32 ndarray, ValueError for a
    non-contiguous or empty array, a negative offset or a range past the end.
    {degenerate}
    """


def dot_product_f32(a, b, length=None, *, a_offset=0, b_offset=0):
    return _native.dot_product_f32(a, b, length, a_offset, b_offset)


def euclidean_f32(a, b, length=None, *, a_offset=0, b_offset=0):
    return _native.euclidean_f32(a, b, length, a_offset, b_offset)


def cosine_f32(a, b, length=None, *, a_offset=0, b_offset=0):
    return _native.cosine_f32(a, b, length, a_offset, b_offset)


dot_product_f32.__doc__ = _PAIR_DOC.format(
    summary="Sum of a[i] * b[i] over the range, as a Python float (float32 precision).",
    degenerate="Infinity times zero gives NaN.")
euclidean_f32.__doc__ = _PAIR_DOC.format(
    summary="Squared Euclidean distance, sum of (a[i] - b[i])**2; no square root.",
    degenerate="Infinity minus infinity gives NaN.")
cosine_f32.__doc__ = _PAIR_DOC.format(
    summary="dot / sqrt(|a|^2 * |b|^2) over the range; not clamped to [-1, 1].",
    degenerate="A zero vector on either side gives NaN.")

_BATCH_DOC = """{single} of ``query`` against every row of ``matrix``.

    ``query`` is a 1-D float32 array of length ``dim`` (or a 2-D
    ``(queries, dim)`` matrix of queries), ``matrix`` a 2-D float32 array of
    shape ``(rows, dim)``, both in C order. Returns a float32 array of
    ``rows`` scores (``(queries, rows)`` for a matrix of queries); score
    ``i`` has the same bits as ``{name}(query, matrix[i])``. The loop runs in
    C++ without the GIL.
    """


def dot_product_f32_batch(query, matrix):
    return _native.dot_product_f32_batch(query, matrix)


def euclidean_f32_batch(query, matrix):
    return _native.euclidean_f32_batch(query, matrix)


def cosine_f32_batch(query, matrix):
    return _native.cosine_f32_batch(query, matrix)


for _function, _single in ((dot_product_f32_batch, "Dot products"),
                           (euclidean_f32_batch, "Squared distances"),
                           (cosine_f32_batch, "Cosines")):
    _function.__doc__ = _BATCH_DOC.format(single=_single,
                                          name=_function.__name__[:-len("_batch")])

_IN_PLACE_DOC = """{summary}

    ``dst`` is a writable float32 array in C order, ``src`` a float32 array
    with the same number of elements (any shape). ``src`` may be ``dst``
    itself; a partial overlap raises ValueError. Returns None.
    """


def add_in_place_f32(dst, src):
    _native.add_in_place_f32(dst, src)


def sub_in_place_f32(dst, src):
    _native.sub_in_place_f32(dst, src)


def min_in_place_f32(dst, src):
    _native.min_in_place_f32(dst, src)


add_in_place_f32.__doc__ = _IN_PLACE_DOC.format(summary="dst[i] += src[i].")
sub_in_place_f32.__doc__ = _IN_PLACE_DOC.format(summary="dst[i] -= src[i].")
min_in_place_f32.__doc__ = _IN_PLACE_DOC.format(
    summary="dst[i] = dst[i] if dst[i] < src[i] else src[i] (src wins on NaN and on +-0 ties).")


def add_scalar_in_place_f32(dst, value):
    """dst[i] += value, with value rounded to float32 first. Returns None."""
    _native.add_scalar_in_place_f32(dst, value)


def sub_scalar_in_place_f32(dst, value):
    """dst[i] -= value, with value rounded to float32 first. Returns None."""
    _native.sub_scalar_in_place_f32(dst, value)


def max_f32(values):
    """The largest element of a float32 array, never below -FLT_MAX.

    The comparison order is fixed per kernel set (see the C header), so where
    a NaN sits decides whether it reaches the result.
    """
    return _native.max_f32(values)
