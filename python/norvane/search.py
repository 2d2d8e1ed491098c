"""Ranking scores without leaving C++."""

from . import _native

__all__ = ["top_k"]


def top_k(scores, k, *, largest=False):
    """The k best of a float32 score vector, or of each row of a score matrix.

    Best means smallest (distances) unless ``largest`` (similarities). Ties
    go to the lower index and NaN ranks last either way. Returns
    ``(values, indices)`` in FAISS's ``(D, I)`` order: float32 and int64
    arrays of shape ``(k,)``, or ``(rows, k)`` for a matrix, best first. ``k`` must be 1 to the number of
    scores per row. Runs in C++ without the GIL.
    """
    return _native.top_k(scores, k, bool(largest))
