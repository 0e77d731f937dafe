"""The README's recipe blocks, for the tests and scripts that use them as they
stand, so that what a user copies is what runs.

A block is the fenced code block right after a line `<!-- block: NAME -->`:

    import readme
    readme.block("launcher-fuzzel")        # the text between the fences
    readme.json_block("launcher-fuzzel")   # parsed; a run of members such as
                                           # `"a": 1, "b": {...}` is read as one object
"""

import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TOLVEX_SOURCE") or os.path.dirname(os.path.dirname(HERE))
PATH = os.path.join(SOURCE, "README.md")


def block(name, path=PATH):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^<!-- block: %s -->\n```[a-z]*\n(.*?)^```$" % re.escape(name), text,
                  re.M | re.S)
    if m is None:
        raise KeyError("README has no block %r" % name)
    return m.group(1)


def json_block(name, path=PATH):
    text = block(name, path)
    try:
        return json.loads(text)
    except ValueError:
        return json.loads("{" + text + "}")
