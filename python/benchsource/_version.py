"""The package's version: the same as the programs' and the library's (a test checks)."""
__version__ = "1.0.0"
