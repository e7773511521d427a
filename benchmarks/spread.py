"""The figure of a benchmark: the median of its runs with the lowest and highest beside it, so that
one lucky or unlucky run on a shared machine neither makes nor hides a result."""

from __future__ import annotations

import statistics


def text(runs: list[float], form: str = ".2f") -> str:
    """"median [min-max]" of the runs, each formatted with `form`."""
    return f"{statistics.median(runs):{form}} [{min(runs):{form}}-{max(runs):{form}}]"


def ratios(figures: list[float], reference: list[float]) -> list[float]:
    """Each run's figure divided by the reference's of the same run, when the runs were taken in turns."""
    return [figure / ref for figure, ref in zip(figures, reference)]
