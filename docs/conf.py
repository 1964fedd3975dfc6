"""Sphinx configuration: the tutorial, the reference and the library's docstrings."""

import sys
from importlib import metadata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

project = "pelagrin"
release = metadata.version("pelagrin")
extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon", "myst_parser", "command_options"]
# The tutorial and the reference are Markdown, like the README they came from; the docstrings' pages stay rst.
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
myst_heading_anchors = 3
# The docstrings follow the NumPy style.
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "description"
html_theme = "alabaster"
exclude_patterns = ["_build", "_ext"]
smartquotes = False  # option names keep their two hyphens
