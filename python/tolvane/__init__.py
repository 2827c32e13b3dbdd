"""tolvane: a hot-reload engine for Python programs.

The engine itself is the extension module ``tolvane.tolcore``; this package only starts it.
It must not import the extension here: the extension imports ``tolvane.__version__`` while it
initialises.
"""
