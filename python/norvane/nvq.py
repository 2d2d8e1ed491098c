# SPDX-License-Identifier: Apache-2.0
"""NVQ: non-uniform 8-bit scalar quantization through a base-2 logistic.

A vector is encoded with four parameters, always in this order:
``growth_rate`` (steepness), ``midpoint`` (the logistic's centre as a
multiple of the range), ``min_value`` and ``max_value`` (the range, which
encode to codes 0 and 255). A matrix carries one parameter row per vector: a
float32 array ``(rows, 4)``; :func:`nvq_fit_parameters` picks them.

Every call that takes parameters checks them (each row of a batch too) and
raises ValueError unless all four are finite, ``|growth_rate| >= 1/64``,
``min_value < max_value`` with a finite difference, and the logistic
argument ``growth_rate * (x / (max_value - min_value) - midpoint)`` of both
ends of the range lies in [-125, 23]: outside it the kernels' fast 2^t and
the float32 logistic no longer give codes that decode. Arrays are strict:
float32 values and parameters, uint8 codes, TypeError otherwise.

The scoring kernels want the query in a lane-shuffled layout that depends on
the kernel set of the running process. The batch scorers therefore take the
query in natural order and shuffle a private copy for the call; only the
single-vector scorers take an already shuffled query, made with
:func:`nvq_shuffle_query_in_place_8bit` in the same process. Never store a
shuffled query.
"""

import struct

import numpy as np

from . import _native

__all__ = [
    "nvq_quantize_8bit", "nvq_loss", "nvq_uniform_loss",
    "nvq_square_l2_distance_8bit", "nvq_dot_product_8bit", "nvq_cosine_8bit_packed",
    "nvq_shuffle_query_in_place_8bit",
    "nvq_quantize_8bit_batch", "nvq_loss_batch", "nvq_square_l2_distance_8bit_batch",
    "nvq_dot_product_8bit_batch", "nvq_cosine_8bit_packed_batch",
    "nvq_unpack_cosine", "nvq_fit_parameters", "NVQ_GROWTH_RATES",
]


def nvq_quantize_8bit(values, growth_rate, midpoint, min_value, max_value, codes=None):
    """NVQ codes of a float32 vector, one uint8 per element in element order.

    Writes into ``codes`` (a writable uint8 array with as many elements) or
    into a new array shaped like ``values``, and returns it. Values are
    clamped to [min_value, max_value] first, so anything below the range
    (-inf included) encodes as 0 and anything above (+inf included) as 255;
    NaN encodes as 0.
    """
    return _native.nvq_quantize_8bit(values, growth_rate, midpoint, min_value, max_value, codes)


def nvq_loss(values, growth_rate, midpoint, min_value, max_value, bits=8):
    """Total squared error of NVQ with these parameters at ``bits`` (1 to 31).

    Every value must be finite and inside [min_value, max_value]
    (ValueError otherwise): the loss is that of values the codes can hold.
    """
    return _native.nvq_loss(values, growth_rate, midpoint, min_value, max_value, bits)


def nvq_uniform_loss(values, min_value, max_value, bits=8):
    """Total squared error of uniform quantization of the range at ``bits``.

    ``min_value < max_value``, both finite; every value finite and inside
    the range (ValueError otherwise).
    """
    return _native.nvq_uniform_loss(values, min_value, max_value, bits)


_SCORE_DOC = """{summary} of a shuffled float32 query and one NVQ code vector.

    ``query`` must come from :func:`nvq_shuffle_query_in_place_8bit` in this
    process (an unshuffled query of 4N or more elements pairs elements with
    the wrong codes, and nothing can detect it); ``codes`` has as many
    elements. Prefer :func:`{batch}`, which shuffles for you.
    """


def nvq_square_l2_distance_8bit(query, codes, growth_rate, midpoint, min_value, max_value):
    return _native.nvq_square_l2_distance_8bit(query, codes, growth_rate, midpoint,
                                               min_value, max_value)


def nvq_dot_product_8bit(query, codes, growth_rate, midpoint, min_value, max_value):
    return _native.nvq_dot_product_8bit(query, codes, growth_rate, midpoint, min_value,
                                        max_value)


nvq_square_l2_distance_8bit.__doc__ = _SCORE_DOC.format(
    summary="Squared distance (no square root)", batch="nvq_square_l2_distance_8bit_batch")
