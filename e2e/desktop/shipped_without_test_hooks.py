#!/usr/bin/env python3
"""The shipped executable holds none of the test build's hooks: no name of a
KELVOX_TEST_* variable (backend redirect, URL-opener log, system capture) is in
it, while the test build, built from the same main, holds them all.

usage: shipped_without_test_hooks.py SHIPPED_BINARY TEST_BINARY"""
import sys

HOOKS = [b"KELVOX_TEST_BACKEND_ORIGIN", b"KELVOX_TEST_OPENER_LOG", b"KELVOX_TEST_SYSTEM_CAPTURE"]


def main():
    shipped, test_build = sys.argv[1:3]
    with open(shipped, "rb") as f:
        shipped_bytes = f.read()
    with open(test_build, "rb") as f:
        test_bytes = f.read()
    failures = [f"the test build lacks {h.decode()} (the check would see nothing)" for h in HOOKS if h not in test_bytes]
    failures += [f"{shipped} holds {h.decode()}" for h in HOOKS if h in shipped_bytes]
    failures += [f"{shipped} holds a KELVOX_TEST_ name"] if b"KELVOX_TEST_" in shipped_bytes else []
    for line in failures:
        print("FAIL", line)
    if not failures:
        print("ok: no test hook in", shipped)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
