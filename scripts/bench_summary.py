#!/usr/bin/env python3
"""Median [min-max] of each benchmark over its repetitions.

Run a benchmark program with --benchmark_repetitions=N --benchmark_format=json,
then give this script the JSON file(s). For every benchmark it prints the
median and the range of the time per iteration (the measuring thread's CPU
time, then the wall-clock time) and of each counter.
"""
import json
import statistics
import sys


def main(paths):
    runs = {}
    order = []
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data["benchmarks"]:
            if b.get("run_type") != "iteration" or "error_occurred" in b and b["error_occurred"]:
                if b.get("error_occurred"):
                    print(f"{b['name']}: ERROR {b.get('error_message', '')}")
                continue
            name = b["run_name"] + (" (" + b["label"] + ")" if b.get("label") else "")
            if name not in runs:
                runs[name] = []
                order.append(name)
            runs[name].append(b)
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
            "family_index", "per_family_instance_index", "label", "time_unit", "cpu_time", "real_time"}
    for name in order:
        rs = runs[name]
        unit = rs[0]["time_unit"]
        parts = []
        for kind in ("cpu_time", "real_time"):
            times = [r[kind] for r in rs]
            parts.append(f"{kind.split('_')[0]} {statistics.median(times):.4g} [{min(times):.4g}-{max(times):.4g}] {unit}")
        for key in rs[0]:
            if key in skip or not isinstance(rs[0][key], (int, float)):
                continue
            values = [r[key] for r in rs]
            parts.append(f"{key} {statistics.median(values):.4g} [{min(values):.4g}-{max(values):.4g}]")
        print(f"{name} x{len(rs)}: " + ", ".join(parts))


if __name__ == "__main__":
    main(sys.argv[1:])
