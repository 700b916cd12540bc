"""The table of bench/service: every phase's figures, its ratio to what it is
measured against and the target beside it.

    python3 bench/service_table.py RESULTS

RESULTS holds one phase a line, "PHASE<tab>SERVER<tab>JSON", the JSON as
service_load prints it (hello and login counts, rates, p50 and p99, peak RSS;
or, for the hashing threads alone, hashes). Phases:
  a       keep-alive hellos          servers nginx, sqlite, postgresql
  b       a new connection per hello servers nginx, sqlite
  c       client runs                servers nginx, sqlite (Argon2id),
                                     sqlite-pbkdf2 (PBKDF2)
  hashes  the hashing threads alone  server: the store of a c and before or
                                     after it ("sqlite before"; the ratio of
                                     that c is to the mean of both)
  store   the store alone, records committed in batches of as many as a
          has clients (store_alone's JSON): sqlite, postgresql; what bounds
          a's hellos on that store, shown as a's bound
  d       keep-alive hellos, 100,000 records stored: sqlite, postgresql
  a-again a again on the empty store, just after d (the ratio of d is to
          the mean of a and a-again)
  b-again nginx's b again, just after the service's (the ratio of b is to
          the mean of nginx's two)
  none and the attacks               server sqlite
Only figures are printed; "met" reads each one against its target.
"""

import json
import sys

ATTACKS = ["none", "idle", "slow-headers", "header-flood", "huge-body", "hello-flood",
           "password-guessing"]
LABELS = {
    "a": "a keep-alive hellos",
    "b": "b new conn. per hello",
    "c": "c client runs",
    ("c", "sqlite"): "c client runs, Argon2id",
    ("c", "sqlite-pbkdf2"): "c client runs, PBKDF2",
    "d": "d 100k records stored",
    "a-again": "  a again, after d",
    "b-again": "  b again, after",
    "none": "no attack",
    "store": "  a's bound: store alone",
}


def read(path):
    rows = {}
    for line in open(path):
        phase, server, text = line.rstrip("\n").split("\t", 2)
        rows[(phase, server)] = json.loads(text)
    return rows


def ok_share(login):
    total = login["ok"] + login["failed"]
    return login["ok"] / total if total else None


def judge(rows, phase, server, d):
    """The ratio, what it is taken against, the target and whether it is met."""
    def against(value, reference, name):
        return (value / reference, name) if reference else (None, name)

    if server == "nginx" or phase in ("hashes", "a-again", "b-again"):
        return "", "", ""
    if phase == "store":
        ratio, name = against(d["records_per_s"], rows[("a", "nginx")]["hello"]["rate"], "nginx")
        return show(ratio, name), "", ""
    hello = d["hello"]["rate"]  # a, b and d have no login clients
    if phase == "a":
        ratio, name = against(hello, rows[("a", "nginx")]["hello"]["rate"], "nginx")
        return show(ratio, name), ">= 0.5x (goal 0.8x)", met(ratio, 0.5, goal=0.8)
    if phase == "b":
        ratio, name = against(hello, mean_rate(rows, [("b", "nginx"), ("b-again", "nginx")]), "nginx")
        return show(ratio, name), ">= 0.9x", met(ratio, 0.9)
    if phase == "c":
        hashes = mean_rate(rows, [("hashes", f"{server} before"), ("hashes", f"{server} after")],
                           "hashes")
        ratio, name = against(d["login"]["rate"], hashes, "hashing")
        return show(ratio, name), ">= 0.9x", met(ratio, 0.9)
    if phase == "d":
        ratio, name = against(hello, mean_rate(rows, [("a", server), ("a-again", server)]), "empty")
        return show(ratio, name), ">= 0.9x", met(ratio, 0.9)
    share = ok_share(d["login"])
    fine = share == 1.0 and d["login"]["p99_ms"] < 1000
    shown = f"{100 * share:.1f}% ok" if share is not None else "no logins"
    return shown, "100% ok, p99 < 1 s", "yes" if fine else "no"


def mean_rate(rows, runs, kind="hello"):
    """The mean rate of `kind` over those of the (phase, server) runs that ran."""
    rates = [rows[run][kind]["rate"] for run in runs if run in rows]
    return sum(rates) / len(rates) if rates else 0


def show(ratio, name):
    return f"{ratio:.2f}x {name}" if ratio is not None else f"- {name}"