nvq_dot_product_8bit.__doc__ = _SCORE_DOC.format(
    summary="Dot product", batch="nvq_dot_product_8bit_batch")


def nvq_cosine_8bit_packed(query, codes, growth_rate, midpoint, min_value, max_value,
                           centroid):
    """The two sums of a cosine, packed as the C export returns them.

    The reconstructed vector is decoded codes plus ``centroid``; the low 32
    bits hold sum(y * q), the high 32 bits sum(y * y), as float32 bit
    patterns (:func:`nvq_unpack_cosine` splits them). ``query`` and
    ``centroid`` must both be shuffled, as for :func:`nvq_dot_product_8bit`.
    """
    return _native.nvq_cosine_8bit_packed(query, codes, growth_rate, midpoint, min_value,
                                          max_value, centroid)


def nvq_shuffle_query_in_place_8bit(query):
    """Rearranges a writable float32 query into this process's scoring layout.

    A 1-D array is one query; each row of a 2-D array is shuffled as its own
    query (more dimensions raise ValueError). Shuffle exactly once, score in
    this process, and discard it: the layout depends on the kernel set
    (NORVANE_MAX_ISA, the processor).
    """
    _native.nvq_shuffle_query_in_place_8bit(query)


_INT64 = (-(1 << 63), (1 << 63) - 1)


def nvq_unpack_cosine(packed):
    """(dot, norm) floats from a packed result of :func:`nvq_cosine_8bit_packed`.

    ``packed`` is an integer (Python or numpy, not bool) in the signed 64-bit
    range: TypeError for anything else, ValueError outside the range.
    """
    if isinstance(packed, (bool, np.bool_)) or not isinstance(packed, (int, np.integer)):
        raise TypeError("packed: expected an integer, got %s" % type(packed).__name__)
    packed = int(packed)
    if not _INT64[0] <= packed <= _INT64[1]:
        raise ValueError("packed: %d is outside the signed 64-bit range" % packed)
    low, high = struct.unpack("<ff", struct.pack("<q", packed))
    return low, high


def nvq_quantize_8bit_batch(values, parameters):
    """NVQ codes of every row of a ``(rows, dim)`` float32 matrix.

    ``parameters`` is ``(rows, 4)`` float32, one row per vector, each checked
    as in the module doc. Returns a ``(rows, dim)`` uint8 matrix whose row i
    has the bytes of the single call (values clamped to the row's range).
    """
    return _native.nvq_quantize_8bit_batch(values, parameters)


def nvq_loss_batch(values, parameters, bits=8):
    """:func:`nvq_loss` of every row with its own parameter row.

    Each row's values must be finite and inside its range (ValueError).
    """
    return _native.nvq_loss_batch(values, parameters, bits)


_BATCH_DOC = """{summary} of one query against every row of an NVQ code matrix.

    ``query`` is a 1-D float32 vector in natural order, or one row ``(1,
    dim)`` (the result then keeps the leading axis); it is shuffled into a
    private copy for this call. ``codes`` is a ``(rows, dim)`` uint8 matrix
    and ``parameters`` its ``(rows, 4)`` float32 parameter rows, each checked
    as in the module doc. Score i has the bits of the single call on the
    shuffled query and ``codes[i]``. Runs in C++ without the GIL.
    """


def nvq_square_l2_distance_8bit_batch(query, codes, parameters):
    return _native.nvq_square_l2_distance_8bit_batch(query, codes, parameters)


def nvq_dot_product_8bit_batch(query, codes, parameters):
    return _native.nvq_dot_product_8bit_batch(query, codes, parameters)


def nvq_cosine_8bit_packed_batch(query, codes, parameters, centroid):
    """Cosine sums of one query against every row of an NVQ code matrix.

    As :func:`nvq_dot_product_8bit_batch`, with ``centroid`` (natural order,
    shuffled privately like the query) added to every decoded vector.
    Returns a ``(rows, 2)`` float32 array of (dot, norm) sums, bit for bit
    the halves of the packed single call.
    """
    return _native.nvq_cosine_8bit_packed_batch(query, codes, parameters, centroid)


nvq_square_l2_distance_8bit_batch.__doc__ = _BATCH_DOC.format(summary="Squared distances")
nvq_dot_product_8bit_batch.__doc__ = _BATCH_DOC.format(summary="Dot products")

