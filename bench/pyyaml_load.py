"""Seconds PyYAML (with libyaml when there) takes to load a Unity file's
objects, the best of five. Unity's tag directive holds for the first
document only, so each header's tag is written out in full, and a stripped
object's header loses its last word, which is not YAML."""
import re
import sys
import time

import yaml

Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
Loader.add_multi_constructor("tag:unity3d.com,2011:", lambda l, s, n: l.construct_mapping(n, deep=True))
text = open(sys.argv[1], encoding="utf-8").read()
text = re.sub(r"^--- !u!(\d+) &(-?\d+)( stripped)?$", r"--- !<tag:unity3d.com,2011:\1> &\2", text, flags=re.M)
best = 1e9
for _ in range(5):
    start = time.perf_counter()
    list(yaml.load_all(text, Loader=Loader))
    best = min(best, time.perf_counter() - start)
print(best)
