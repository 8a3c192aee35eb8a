#!/usr/bin/env python3
"""Times ss on back-reference patterns through zuvadar and worbex, beside
Python's re on the same texts, interleaved and in rotated order; prints the
median and the range of each.

    bench/ss/backref_vs_python.py BUILD_DIR [ROUNDS] [TIMEOUT_SECONDS]

A run that passes the timeout counts as the timeout (shown with '>')."""
import json
import os
import re
import statistics
import subprocess
import sys
import time

AND = "\u2227"
CASES = [
    # (ss pattern, Python pattern, text)
    (r"\(a*\)a*a*a*\1b", r"(a*)a*a*a*\1b", "a" * 250),
    (r"\([ab]*[" + AND + r"b]*[" + AND + r"b]\{3,\}\)\1b", r"([ab]*[^b]*[^b]{3,})\1b", "ab" * 150 + "a" * 305),
    (r"\(a*\)b*\1$", r"(a*)b*\1\Z", "a" * 10000),
    (r"\(a*\)\1b", r"(a*)\1b", "a" * 8000),
    (r"\(a*a*a*\)\1b", r"(a*a*a*)\1b", "a" * 500),
]


def ss_once(zuvadar, pattern, text, timeout):
    right = {"type": 6, "shape": [2], "data": [
        {"type": 9, "shape": [len(text)], "text": text},
        {"type": 9, "shape": [len(pattern)], "text": pattern}]}
    start = time.perf_counter()
    try:
        subprocess.run([zuvadar, "call", "ss", "--right", json.dumps(right)],
                       stdout=subprocess.DEVNULL, check=False, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return time.perf_counter() - start


def python_once(pattern, text, timeout):
    # Runs in a child so a runaway search can be stopped at the timeout.
    code = "import re,sys; list(re.finditer(sys.argv[1], sys.argv[2]))"
    start = time.perf_counter()
    try:
        subprocess.run([sys.executable, "-c", code, pattern, text], check=False, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return time.perf_counter() - start


def show(times, timeout):
    done = [t for t in times if t is not None]
    if len(done) < len(times):
        return f">{timeout:.0f} s"
    return f"{statistics.median(done):.3f} s ({min(done):.3f}-{max(done):.3f})"


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
    zuvadar = os.path.join(build, "hosts", "zuvadar", "zuvadar")
    results = {i: ([], []) for i in range(len(CASES))}
    for r in range(rounds):
        for i, (ssp, pyp, text) in enumerate(CASES):
            runs = [lambda: ss_once(zuvadar, ssp, text, timeout), lambda: python_once(pyp, text, timeout)]
            order = [0, 1] if (r + i) % 2 == 0 else [1, 0]
            for k in order:
                results[i][k].append(runs[k]())
    print(f"{'pattern':40} {'chars':>6}  {'ss':>24}  {'Python re':>24}")
    for i, (ssp, _, text) in enumerate(CASES):
        print(f"{ssp:40} {len(text):>6}  {show(results[i][0], timeout):>24}  {show(results[i][1], timeout):>24}")


if __name__ == "__main__":
    main()
