# SPDX-License-Identifier: Apache-2.0
import os

import numpy as np
import pytest
from hypothesis import settings

# No example database in the source tree; no deadline, since the sanitized
# build runs the same examples several times slower.
settings.register_profile("norvane", database=None, deadline=None, max_examples=40,
                          derandomize=True)
settings.load_profile("norvane")

SANITIZED = os.environ.get("NORVANE_SANITIZED") == "1"


def pytest_configure(config):
    # Debian's faiss 1.7.3 checks numpy's version with distutils.
    config.addinivalue_line("filterwarnings", "ignore:distutils Version classes:DeprecationWarning")


@pytest.fixture
def rng():
    return np.random.default_rng(20240611)


def float_bits(values):
    """Bit patterns, so that comparisons are exact and NaN equals itself."""
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def assert_same_bits(actual, expected):
    np.testing.assert_array_equal(float_bits(actual), float_bits(expected))
