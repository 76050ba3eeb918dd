# Sphinx configuration of the phytokern documentation. The package is
# imported from where the build staged it (docs/CMakeLists.txt sets
# PYTHONPATH), so that the reference, the tables made from the model client
# and the tutorials, executed as the pages are built, are the build's own.
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "_ext"))

import phytokern  # noqa: E402 - after the extension folder is on the path

project = "phytokern and Ramulo"
author = "the phytokern and Ramulo authors"
copyright = "the phytokern and Ramulo authors, BSD 3-Clause"
version = release = phytokern.__version__

extensions = [
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "numpydoc",
    "nbsphinx",
    "pk_reference",
]

exclude_patterns = ["_build", "**.ipynb_checkpoints"]
templates_path = []
html_static_path = []

# The reference: every docstring as numpydoc reads it; members in source
# order; the signature's types beside the parameters, where numpydoc puts them.
autodoc_member_order = "bysource"
autodoc_typehints = "none"
autosummary_generate = False
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False

# Tutorials run on every build: what they show is what the build does.
nbsphinx_execute = "always"
nbsphinx_timeout = 300
nbsphinx_kernel_name = "python3"
nbsphinx_allow_errors = False

html_theme = "pydata_sphinx_theme"
html_title = f"phytokern {release}"
html_theme_options = {"show_prev_next": True}
html_show_sourcelink = False