# Steepness candidates: from nearly uniform to strongly centre-heavy.
NVQ_GROWTH_RATES = (0.25, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0)


def _checked_growth_rates(growth_rates):
    try:
        rates = [float(rate) for rate in growth_rates]
    except TypeError:
        raise TypeError("growth_rates: expected a sequence of real numbers") from None
    if any(isinstance(rate, (str, bytes, bool)) for rate in growth_rates):
        raise TypeError("growth_rates: expected a sequence of real numbers")
    if not rates:
        raise ValueError("growth_rates: expected at least one candidate")
    for rate in rates:
        # |t| <= |growth_rate| for every value of a row, so this keeps each
        # candidate inside the checked domain whatever the row.
        if not (_MIN_GROWTH_RATE <= abs(rate) <= _MAX_GROWTH_RATE):
            raise ValueError("growth_rates: %r is not finite with 1/64 <= |rate| <= %g"
                             % (rate, _MAX_GROWTH_RATE))
    return rates


_MIN_GROWTH_RATE = 1.0 / 64.0
_MAX_GROWTH_RATE = 22.0
# _MAX_GROWTH_RATE / _NARROWEST_RANGE stays far below FLT_MAX.
_NARROWEST_RANGE = 2.0 ** -120


def nvq_fit_parameters(vectors, growth_rates=NVQ_GROWTH_RATES, bits=8):
    """Per-vector NVQ parameters for the rows of a ``(rows, dim)`` matrix.

    ``vectors`` is a non-empty 2-D float32 ndarray (TypeError for another
    type or dtype) of finite values (ValueError for NaN or infinity). The
    range is the row's minimum and maximum (widened slightly for a constant
    row, or one narrower than 2**-120, so that it still decodes to its
    values), the midpoint puts the
    logistic's centre at the row's mean, and the growth rate is the
    candidate with the smallest :func:`nvq_loss` at ``bits``. Candidates
    must be finite with 1/64 <= |rate| <= 22 (ValueError). Returns a
    ``(rows, 4)`` float32 array for the batch functions.
    """
    if not isinstance(vectors, np.ndarray):
        raise TypeError("vectors: expected a numpy.ndarray of float32, got %s"
                        % type(vectors).__name__)
    if isinstance(vectors, np.ma.MaskedArray):
        raise TypeError("vectors: a masked array's hidden values would be read as data; "
                        "pass vectors.filled(value)")
    if vectors.dtype != np.float32:
        raise TypeError("vectors: expected dtype float32, got %s (convert explicitly, "
                        "e.g. with .astype(numpy.float32))" % vectors.dtype)
    if vectors.ndim != 2 or vectors.size == 0:
        raise ValueError("vectors: expected a non-empty 2-D array, got shape %s"
                         % (vectors.shape,))
    rates = _checked_growth_rates(growth_rates)
    # One private copy: the checks below and the kernels see the same values.
    vectors = np.array(vectors, dtype=np.float32, order="C", copy=True)
    finite = np.isfinite(vectors).all(axis=1)
    if not finite.all():
        raise ValueError("vectors: row %d holds NaN or infinity" % int(np.argmin(finite)))
    low = vectors.min(axis=1)
    high = vectors.max(axis=1)
    # A range this narrow overflows growth_rate / range in float32: widened
    # like a constant row, its values still decode to within the range.
    flat = high.astype(np.float64) - low < _NARROWEST_RANGE
    high = np.where(flat, low + np.maximum(np.abs(low), 1.0) * 1e-3, high)
    spread = high.astype(np.float64) - low
    if not np.isfinite(spread).all() or not np.isfinite(high).all():
        raise ValueError("vectors: a row's range overflows float32")
    midpoint = vectors.mean(axis=1, dtype=np.float64) / spread
    parameters = np.empty((vectors.shape[0], 4), dtype=np.float32)
    parameters[:, 1] = midpoint
    parameters[:, 2] = low
    parameters[:, 3] = high
    best_loss = np.full(vectors.shape[0], np.inf)
    best_rate = np.full(vectors.shape[0], rates[0], dtype=np.float32)
    for rate in rates:
        parameters[:, 0] = rate
        loss = _native.nvq_loss_batch(vectors, parameters, bits)
        better = loss < best_loss
        best_loss = np.where(better, loss, best_loss)
        best_rate = np.where(better, np.float32(rate), best_rate)
    parameters[:, 0] = best_rate
    return parameters
