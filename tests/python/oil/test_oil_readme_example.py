"""The oil tutorial's example runs and keeps the budget whole."""

import contextlib
import io
import re
from pathlib import Path


def test_the_readme_oil_example_runs():
    readme = (Path(__file__).resolve().parents[3] / "docs" / "tutorial" / "oil.md").read_text()
    section = readme[readme.index("# Oil and its weathering") :]
    code = re.search(r"```python\n(.*?)```", section, re.DOTALL).group(1)
    namespace: dict = {}
    with contextlib.redirect_stdout(io.StringIO()) as printed:
        exec(code, namespace)  # noqa: S102 - our own docs
    parts = namespace["budget"].compartments()
    assert abs(parts.accounted - parts.released) < 1e-9 and parts.evaporated > 0 and parts.dispersed > 0
    assert "Compartments(released=3000.0" in printed.getvalue()
