#!/usr/bin/python3
"""Starts the test bench with a fixture, prints the bus address, and keeps it
up until its standard input closes.   listing_serve.py FIXTURE.json"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lib"))
from bench import Bench  # noqa: E402

with Bench(fixture=os.path.abspath(sys.argv[1])) as bench:
    print(bench.address, flush=True)
    sys.stdin.read()
