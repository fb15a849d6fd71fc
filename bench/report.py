"""Prints one bench run as the README's Markdown tables.

  report.py RESULTS CASE...

For each case RESULTS holds CASE.json (hyperfine's export), CASE.TOOL.rss (peak RSS in KiB, from
/usr/bin/time) for the single conversions, CASE.count (files per run) for batches, and
CASE.unequal (tool names, one a line) for peers that cannot be given velmora's settings.
Ratios are velmora's median over the other's: below 1 means velmora is faster.
"""
import json
import os
import sys

# The row the others are measured against, in the order looked for.
BASES = ("velmora", "velmora-j2", "jobs-2")
# Not peers: the reference converter, velmora itself pinned to one core, and an earlier build of
# velmora timed in the same run (bench/run's VELMORA_BEFORE).
NOT_PEERS = ("limit", "velmora-pinned", "jobs-1", "velmora-before")


def read_case(results, case):
    with open(os.path.join(results, f"{case}.json")) as f:
        medians = {r["command"]: r["median"] for r in json.load(f)["results"]}
    unequal = set()
    path = os.path.join(results, f"{case}.unequal")
    if os.path.exists(path):
        unequal = set(open(path).read().split())
    count = None
    path = os.path.join(results, f"{case}.count")
    if os.path.exists(path):
        count = int(open(path).read().strip())
    return medians, unequal, count


def peak_rss(results, case, tool):
    path = os.path.join(results, f"{case}.{tool}.rss")
    if not os.path.exists(path):
        return "-"
    lines = open(path).read().strip().splitlines()
    return f"{int(lines[-1]) / 1024:.0f}" if lines and lines[-1].isdigit() else "-"


def base_of(medians):
    return next((medians[name] for name in BASES if name in medians), None)


def ratio(a, b):
    return f"{a / b:.2f}" if a and b else "-"


def seconds(value):
    return f"{value:.3f}" if value is not None else "-"


def label(tool, unequal):
    return f"{tool} *" if tool in unequal else tool


def fastest_peer(medians, unequal):
    peers = {t: m for t, m in medians.items() if t not in BASES and t not in NOT_PEERS and t not in unequal}
    if not peers:
        return None, None
    tool = min(peers, key=peers.get)
    return tool, peers[tool]


def summary(results, cases):
    before = any("velmora-before" in read_case(results, c)[0] for c in cases)
    print("| conversion | velmora s | limit s | velmora / limit | vips s | velmora / vips "
          "| fastest peer | its s | velmora / fastest |" + (" velmora / before |" if before else ""))
    print("|---|--:|--:|--:|--:|--:|---|--:|--:|" + ("--:|" if before else ""))
    for case in cases:
        medians, unequal, _ = read_case(results, case)
        velmora = medians.get("velmora")
        against_before = f" {ratio(velmora, medians.get('velmora-before'))} |" if before else ""
        limit = medians.get("limit")
        vips = medians.get("vips") if "vips" not in unequal else None
        peer, peer_median = fastest_peer(medians, unequal)
        print(f"| {case} | {seconds(velmora)} | {seconds(limit)} | {ratio(velmora, limit)} "
              f"| {seconds(vips)} | {ratio(velmora, vips)} | {peer or '-'} | {seconds(peer_median)} "
              f"| {ratio(velmora, peer_median)} |" + against_before)


def every_tool(results, cases):
    print("| case | tool | median s | velmora / tool | peak RSS MiB |")
    print("|---|---|--:|--:|--:|")
    for case in cases:
        medians, unequal, _ = read_case(results, case)
        base = base_of(medians)
        for tool, median in medians.items():
            print(f"| {case} | {label(tool, unequal)} | {median:.3f} | {ratio(base, median)} "
                  f"| {peak_rss(results, case, tool)} |")


def batches(results, cases):
    print("| batch | files | velmora -j 2 files/s | pinned to one core files/s | -j 2 / pinned "
          "| vips files/s | velmora / vips |")
    print("|---|--:|--:|--:|--:|--:|--:|")
    for case in cases:
        medians, unequal, count = read_case(results, case)
        j2, pinned = medians.get("velmora-j2", medians.get("jobs-2")), medians.get("velmora-pinned")
        vips = medians.get("vips") if "vips" not in unequal else None

        def rate(median):
            return f"{count / median:.1f}" if median else "-"

        # Files per second over files per second: the other's time over velmora's.
        print(f"| {case} | {count} | {rate(j2)} | {rate(pinned)} | {ratio(pinned, j2)} | {rate(vips)} "
              f"| {ratio(vips, j2)} |")
    print()
    print("| batch | tool | median s | files/s |")
    print("|---|---|--:|--:|")
    for case in cases:
        medians, unequal, count = read_case(results, case)
        for tool, median in medians.items():
            print(f"| {case} | {label(tool, unequal)} | {median:.3f} | {count / median:.1f} |")


def main() -> None:
    results, cases = sys.argv[1], sys.argv[2:]
    singles = [c for c in cases if read_case(results, c)[2] is None]
    counted = [c for c in cases if read_case(results, c)[2] is not None]
    any_unequal = any(read_case(results, c)[1] for c in cases)
    if singles:
        summary(results, singles)
        print()
        every_tool(results, singles)
        print()
    if counted:
        batches(results, counted)
        print()
    if any_unequal:
        print("\\* not at velmora's settings; shown, but left out of the ratios.")


if __name__ == "__main__":
    main()
