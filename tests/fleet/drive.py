#!/usr/bin/env python3
"""Drives continuous real client runs for tests/fleet/run's fault phases.

  drive.py CLIENT BUNDLE PASSWORD FIRST-EMP-NO WORKERS PHASE-FILE OUT-FILE

WORKERS threads each start the client (the test build of gatepass, its bundle
in BUNDLE) again and again, a run every RUN_INTERVAL seconds at most, each
run a new process and so a new connection,
answering its prompts with an employee number of its own (FIRST-EMP-NO,
"E3000", counted up) and PASSWORD. Each run is tagged with the phase named in
PHASE-FILE when it starts; a run that starts while the file holds "end" is
not made, and the workers end. Every finished run is one JSON line of
OUT-FILE: phase, employee number, start (seconds since the epoch), duration
(seconds), exit status and, for a failed run, its last line.

  drive.py --table OUT-FILE ADMITTED-FILE EVENTS-FILE

prints the phase table: runs attempted, succeeded and failed per phase, the
longest failed and the slowest succeeded run; for each event of EVENTS-FILE
(lines "SECONDS-SINCE-THE-EPOCH NAME"), how many runs started after it
failed and when the first run that started after it succeeded started; and
checks that every succeeded run's employee number is in ADMITTED-FILE (one
per line: the numbers of the store's admitted records); exits 1 when one is
missing.
"""
import itertools
import json
import os
import subprocess
import sys
import threading
import time


# Two workers at this pace make about as many runs as the checks of PBKDF2
# at 600,000 iterations allowed, so that the phases' figures stay
# comparable with those of earlier versions. (Unpaced runs from one address
# would also meet that address's hello bucket, 100 that refill 5 a second,
# and the store's bound on its records, 256 KiB: tests/fleet/run gives each
# run an address of its own.)
RUN_INTERVAL = 0.3


def drive(client, bundle, password, first, workers, phase_file, out_file):
    prefix = first.rstrip("0123456789")
    numbers = itertools.count(int(first[len(prefix):]))
    lock = threading.Lock()
    out = open(out_file, "a", encoding="utf-8")
    environment = dict(os.environ, GATEPASS_TEST_BUNDLE=bundle)

    def phase():
        try:
            with open(phase_file, encoding="utf-8") as f:
                return f.read().strip()
        except OSError:
            return ""

    def work():
        while True:
            current = phase()
            if current == "end":
                return
            if not current:
                time.sleep(0.05)
                continue
            with lock:
                emp_no = f"{prefix}{next(numbers)}"
            started = time.time()
            try:
                run = subprocess.run([client], input=f"{emp_no}\n{password}\n".encode(),
                                     capture_output=True, timeout=60, env=environment)
                status, output = run.returncode, (run.stdout + run.stderr).decode(errors="replace")
            except subprocess.TimeoutExpired:
                status, output = -1, "no end within 60 s"
            duration = time.time() - started
            lines = [line for line in output.splitlines() if line.strip()]
            record = {"phase": current, "emp_no": emp_no, "start": started,
                      "duration": round(duration, 3), "status": status,
                      "last": "" if status == 0 else (lines[-1] if lines else "")}
            with lock:
                out.write(json.dumps(record, ensure_ascii=False) + "\n")
                out.flush()
            time.sleep(max(0.0, started + RUN_INTERVAL - time.time()))

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def after_events(runs, events_file):
    print("after each event, within its phase:")
    current = ""
    for line in open(events_file, encoding="utf-8"):
        at, name = line.split(" ", 1)
        name, at = name.strip(), float(at)
        if name.startswith("phase "):
            current = name[len("phase "):]
            continue
        later = [run for run in runs if run["start"] >= at and run["phase"] == current]
        failed = [run for run in later if run["status"] != 0]
        first = min((run["start"] for run in later if run["status"] == 0), default=None)
        until = f"first success started {first - at:.1f} s later" if first else "no success"
        print(f"  {name}: {len(failed)} of the {len(later)} runs started later failed; {until}")


def table(out_file, admitted_file, events_file):
    runs = [json.loads(line) for line in open(out_file, encoding="utf-8") if line.strip()]
    admitted = set(open(admitted_file, encoding="utf-8").read().split())
    phases = list(dict.fromkeys(run["phase"] for run in runs))
    print(f"{'phase':<24} {'attempted':>9} {'succeeded':>9} {'failed':>6} "
          f"{'longest failed':>14} {'slowest':>8}")
    lost = []
    for name in phases:
        of = [run for run in runs if run["phase"] == name]
        good = [run for run in of if run["status"] == 0]
        bad = [run for run in of if run["status"] != 0]
        longest = f"{max(run['duration'] for run in bad):.2f} s" if bad else "-"
        slowest = f"{max(run['duration'] for run in good):.2f} s" if good else "-"
        print(f"{name:<24} {len(of):>9} {len(good):>9} {len(bad):>6} {longest:>14} {slowest:>8}")
        lost += [run["emp_no"] for run in good if run["emp_no"] not in admitted]
    failures = {}
    for run in runs:
        if run["status"] != 0:
            failures.setdefault((run["phase"], run["last"]), []).append(run["duration"])
    if failures:
        print("failed runs, by phase and last line:")
        for (name, last), durations in failures.items():
            print(f"  {name}: {len(durations)} x {last!r} (longest {max(durations):.2f} s)")
    after_events(runs, events_file)
    if lost:
        print(f"{len(lost)} succeeded run(s) without an admitted record: {' '.join(lost[:20])}")
        return 1
    print(f"every succeeded run has its admitted record ({sum(1 for r in runs if r['status'] == 0)})")
    return 0


def main():
    if sys.argv[1] == "--table":
        sys.exit(table(sys.argv[2], sys.argv[3], sys.argv[4]))
    client, bundle, password, first, workers, phase_file, out_file = sys.argv[1:8]
    drive(client, bundle, password, first, int(workers), phase_file, out_file)


if __name__ == "__main__":
    main()
