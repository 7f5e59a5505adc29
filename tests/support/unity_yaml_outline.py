"""What PyYAML reads in Unity files, for comparing with the system's reader.

Unity's tag directive binds !u! to its class tags, but a directive holds
for the first document only, so each header's tag is written out in full;
a stripped object's header ends in a word that is not YAML, which is noted
and taken off before PyYAML sees the text. For each file one line of JSON: a list of
objects, each [class number, fileID, stripped, class name, member names],
the member names of block maps depth first in file order (flow maps such
as links are values, not members).
"""
import json
import re
import sys

import yaml

HEADER = re.compile(r"^--- !u!(\d+) &(-?\d+)( stripped)?$", re.M)
Loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)


def names(events, first, out):
    if isinstance(first, yaml.MappingStartEvent):
        block = not first.flow_style
        while True:
            key = next(events)
            if isinstance(key, yaml.MappingEndEvent):
                return
            if block:
                out.append(key.value)
            value = next(events)
            names(events, value, out if block else [])
    elif isinstance(first, yaml.SequenceStartEvent):
        while True:
            item = next(events)
            if isinstance(item, yaml.SequenceEndEvent):
                return
            names(events, item, out)


def objects(text):
    stripped = [m.group(3) is not None for m in HEADER.finditer(text)]
    events = yaml.parse(HEADER.sub(lambda m: "--- !<tag:unity3d.com,2011:%s> &%s" % (m.group(1), m.group(2)), text), Loader=Loader)
    out = []
    for event in events:
        if not isinstance(event, yaml.MappingStartEvent) or event.tag is None:
            continue
        class_id = int(event.tag.rsplit(":", 1)[1])
        class_name = next(events).value
        members = []
        names(events, next(events), members)
        out.append([class_id, int(event.anchor), stripped[len(out)], class_name, members])
    return out


for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        print(json.dumps(objects(f.read())))
