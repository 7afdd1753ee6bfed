# SPDX-License-Identifier: MIT
"""Integer types of other libraries, which the package takes wherever it
takes an int: a class that is an int only through __index__, and numpy's
types when numpy is importable (the tests never require it)."""
from __future__ import annotations

from typing import Callable, List, Tuple


class Index:
    """An integer type of another library: an int only through __index__."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


def integer_types() -> List[Tuple[str, Callable[[int], object]]]:
    """(name, constructor) of each type: Index, then numpy's."""
    types: List[Tuple[str, Callable[[int], object]]] = [("__index__", Index)]
    try:
        import numpy
    except ImportError:
        return types
    return types + [
        (f"numpy.{kind}", getattr(numpy, kind))
        for kind in ("int8", "int16", "int32", "int64", "uint8", "uint16", "intc")
    ]


def bool_types() -> List[Tuple[str, Callable[[bool], object]]]:
    """(name, constructor) of each truth-value type: bool, then numpy's."""
    types: List[Tuple[str, Callable[[bool], object]]] = [("bool", bool)]
    try:
        import numpy
    except ImportError:
        return types
    return types + [("numpy.bool_", numpy.bool_)]
