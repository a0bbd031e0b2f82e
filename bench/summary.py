#!/usr/bin/env python3
"""Prints the tables of the Google Benchmark parts (binding, one report, a
long scan) from their JSON output, with the goals beside. Informational:
it never fails on a figure.

usage: summary.py binding.json report.json
"""

import json
import statistics
import sys


def runs(path):
    """{benchmark name: [per-repetition entries]} of the plain runs."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        out.setdefault(b["run_name"], []).append(b)
    return out


def med(entries, key):
    return statistics.median(e[key] for e in entries)


def find(table, prefix):
    for name, entries in table.items():
        if name.split("/")[0] == prefix:
            return entries
    raise SystemExit("summary.py: no results for %s" % prefix)


def verdict(ok):
    return "met" if ok else "MISSED"


def main():
    binding, report = runs(sys.argv[1]), runs(sys.argv[2])

    def ns(entries):
        # real_time is in the benchmark's time unit (ns here).
        return med(entries, "real_time")

    wrapper, held, lookup = (ns(find(binding, n)) for n in ("BM_WrapperCall", "BM_HeldPointerCall", "BM_LookupOnly"))
    print("1. The binding (real libzbar, zbar_get_symbol_name)")
    print("   wrapper call (lookup by name + call)  %8.1f ns" % wrapper)
    print("   held pointer call                     %8.1f ns" % held)
    print("   lookup alone                          %8.1f ns" % lookup)
    print("   ratio wrapper / held pointer          %8.1fx" % (wrapper / held))
    print("   goal: under 500 ns a call             %s" % verdict(wrapper < 500))

    one = find(report, "BM_OneReport")
    hand = find(report, "BM_HandOver")
    peer = find(report, "BM_PeerStdoutLine")
    line = med(one, "median_us")
    print("2. One report, handler to the new last line of the log, loop idle")
    print("   median                                %8.1f us" % line)
    print("   99th percentile                       %8.1f us" % med(one, "p99_us"))
    print("   of which: main thread takes it up     %8.1f us" % med(one, "wake_median_us"))
    print("             BarcodeRead on main thread  %8.1f us" % med(one, "main_median_us"))
    print("   handler returns to the library        %8.1f us" % med(one, "return_median_us"))
    print("   empty synchronised call (round trip)  %8.1f us" % med(hand, "median_us"))
    print("   peer: one line to stdout, flushed     %8.1f us  (ratio %.1fx)"
          % (med(peer, "median_us"), line / med(peer, "median_us")))
    print("   goal: median under 100 us             %s" % verdict(line < 100))
    wrapped = find(report, "BM_WrappedReport")
    print("   a report of about five rows (hand-over and log, no library)")
    print("   median                                %8.1f us" % med(wrapped, "median_us"))

    print("3. A long scan: one report into a log of N lines, loop idle")
    print("   %10s %12s %12s %14s %10s %10s %12s" % ("lines", "median us", "p99 us", "empty log us",
                                                     "N / empty", "RSS MiB", "bytes/line"))
    sizes = []
    for name, entries in report.items():
        if name.startswith("BM_LongScan/"):
            sizes.append((int(name.split("/")[1]), entries))
    sizes.sort()
    base_rss = med(sizes[0][1], "rss_mib") if sizes else 0
    base_line = med(sizes[0][1], "median_us") if sizes else 0
    rows = {}
    for n, entries in sizes:
        lines = med(entries, "lines")
        rss = med(entries, "rss_mib")
        per_line = (rss - base_rss) * 1048576 / lines if lines else float("nan")
        rows[n] = (med(entries, "median_us"), med(entries, "ratio_to_empty"))
        print("   %10d %12.1f %12.1f %14.1f %9.2fx %10.1f %12s" % (
            n, med(entries, "median_us"), med(entries, "p99_us"), med(entries, "empty_median_us"),
            med(entries, "ratio_to_empty"), rss, "%.0f" % per_line if lines else "-"))
    if 100000 in rows and base_line:
        print("   100,000 lines / a log that fills the view (N=0 row): %.2fx; / an empty log: %.2fx"
              % (rows[100000][0] / base_line, rows[100000][1]))
        print("   goal: within 1.5x                     %s" % verdict(rows[100000][0] / base_line <= 1.5))


if __name__ == "__main__":
    main()
