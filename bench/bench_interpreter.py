"""The toolkit's private fast paths against their public counterparts, in
one run: the probe module makes the same access n times over in native
code, once each way, so that a figure is the access alone.

- attribute reads, writes and method calls by a name written in the code
  (qx::attr, qx::set_attr, qx::call_attr: the cached type lookup and the
  instance's values read in place) against getattr, setattr and a method
  call by name; every member of qx_postgresql makes several of them per
  call, and bench_overhead's goal rests on them;
- the type lookup through the interpreter's method cache against a walk of
  the MRO's dicts.

The ratio is the private path's time over the public one's.
"""

import importlib
import os
import sys

from benchreport import compare, heading, race

CALLS = int(os.environ.get("QX_BENCH_CALLS", 1_000_000))
SLICES = int(os.environ.get("QX_BENCH_SLICES", 20))
SLICE = CALLS // SLICES


class Base:
    def method(self):
        pass


class Middle(Base):
    pass


class Owner(Middle):
    pass


def probe_module():
    folder = os.environ.get("QX_PROBE_DIR")
    if folder:
        sys.path.insert(0, folder)
    try:
        return importlib.import_module("_qxprobe")
    except ImportError:
        sys.exit("the probe module _qxprobe is missing: ./run bench builds it and names its "
                 "folder in QX_PROBE_DIR")


def main():
    probe = probe_module()
    owner = Owner()
    owner.x = 1
    heading(f"private path over public counterpart, {CALLS} accesses, medians of {SLICES} slices")
    pairs = [("attribute read", "read cached", "read getattr"),
             ("attribute write", "write cached", "write setattr"),
             ("method call", "call cached", "call call_method"),
             ("type lookup, 3 classes deep", "lookup cached", "lookup mro")]
    for label, private, public in pairs:
        def run(way):
            probe.repeat_access(way, owner, SLICE)
        times = race([(private, run, private), (public, run, public)], SLICES)
        compare(label, times[private] / SLICE, times[public] / SLICE, "public", unit="ns")


if __name__ == "__main__":
    main()
