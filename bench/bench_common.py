"""What the two end-to-end benchmarks (versus_zbarcam.py on Linux,
wine_versus_zbarcam.py under Wine) share: the error of a run that does not
work, and the figures made of a list of times."""

import statistics


class BenchError(RuntimeError):
    pass


def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p * (len(v) - 1))))]
