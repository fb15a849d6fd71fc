"""Prints the benchmark table: median seconds, ratio to velmora's median, peak RSS."""
import json
import os
import sys


def main() -> None:
    results, cases = sys.argv[1], sys.argv[2:]
    print(f"| case | tool | median s | velmora / tool | peak RSS MiB |")
    print(f"|---|---|---:|---:|---:|")
    for case in cases:
        with open(os.path.join(results, f"{case}.json")) as f:
            data = json.load(f)["results"]
        medians = {r["command"]: r["median"] for r in data}
        base = medians.get("velmora", medians.get("jobs-2"))
        for name, median in medians.items():
            rss_path = os.path.join(results, f"{case}.{name}.rss")
            rss = "-"
            if os.path.exists(rss_path):
                raw = open(rss_path).read().strip().splitlines()
                if raw and raw[-1].isdigit():
                    rss = f"{int(raw[-1]) / 1024:.0f}"
            ratio = f"{base / median:.2f}" if base else "-"
            print(f"| {case} | {name} | {median:.3f} | {ratio} | {rss} |")


if __name__ == "__main__":
    main()
