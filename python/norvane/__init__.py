# SPDX-License-Identifier: Apache-2.0
"""norvane: the SIMD kernels of libnorvane.so.0 on numpy arrays, checked.

The C kernels validate nothing; these functions do. Every array argument is
a numpy array of float32 (vectors, tables, parameters) or uint8 (codes), in
C order and non-empty; nothing is converted, so a float64 array raises
TypeError instead of being copied. Offsets and lengths count elements and
must stay inside their arrays, PQ code bytes must be below the table's
``cluster_count``, and table shapes must match the counts. A misuse raises
TypeError (wrong type or dtype) or ValueError (wrong shape, range or value),
naming the argument and what was expected.

Each C export has a function of the same name; the ``*_batch`` forms loop
over the rows of a matrix in C++ with the GIL released and give the same
bits as the loop of single calls. Families: :mod:`norvane.similarity`,
:mod:`norvane.pq`, :mod:`norvane.nvq`, :mod:`norvane.search`; all names are
also here. The indexes (:mod:`norvane.index`: ``IndexFlat``, ``IndexPQ``,
``IndexNVQ``) follow FAISS's shape and convert their inputs instead. ``python3 -m norvane.eval`` measures search quality.
"""

from . import _native
from .index import *  # noqa: F401,F403
from .index import __all__ as _index_all
from .index_io import *  # noqa: F401,F403
from .index_io import __all__ as _index_io_all
from .nvq import *  # noqa: F401,F403
from .nvq import __all__ as _nvq_all
from .pq import *  # noqa: F401,F403
from .pq import __all__ as _pq_all
from .search import *  # noqa: F401,F403
from .search import __all__ as _search_all
from .similarity import *  # noqa: F401,F403
from .similarity import __all__ as _similarity_all

__version__ = _native.__version__


def active_isa():
    """The ISA level the library chose at load: 'sse42', 'avx2', 'avx3', ..."""
    return _native.active_isa()


def max_isa_env():
    """The accepted NORVANE_MAX_ISA cap, or None when unset or not a level name."""
    return _native.max_isa_env()


__all__ = (["active_isa", "max_isa_env", "__version__"] + _index_all + _index_io_all
           + _similarity_all + _pq_all + _nvq_all + _search_all)
