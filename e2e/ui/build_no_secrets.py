#!/usr/bin/env python3
"""The shipped build holds no secret: neither the built UI (every file of
ui/dist, which is what the executable embeds) nor the kelvox executable
contains any value of this machine's generated secrets file, in plain text or
Base64. A missing input is an error, not a pass.

usage: build_no_secrets.py SECRETS_JSON UI_DIST KELVOX_EXECUTABLE"""
import base64
import json
import os
import sys


def forms(value):
    raw = value.encode()
    yield raw
    yield base64.b64encode(raw).rstrip(b"=")
    yield base64.urlsafe_b64encode(raw).rstrip(b"=")


def main(secrets_file, dist, executable):
    with open(secrets_file, encoding="utf-8") as f:
        secrets = {k: v for k, v in json.load(f).items() if isinstance(v, str) and len(v) >= 8}
    if not secrets:
        sys.exit(f"no secrets to look for in {secrets_file}")
    files = [executable]
    for root, _dirs, names in os.walk(dist):
        files += [os.path.join(root, n) for n in names]
    if len(files) < 3 or not os.path.isfile(executable):
        sys.exit(f"nothing to check: {dist} or {executable} is missing (build first)")
    leaks = []
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        for key, value in secrets.items():
            if any(form in data for form in forms(value)):
                leaks.append(f"{path}: holds {key}")
    if leaks:
        sys.exit("secrets in the shipped build:\n" + "\n".join(leaks))
    print(f"no secret in {len(files)} files ({', '.join(sorted(secrets))} checked)")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
