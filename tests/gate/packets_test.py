#!/usr/bin/env python3
"""The nftables gate with real packets:

  packets_test.py GATE_TEST_DRIVER SOURCE_DIR

In a user and network namespace of its own (as `unshare -Urnm` makes), a
gateway forwards between two networks of further namespaces: clients with
several addresses (198.51.100.0/24, 2001:db8:1::/64) and a TCP server in the
protected network (203.0.113.0/24, 2001:db8:2::/64). The gateway loads the
shipped rule set (dist/nftables/gatepass-gate.nft) unchanged, and the gate's
loop keeps its sets, run by the test driver (tests/gate/gate_driver.cpp,
fed on its standard input) with only the capabilities of the gate's unit.
Checks that a new connection from an admitted address is accepted and from
another refused, IPv4 and IPv6; that after the packet filter was loaded
anew from scratch, SIGHUP (the unit's reload) has the gate fill the sets
again; that after an admission's end new connections are refused within a
second while an established one goes on; that SIGTERM ends the gate with
status 0; and that with the gate killed, an element still lapses at its
admission's end.

Where no namespace can be made the test fails and says why: it never passes
without packets. Prints each check and "gate packets: N passed, N failed".
"""
import ctypes
import os
import signal
import socket
import subprocess
import sys
import threading
import time

PORT = 8080
SERVER_V4, SERVER_V6 = "203.0.113.10", "2001:db8:2::10"
INSIDE = "GATEPASS_GATE_PACKETS_INSIDE"


def run(*words):
    subprocess.run(words, check=True)


def make_networks():
    """The gateway is this namespace; clients and server are two more,
    reached through veth pairs. No interface detects duplicate addresses,
    so that IPv6 works at once: a tentative link-local address leaves the
    first neighbour solicitations unanswered."""
    run("mount", "-t", "tmpfs", "gatepass-gate-test", "/run")
    os.makedirs("/run/netns")
    no_dad = ["sysctl", "-q", "-w", "net.ipv6.conf.default.accept_dad=0"]
    run(*no_dad)
    run("ip", "link", "set", "lo", "up")
    for name, gateway_v4, gateway_v6, addresses in [
        ("clients", "198.51.100.1/24", "2001:db8:1::1/64",
         ["198.51.100.2/24", "198.51.100.3/24", "198.51.100.4/24",
          "2001:db8:1::2/64", "2001:db8:1::3/64"]),
        ("server", "203.0.113.1/24", "2001:db8:2::1/64", ["203.0.113.10/24", "2001:db8:2::10/64"]),
    ]:
        run("ip", "netns", "add", name)
        run("ip", "netns", "exec", name, *no_dad)
        run("ip", "link", "add", name, "type", "veth", "peer", "name", "eth0", "netns", name)
        run("ip", "addr", "add", gateway_v4, "dev", name)
        run("ip", "addr", "add", gateway_v6, "dev", name)
        run("ip", "link", "set", name, "up")
        inside = ["ip", "-n", name]
        run(*inside, "link", "set", "lo", "up")
        run(*inside, "link", "set", "eth0", "up")
        for address in addresses:
            run(*inside, "addr", "add", address, "dev", "eth0")
        run(*inside, "route", "add", "default", "via", gateway_v4.split("/")[0])
        run(*inside, "-6", "route", "add", "default", "via", gateway_v6.split("/")[0])
    run("sysctl", "-q", "-w", "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1")


libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def socket_in(namespace, family):
    """A TCP socket of another namespace: made there, used from here."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    other = os.open(f"/run/netns/{namespace}", os.O_RDONLY)
    try:
        if libc.setns(other, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        try:
            return socket.socket(family, socket.SOCK_STREAM)
        finally:
            if libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(other)


def serve():
    """The protected network's server, IPv4 and IPv6 on one socket: it
    greets each connection, then echoes its lines."""
    listener = socket_in("server", socket.AF_INET6)
    listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    listener.bind(("::", PORT))
    listener.listen(64)

    def echo(connection):
        with connection:
            connection.sendall(b"hello\n")
            while data := connection.recv(4096):
                connection.sendall(data)

    def accept():
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=echo, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def connect(source):
    """("accepted", socket), ("refused", None) or (what else happened, None)
    for a new connection from a client address to the server."""
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    client = socket_in("clients", family)
    client.settimeout(2)
    try:
        client.bind((source, 0))
        client.connect((SERVER_V6 if ":" in source else SERVER_V4, PORT))
        greeting = client.recv(16)
        if greeting != b"hello\n":
            raise OSError(f"greeted with {greeting!r}")
        return "accepted", client
    except ConnectionRefusedError:
        client.close()
        return "refused", None
    except OSError as error:
        client.close()
        return f"failed: {error}", None


def outcome(source):
    result, client = connect(source)
    if client:
        client.close()
    return result


def await_outcome(source, wanted, seconds):
    """How long it took until a new connection from source had the wanted
    outcome, or None when it did not within `seconds`."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if outcome(source) == wanted:
            return time.monotonic() - start
        time.sleep(0.02)
    return None


