"""How every benchmark reports its figures.

One direction everywhere: the ratio is our time over the peer's, so lower is
better and below 1 means ours is faster. A goal is an upper bound on that
ratio, printed beside it; a missed goal is marked MISSED on its line and
listed again at the end: by `./run bench` after all benchmarks (it names a
file in QX_BENCH_MISSED for them to add to), or by the benchmark itself when
it runs alone.
"""

import atexit
import os
import statistics
import time

UNITS = {"s": 1.0, "ms": 1e3, "us": 1e6, "ns": 1e9, "KiB": 1 / 1024}

_missed = []


def race(entries, slices):
    """The median seconds of one slice of each entry. `entries` are
    (name, run, arg) and run(arg) runs one slice; the entries take turns
    slice by slice, in an order reversed every other turn, so that the
    machine's drifts (its clock swings over seconds) hit all alike."""
    samples = {name: [] for name, _, _ in entries}
    for turn in range(slices):
        for name, run, arg in entries if turn % 2 == 0 else entries[::-1]:
            start = time.perf_counter()
            run(arg)
            samples[name].append(time.perf_counter() - start)
    return {name: statistics.median(times) for name, times in samples.items()}


def heading(title):
    print(f"-- {title}")


def compare(label, ours, peer, peer_name, *, goal=None, unit="s"):
    """One line: our time and the peer's (seconds, shown in `unit`; bytes for
    KiB), the ratio ours / peer and, when there is one, the goal it must not
    exceed."""
    scale = UNITS[unit]
    ratio = ours / peer
    line = (f"  {label:44} {ours * scale:10.3f} {unit} vs {peer * scale:10.3f} {unit}"
            f"  {ratio:7.3f}x {peer_name}")
    if goal is not None:
        line += f"  (goal <= {goal:g})"
        if ratio > goal:
            line += "  MISSED"
            _missed.append(f"{label}: {ratio:.3f}x {peer_name} (goal <= {goal:g})")
    print(line, flush=True)
    return ratio


@atexit.register
def _list_missed():
    shared = os.environ.get("QX_BENCH_MISSED")
    if shared:
        with open(shared, "a", encoding="utf-8") as out:
            out.writelines(line + "\n" for line in _missed)
    elif _missed:
        print("missed goals:")
        for line in _missed:
            print(f"  MISSED {line}")
