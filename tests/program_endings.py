"""Programs that end while daemon threads are busy inside the package.

`assert_every_ending_is_clean(*workload, runs)` runs a script many times,
each in a fresh interpreter and several at once: the script runs the pieces
of `workload` (each dedented on its own), which leave daemon threads at work, waits a moment that differs from run to run,
and then ends one of four ways, taken in turn. Every run must end with the
status its ending gives, by no signal, within its time, and with nothing on
stderr but the traceback an uncaught exception prints.
"""

import concurrent.futures
import os
import subprocess
import sys
import textwrap

# ending: (the program's last statement, the status it exits with)
ENDINGS = {
    "return": ("pass", 0),
    "sys.exit": ("sys.exit(3)", 3),
    "os._exit": ("os._exit(4)", 4),
    "uncaught exception": ("raise RuntimeError('leaving')", 1),
}
TRACEBACK_END = "RuntimeError: leaving"

# Enough for a run that ends normally, even under the sanitizers; a run that
# hangs at exit fails when it is up.
TIME_LIMIT = 60
AT_ONCE = 6

PROGRAM = """\
import os, random, sys, threading, time
random.seed({seed})
{workload}
time.sleep(random.uniform({pause_from}, {pause_to}))
{ending}
"""


def _program(pieces, seed, ending, pause):
    workload = "".join(textwrap.dedent(piece) for piece in pieces)
    return PROGRAM.format(workload=workload, seed=seed, ending=ending,
                          pause_from=pause[0], pause_to=pause[1])


def _fault(name, expected, result):
    """What is wrong with one finished run, or None."""
    status, err = result.returncode, result.stderr
    if status < 0:
        return f"killed by signal {-status}"
    if status != expected:
        return f"exit status {status}, expected {expected}"
    if expected == 1:
        lines = err.rstrip("\n").splitlines()
        if not lines or not lines[0].startswith("Traceback") or lines[-1] != TRACEBACK_END:
            return "stderr is more than the uncaught exception's traceback"
    elif err:
        return "output on stderr"
    return None


def _run_once(program):
    try:
        return subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                              timeout=TIME_LIMIT, env=dict(os.environ))
    except subprocess.TimeoutExpired as timeout:
        return timeout


def assert_every_ending_is_clean(*workload, runs=32, pause=(0.05, 0.3)):
    """Runs the program of `workload` `runs` times, the endings taken in turn."""
    endings = list(ENDINGS.items())
    cases = [(i, *endings[i % len(endings)]) for i in range(runs)]
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        results = pool.map(lambda case: _run_once(_program(workload, case[0], case[2][0], pause)),
                           cases)
        faults = []
        for (seed, name, (_, expected)), result in zip(cases, results):
            if isinstance(result, subprocess.TimeoutExpired):
                fault, err = f"still running after {TIME_LIMIT} s", result.stderr or ""
            else:
                fault, err = _fault(name, expected, result), result.stderr
            if fault:
                if isinstance(err, bytes):
                    err = err.decode("utf-8", "replace")
                faults.append(f"run {seed} ({name}): {fault}\n{err[-2000:]}")
    assert not faults, f"{len(faults)} of {runs} runs went wrong:\n" + "\n".join(faults)