class Gate:
    """A gate's program (the test driver, or `gatepass-service gate`) as the
    gate's unit runs it: only the capabilities of its
    CapabilityBoundingSet= line. Its lines, standard output and error, are
    kept as they come."""

    def __init__(self, command, capabilities, env=None):
        names = ",".join("+" + name.lower().removeprefix("cap_") for name in capabilities)
        self.lines = []
        self.process = subprocess.Popen(
            ["setpriv", f"--bounding-set=-all,{names}", f"--inh-caps=-all,{names}",
             f"--ambient-caps=-all,{names}", "--no-new-privs", *command],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def tell(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def await_line(self, line, seconds=5):
        start = time.monotonic()
        while line not in self.lines and self.process.poll() is None and time.monotonic() - start < seconds:
            time.sleep(0.01)
        return line in self.lines

    def capabilities(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            return {key: value.strip() for key, value in
                    (line.split(":", 1) for line in status) if key in ("CapEff", "CapBnd")}


def unit_capabilities(source_dir):
    """The capabilities the gate's unit leaves it."""
    unit = subprocess.run(
        [sys.executable, os.path.join(source_dir, "tests/systemd/unit.py"),
         os.path.join(source_dir, "dist/systemd/gatepass-gate.service.in"),
         "setting", "CapabilityBoundingSet"], capture_output=True, text=True, check=True)
    return unit.stdout.split()


def gateway(name):
    """Sets the network up as the gateway, or ends the test when this is not
    a network namespace of its own."""
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    if [line.split(":")[1].strip() for line in links.splitlines()] != ["lo"]:
        sys.exit(f"{name}: this is not a network namespace of its own; not changing it")
    make_networks()


def in_namespace(name, inside_main):
    """Runs this script again inside a user and network namespace of its
    own, and ends with its status; inside it, runs inside_main. Where no
    namespace can be made, fails and says why."""
    if os.environ.get(INSIDE) != "1":
        probe = subprocess.run(["unshare", "-Urnm", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            sys.exit(f"{name}: FAILED: cannot make a user and network namespace: "
                     + (probe.stderr.strip() or f"unshare ended with status {probe.returncode}"))
        status = subprocess.run(["unshare", "-Urnm", sys.executable, *sys.argv],
                                env=dict(os.environ, **{INSIDE: "1"})).returncode
        sys.exit(status)
    inside_main()
    print(f"{name}: {passed} passed, {failed} failed", flush=True)
    sys.exit(1 if failed else 0)


passed = failed = 0


def check(name, problem):
    """problem: None when the check passed, else what went wrong."""
    global passed, failed
    if problem is None:
        passed += 1
        print(f"ok   {name}", flush=True)
    else:
        failed += 1
        print(f"FAIL {name}\n       {problem}", flush=True)


def outcomes(wanted):
    """None when every address's new connection has its wanted outcome."""
    found = {source: outcome(source) for source in wanted}
    return None if found == wanted else f"wanted {wanted}, found {found}"


def inside(driver, source_dir):
    gateway("gate packets")
    rules = os.path.join(source_dir, "dist/nftables/gatepass-gate.nft")
    run("nft", "-f", rules)
    serve()
    capabilities = unit_capabilities(source_dir)

    gate = Gate([driver], capabilities)
    started = "gate: the sets hold every live admission, read in full: 0"
    if not gate.await_line(started):
        sys.exit(f"gate packets: the gate did not start: {gate.lines}")
    found = gate.capabilities()
    check(f"the gate runs with {' '.join(capabilities)} and nothing more",
          None if found == {"CapEff": "0000000000001000", "CapBnd": "0000000000001000"}
          else f"its capabilities are {found}")

    everyone = ["198.51.100.2", "198.51.100.3", "2001:db8:1::2", "2001:db8:1::3"]
    check("before any admission, a new connection from any address is refused",
          outcomes({source: "refused" for source in everyone}))

    gate.tell("admit 198.51.100.2 3600 E1001")
    gate.tell("admit 2001:db8:1::2 3600 E1002")
    took = [await_outcome(source, "accepted", 1) for source in ("198.51.100.2", "2001:db8:1::2")]
    print(f"gate packets: admitted within {max(t or 9 for t in took):.3f} s", flush=True)
    check("a new connection from an admitted address is accepted, IPv4 and IPv6",
          outcomes({"198.51.100.2": "accepted", "2001:db8:1::2": "accepted"}))
    check("a new connection from another address is refused, IPv4 and IPv6",
          outcomes({"198.51.100.3": "refused", "2001:db8:1::3": "refused"}))

    run("nft", "flush", "ruleset")
    run("nft", "-f", rules)
    emptied = outcome("198.51.100.2")
    gate.process.send_signal(signal.SIGHUP)
    refilled = await_outcome("198.51.100.2", "accepted", 1)
    check("after the packet filter is loaded anew, SIGHUP has the gate fill the sets again",
          None if emptied == "refused" and refilled is not None
          else f"after the new load: {emptied}; after SIGHUP: {refilled}")

    established = {source: connect(source) for source in ("198.51.100.2", "2001:db8:1::2")}
    gate.tell("end 198.51.100.2")
    gate.tell("end 2001:db8:1::2")
    took = {source: await_outcome(source, "refused", 1) for source in established}
    print("gate packets: refused after the end within "
          + ", ".join(f"{t:.3f} s" if t is not None else "never" for t in took.values()), flush=True)
    check("after an admission ends, new connections from its address fail within a second",
          None if None not in took.values() else f"still not refused: {took}")
    problems = []
    for source, (result, client) in established.items():
        try:
            client.sendall(b"still here\n")
            answer = client.recv(64)
            if answer != b"still here\n":
                problems.append(f"{source} answered {answer!r}")
        except (OSError, AttributeError) as error:
            problems.append(f"{source} ({result}): {error}")
    check("a connection established before the end goes on", "; ".join(problems) or None)

    gate.process.send_signal(signal.SIGTERM)
    try:
        status = gate.process.wait(timeout=5)
        check("SIGTERM ends the gate with status 0", None if status == 0 else f"status {status}")
    except subprocess.TimeoutExpired:
        gate.process.kill()
        check("SIGTERM ends the gate with status 0", "it still runs 5 s after SIGTERM")

    gate = Gate([driver], capabilities)
    if not gate.await_line(started):
        sys.exit(f"gate packets: the gate did not start again: {gate.lines}")
    lifetime = 3
    admitted_at = time.monotonic()
    gate.tell(f"admit 198.51.100.4 {lifetime} E1003")
    accepted = await_outcome("198.51.100.4", "accepted", 1) is not None
    gate.process.kill()
    gate.process.wait()
    still = outcome("198.51.100.4")
    lapse = await_outcome("198.51.100.4", "refused", lifetime + 2)
    lapsed_at = None if lapse is None else time.monotonic() - admitted_at
    print(f"gate packets: with the gate killed, refused {lapsed_at or 0:.3f} s after "
          f"an admission of {lifetime} s", flush=True)
    check("with the gate killed, an admission's element lapses at its end",
          None if accepted and still == "accepted" and lapsed_at is not None
          and lifetime - 0.2 <= lapsed_at <= lifetime + 1.5
          else f"accepted: {accepted}; after the kill: {still}; refused after: {lapsed_at}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    in_namespace("gate packets",
                 lambda: inside(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))


if __name__ == "__main__":
    main()
