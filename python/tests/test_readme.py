"""The README's Python examples run as written, in order, in one session."""

import os
import re

import pytest

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def python_section_blocks():
    with open(README) as f:
        text = f.read()
    section = re.search(r"^## Python\n(.*?)(?=^## )", text, re.S | re.M)
    assert section, "README.md has no '## Python' section"
    return re.findall(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)


@pytest.mark.skipif(not os.path.exists(README), reason="no README beside these tests")
def test_readme_python_examples_run(capsys):
    blocks = python_section_blocks()
    assert len(blocks) >= 4
    namespace = {"__name__": "readme"}
    for block in blocks:
        exec(compile(block, "README.md", "exec"), namespace)
