# SPDX-License-Identifier: Apache-2.0
"""The documentation's Python examples run as written.

Every ``python`` block of docs/python.md runs, in order, in one session; the
front page's example runs on its own. A renamed function or a changed result
shape fails here before a reader meets it.
"""

import os
import re

import pytest

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
DOCUMENTS = {
    "docs/python.md": 4,  # at least this many blocks: a lost fence is a failure
    "README.md": 1,
}


def python_blocks(path):
    with open(os.path.join(ROOT, path)) as f:
        return re.findall(r"^```python\n(.*?)^```", f.read(), re.S | re.M)


@pytest.mark.parametrize("path", sorted(DOCUMENTS))
def test_python_examples_run_in_order(path, capsys):
    if not os.path.exists(os.path.join(ROOT, path)):
        pytest.skip(f"no {path} beside these tests (an installed package)")
    blocks = python_blocks(path)
    assert len(blocks) >= DOCUMENTS[path], f"{path}: python blocks missing"
    namespace = {"__name__": "docs"}
    for block in blocks:
        exec(compile(block, path, "exec"), namespace)
