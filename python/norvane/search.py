# SPDX-License-Identifier: Apache-2.0
"""Ranking scores without leaving C++."""

import numpy as np

from . import _native

__all__ = ["top_k"]


def top_k(scores, k, *, largest=False):
    """The k best of a float32 score vector, or of each row of a score matrix.

    Best means smallest (distances) unless ``largest`` (similarities). Ties
    go to the lower index and NaN ranks last either way. Returns
    ``(values, indices)`` in FAISS's ``(D, I)`` order: float32 and int64
    arrays of shape ``(k,)``, or ``(rows, k)`` for a matrix, best first. ``k`` must be 1 to the number of
    scores per row. ``largest`` is a bool (Python's or numpy's; TypeError
    otherwise: a string such as "False" is truthy). Runs in C++ without the
    GIL.
    """
    if not isinstance(largest, (bool, np.bool_)):
        raise TypeError("largest: expected a bool, got %s" % type(largest).__name__)
    return _native.top_k(scores, k, bool(largest))
