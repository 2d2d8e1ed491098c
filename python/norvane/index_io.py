# SPDX-License-Identifier: Apache-2.0
"""Saving and loading indexes: :func:`write_index` and :func:`read_index`.

The file format (version 1) is described in ``docs/index-format.md``: a
56-byte little-endian header (magic, version, kind, metric, flags, d,
ntotal, M, clusters), the index's arrays, and a CRC-32 of every byte before
it. Writing is atomic: the file goes to a temporary name in the same
directory, is flushed to disk, and is then renamed over the target, so a
crash leaves either the old file or the new one, whole.

Reading checks everything before it builds anything: the size, the magic,
the version, the checksum, that the header's fields are valid and agree
with the file's size, and then, as every add does, the stored values (PQ
code bytes below ``clusters``, NVQ parameters in their domain, finite
codebooks). Any failure raises ValueError; nothing is allocated beyond the
file's own size.
"""

import os
import stat
import struct
import tempfile
import zlib

import numpy as np

from .index import METRICS, IndexFlat, IndexNVQ, IndexPQ

__all__ = ["write_index", "read_index"]

MAGIC = b"NVINDEX\x00"
VERSION = 1
# magic, version, kind, metric, flags, d, ntotal, M, clusters
_HEADER = struct.Struct("<8sIIIIQQQQ")
_CHECKSUM = struct.Struct("<I")
_KINDS = {IndexFlat: 1, IndexPQ: 2, IndexNVQ: 3}
_FLAG_TRAINED = 1
_METRIC_NAMES = {code: name for name, code in METRICS.items()}


def _arrays(index):
    """The arrays that make up the index, in file order, taken at one moment
    (no add can run between these reads: each is one call under the GIL)."""
    if isinstance(index, IndexFlat):
        return [index.xb.astype("<f4", copy=False)]
    if isinstance(index, IndexPQ):
        if not index.is_trained:
            return []
        return [index.codebooks.astype("<f4", copy=False), index.codes]
    return [index.parameters.astype("<f4", copy=False), index.codes]


def _path(path, name="path"):
    if isinstance(path, bytes) or not isinstance(path, (str, os.PathLike)):
        raise TypeError("%s: expected a str or os.PathLike, got %s" % (name, type(path).__name__))
    return os.fspath(path)


def write_index(index, path):
    """Writes ``index`` (IndexFlat, IndexPQ or IndexNVQ) to ``path``,
    atomically: a reader sees the old file or the new one, never a part."""
    kind = _KINDS.get(type(index))
    if kind is None:
        raise TypeError("index: expected an IndexFlat, IndexPQ or IndexNVQ, got %s"
                        % type(index).__name__)
    path = _path(path)
    arrays = _arrays(index)
    if isinstance(index, IndexPQ):
        flags = _FLAG_TRAINED if index.is_trained else 0
        ntotal = arrays[1].shape[0] if arrays else 0
        m, clusters = index.M, index.clusters
    else:
        flags, m, clusters = 0, 0, 0
        ntotal = arrays[-1].shape[0]
    header = _HEADER.pack(MAGIC, VERSION, kind, METRICS[index.metric], flags, index.d, ntotal,
                          m, clusters)
    directory = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=directory, prefix="." + os.path.basename(path) + ".",
                                         suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as out:
            checksum = zlib.crc32(header)
            out.write(header)
            for array in arrays:
                data = memoryview(np.ascontiguousarray(array).reshape(-1)).cast("B")
                checksum = zlib.crc32(data, checksum)
                out.write(data)
            out.write(_CHECKSUM.pack(checksum))
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    # The rename itself is made durable by syncing the directory.
    directory_handle = os.open(directory, os.O_RDONLY)
    try:
        os.fsync(directory_handle)
    finally:
        os.close(directory_handle)


def _refuse(path, reason):
    raise ValueError("%s: not a valid norvane index file: %s" % (path, reason))


