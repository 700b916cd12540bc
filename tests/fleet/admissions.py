#!/usr/bin/env python3
"""Admissions across the fleet, for tests/fleet/admissions.sh. Each check is
one command that exits 0 when it holds and 1 with the reason when it does
not; it prints how long each reader took to follow.

  admissions.py DIR granted ACCESS-PORT SOURCE EMP-NO PASSWORD WHERE...
      before it, every WHERE refuses SOURCE; then a hello and a login from
      SOURCE on ACCESS-PORT are admitted, and every WHERE admits SOURCE
      within a second of the login's answer;
  admissions.py DIR ended SOURCE WHERE... -- COMMAND...
      COMMAND (a revoke) runs, and every WHERE refuses SOURCE within a
      second of its end.

A WHERE is check:PORT, an instance's GET /admission on 127.0.0.1:PORT, or
gate:PID, the set of the gate whose process is PID, read in its network
namespace. DIR holds the test PKI (ca.pem, client.pem, client.key).
"""
import http.client
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fairness import Client, login  # noqa: E402

FOLLOW = 1.0  # seconds


def admitted(where, source):
    kind, value = where.split(":", 1)
    if kind == "check":
        connection = http.client.HTTPConnection("127.0.0.1", int(value), timeout=5)
        try:
            connection.request("GET", "/admission?address=" + source)
            status = connection.getresponse().status
        finally:
            connection.close()
        if status not in (204, 403):
            sys.exit(f"{where} answered {status}")
        return status == 204
    listed = subprocess.run(["nsenter", "-t", value, "-n", "nft", "list", "set", "inet",
                             "gatepass", "admitted_v6" if ":" in source else "admitted_v4"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(f"{where}: {listed.stderr.strip()}")
    return f" {source} " in listed.stdout.replace(",", " ").replace("{", " ")


def follow(places, source, wanted, since):
    """Each place's time until it had the wanted answer, or the exit."""
    took = {}
    while len(took) < len(places):
        for where in places:
            if where not in took and admitted(where, source) == wanted:
                took[where] = time.monotonic() - since
        if time.monotonic() - since > FOLLOW and len(took) < len(places):
            missing = [where for where in places if where not in took]
            sys.exit(f"{', '.join(missing)} still {'refuse' if wanted else 'admit'} {source} "
                     f"{FOLLOW:.0f} s after")
        time.sleep(0.01)
    print(", ".join(f"{where} after {seconds:.3f} s" for where, seconds in took.items()))


def main():
    directory, what = sys.argv[1], sys.argv[2]
    if what == "granted":
        port, source, emp_no, password, *places = sys.argv[3:]
        already = [where for where in places if admitted(where, source)]
        if already:
            sys.exit(f"{', '.join(already)} admit {source} before its login")
        status, _ = login(Client(directory, int(port)), source, emp_no, password)
        if status != 200:
            sys.exit(f"the login from {source} was answered {status}")
        follow(places, source, True, time.monotonic())
    elif what == "ended":
        source = sys.argv[3]
        places = sys.argv[4:sys.argv.index("--")]
        command = sys.argv[sys.argv.index("--") + 1:]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"{command[1]} ended with {done.returncode}: {done.stderr.strip()}")
        follow(places, source, False, time.monotonic())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
