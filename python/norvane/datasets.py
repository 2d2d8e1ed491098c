# SPDX-License-Identifier: Apache-2.0
"""Vector sets for the eval: Fashion-MNIST from Debian's dataset package, or
.fvecs / .npy files."""

import gzip
import os
import struct

import numpy as np

FASHION_MNIST_DIR = "/usr/share/datasets/fashion-mnist"
FASHION_MNIST_PACKAGE = "dataset-fashion-mnist"


def read_idx_images(path):
    """The images of an IDX file (optionally gzipped) as (count, rows * cols) float32."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        magic, count, rows, cols = struct.unpack(">IIII", f.read(16))
        if magic != 0x00000803:
            raise ValueError("%s: not an IDX image file (magic %#x)" % (path, magic))
        pixels = np.frombuffer(f.read(count * rows * cols), dtype=np.uint8)
    return pixels.reshape(count, rows * cols).astype(np.float32)


def fashion_mnist(directory=FASHION_MNIST_DIR):
    """(train, test): 60000 and 10000 images of 784 pixel values 0..255."""
    paths = [os.path.join(directory, name + "-images-idx3-ubyte.gz") for name in ("train", "t10k")]
    missing = [path for path in paths if not os.path.exists(path)]
    if missing:
        raise FileNotFoundError("%s not found: install Debian's %s (scripts/install-deps does)"
                                % (missing[0], FASHION_MNIST_PACKAGE))
    return read_idx_images(paths[0]), read_idx_images(paths[1])


def read_fvecs(path):
    """An .fvecs file: per vector an int32 dimension, then that many float32."""
    raw = np.fromfile(path, dtype=np.int32)
    if raw.size == 0:
        raise ValueError("%s: empty" % path)
    dim = int(raw[0])
    if dim <= 0 or raw.size % (dim + 1) != 0:
        raise ValueError("%s: not an .fvecs file" % path)
    records = raw.reshape(-1, dim + 1)
    if (records[:, 0] != dim).any():
        raise ValueError("%s: vectors of different dimensions" % path)
    return np.ascontiguousarray(records[:, 1:]).view(np.float32)


def read_vectors(path):
    """A 2-D float32 matrix from an .fvecs or .npy file."""
    if path.endswith(".fvecs"):
        vectors = read_fvecs(path)
    elif path.endswith(".npy"):
        vectors = np.load(path, allow_pickle=False)
    else:
        raise ValueError("%s: expected an .fvecs or .npy file" % path)
    if vectors.ndim != 2 or vectors.shape[0] == 0:
        raise ValueError("%s: expected a non-empty 2-D matrix, got shape %s" % (path, vectors.shape))
    return np.ascontiguousarray(vectors, dtype=np.float32)