def met(ratio, target, goal=None):
    if ratio is None or ratio < target:
        return "no"
    return "goal" if goal is not None and ratio >= goal else "yes"


def main():
    rows = read(sys.argv[1])
    head = (f"{'phase':<26}{'server':<15}{'hello/s':>9}{'p50 ms':>8}{'p99 ms':>8}"
            f"{'login/s':>9}{'p50 ms':>8}{'p99 ms':>8}{'RSS MB':>8}  {'ratio':<15}{'target':<20}met")
    print(head)
    print("-" * len(head))
    order = ["a", "store", "b", "b-again", "c", "d", "a-again"] + ATTACKS
    for phase in order:
        for (p, server), d in rows.items():
            if p != phase:
                continue
            print_row(rows, p, server, d)
            # Each c with its hashing threads alone beneath it.
            for when in ("before", "after") if phase == "c" else ():
                if ("hashes", f"{server} {when}") in rows:
                    print_row(rows, "hashes", f"{server} {when}", rows[("hashes", f"{server} {when}")])
    summary(rows)


def print_row(rows, phase, server, d):
    label = LABELS.get((phase, server), LABELS.get(phase, f"attack {phase}"))
    ratio, target, verdict = judge(rows, phase, server, d)
    if phase == "hashes":
        server, when = server.split(" ")
        label = f"  {d['threads']} threads alone, {when}"
    if phase == "hashes":
        figures = f"{'':>9}{'':>8}{'':>8}{d['hashes']['rate']:>9.1f}{'':>8}{'':>8}{'':>8}"
    elif phase == "store":
        figures = f"{d['records_per_s']:>9.1f}{'':>8}{'':>8}{'':>9}{'':>8}{'':>8}{'':>8}"
    else:
        # In client runs every hello comes before a login.
        h, l = d["login_hello" if phase == "c" else "hello"], d["login"]
        logins = (f"{l['rate']:>9.1f}{l['p50_ms']:>8.1f}{l['p99_ms']:>8.1f}"
                  if l["ok"] + l["failed"] else f"{'':>9}{'':>8}{'':>8}")
        rss = f"{d['peak_rss_kib'] / 1024:>8.1f}" if d.get("peak_rss_kib") else f"{'':>8}"
        figures = f"{h['rate']:>9.1f}{h['p50_ms']:>8.1f}{h['p99_ms']:>8.1f}{logins}{rss}"
    print(f"{label:<26}{server:<15}{figures}  {ratio:<15}{target:<20}{verdict}")


def summary(rows):
    print()
    print("a, b, d: 4 clients posting hellos; c: 4 clients each running a new connection,")
    print("a hello and a login, again and again; nginx answers every POST (the login too)")
    print("with a fixed JSON text. Hashing threads alone: hashes/s of the password hash,")
    print("as many threads as the service hashes on, in the login/s column. The attacks:")
    print("4 hello and 2 login clients on kept-alive connections while the attacker runs.")
    print("a's bound: records/s the store alone commits from one thread in batches of 4,")
    print("with no TLS, HTTP or thread between; a hello is answered only once its record")
    print("is stored, so a's 4 clients cannot go faster on that store.")
    peak = max((d.get("peak_rss_kib", 0) for d in rows.values()), default=0) / 1024
    print(f"RSS: the service's peak resident memory during the phase; the largest, {peak:.1f} MB,")
    print(f"against the target of < 200 MB: {'yes' if peak < 200 else 'no'}.")
    argon2, pbkdf2 = rows.get(("c", "sqlite")), rows.get(("c", "sqlite-pbkdf2"))
    if argon2 and pbkdf2:
        ratio = argon2["login"]["rate"] / pbkdf2["login"]["rate"] if pbkdf2["login"]["rate"] else 0
        rss = argon2["peak_rss_kib"] / 1024
        print(f"c on the same {argon2_threads(rows)} hashing threads: Argon2id gives "
              f"{ratio:.2f}x PBKDF2's logins/s (target >= 3x: {'yes' if ratio >= 3 else 'no'});")
        print(f"the service's peak RSS while it did, {rss:.1f} MB (target < 150 MB: "
              f"{'yes' if rss < 150 else 'no'}).")


def argon2_threads(rows):
    run = rows.get(("hashes", "sqlite before")) or rows.get(("hashes", "sqlite after"))
    return run["threads"] if run else "?"


main()
