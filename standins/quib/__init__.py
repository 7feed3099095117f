"""Our own small quib engine, for the demo and the tests of the launcher."""

__version__ = "0.9.0+standin"