def _layout(kind, flags, d, ntotal, m, clusters):
    """(dtype, element count) of each array, or a reason the fields are not
    valid together. Counts are Python integers: no overflow."""
    if d < 1:
        return "d is 0"
    if kind == 1:
        if flags or m or clusters:
            return "flags, M and clusters must be 0 for a flat index"
        return [("<f4", ntotal * d)]
    if kind == 3:
        if flags or m or clusters:
            return "flags, M and clusters must be 0 for an NVQ index"
        return [("<f4", ntotal * 4), ("u1", ntotal * d)]
    if flags not in (0, _FLAG_TRAINED):
        return "unknown flags %#x" % flags
    if not (m >= 1 and d % m == 0 and 1 <= clusters <= 256):
        return "M %d and clusters %d do not fit d %d" % (m, clusters, d)
    if not flags:
        return "an untrained PQ index holds vectors" if ntotal else []
    return [("<f4", m * clusters * (d // m)), ("u1", ntotal * m)]


def read_index(path):
    """The index saved at ``path`` by :func:`write_index`.

    Raises ValueError for anything that is not a whole, valid file of a
    supported version (truncated, corrupted, wrong magic or version,
    disagreeing sizes, invalid stored values), and OSError if it cannot be
    read.
    """
    path = _path(path)
    with open(path, "rb") as source:
        # Only a regular file has a size to read up to: /dev/zero or a pipe
        # would be read into memory without end.
        info = os.fstat(source.fileno())
        if not stat.S_ISREG(info.st_mode):
            _refuse(path, "not a regular file")
        data = source.read(info.st_size)
    minimum = _HEADER.size + _CHECKSUM.size
    if len(data) < minimum:
        _refuse(path, "%d bytes, shorter than the %d of an empty index" % (len(data), minimum))
    magic, version, kind, metric, flags, d, ntotal, m, clusters = _HEADER.unpack_from(data)
    if magic != MAGIC:
        _refuse(path, "wrong magic %r" % magic)
    if version != VERSION:
        _refuse(path, "version %d, this reader knows version %d" % (version, VERSION))
    (stored,) = _CHECKSUM.unpack_from(data, len(data) - _CHECKSUM.size)
    if zlib.crc32(memoryview(data)[:-_CHECKSUM.size]) != stored:
        _refuse(path, "checksum mismatch (the file is truncated or corrupted)")
    if kind not in (1, 2, 3):
        _refuse(path, "unknown kind %d" % kind)
    if metric not in _METRIC_NAMES:
        _refuse(path, "unknown metric %d" % metric)
    layout = _layout(kind, flags, d, ntotal, m, clusters)
    if isinstance(layout, str):
        _refuse(path, layout)
    expected = minimum + sum(np.dtype(dtype).itemsize * count for dtype, count in layout)
    if expected != len(data):
        _refuse(path, "the header's sizes need %d bytes, the file has %d" % (expected, len(data)))
    arrays, offset = [], _HEADER.size
    for dtype, count in layout:
        arrays.append(np.frombuffer(data, dtype=dtype, count=count, offset=offset))
        offset += np.dtype(dtype).itemsize * count
    try:
        return _build(kind, _METRIC_NAMES[metric], d, ntotal, m, clusters, arrays)
    except (TypeError, ValueError) as error:
        _refuse(path, str(error))


def _build(kind, metric, d, ntotal, m, clusters, arrays):
    if kind == 1:
        index = IndexFlat(d, metric)
        index.add(arrays[0].reshape(ntotal, d))
        return index
    if kind == 2:
        index = IndexPQ(d, m, clusters=clusters, metric=metric)
        if arrays:
            index.set_codebooks(arrays[0].reshape(m, clusters, d // m))
            if ntotal:
                index._core.add_codes(arrays[1].reshape(ntotal, m))
        return index
    index = IndexNVQ(d, metric)
    if ntotal:
        # The stored codes and parameters as they are: refitting would not
        # give the same index on another kernel set.
        index._core.add(arrays[1].reshape(ntotal, d),
                        np.ascontiguousarray(arrays[0].reshape(ntotal, 4), dtype=np.float32))
    return index

