#!/usr/bin/env python3
"""The gate as it is shipped, following the real service's admissions, with
real packets:

  admissions_test.py BUILD_DIR SOURCE_DIR

In a user and network namespace of its own, the networks of
packets_test.py: clients with several addresses, a gateway that loads the
shipped rule set (dist/nftables/gatepass-gate.nft) unchanged, and a TCP
server in the protected network. On the gateway run `gatepass-service
serve` on a SQLite store, with an account added by `add-account`, and
`gatepass-service gate` with the ExecStart options and the capabilities of
its unit (dist/systemd/gatepass-gate.service.in), its readiness read from
$NOTIFY_SOCKET. The real client (the test build) logs in through a relay
that connects to the service from the client address the check names, so
that each login admits that address.

Checks: before any login every address is refused; the gate says it is
ready only once its sets hold the store's admissions; a login admits its
address, and only it, within a second; after `gatepass-service revoke` new
connections from it fail within a second while an established one goes
on; and with the gate killed, an admission of a few seconds still lapses
at its end. Where no namespace can be made it fails and says why: it never
passes without packets. Prints each check and "gate admissions: N passed,
N failed".
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import packets_test as packets  # noqa: E402
from packets_test import check, connect, outcome, outcomes, await_outcome  # noqa: E402

NAME = "gate admissions"
SERVICE_ADDRESS = "198.51.100.1"  # the gateway's, on the clients' network
PASSWORD = "gate-secret"


def fail(text):
    sys.exit(f"{NAME}: {text}")


def run(*words, stdin=""):
    done = subprocess.run(words, input=stdin, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        fail(f"{' '.join(words[:2])} ended with {done.returncode}: {done.stderr.strip()}")
    return done


class Relay:
    """Takes connections on 127.0.0.1, where the client's bundle points, and
    makes each one to the service from the clients' namespace, from
    `source`: the service sees that address as the login's."""

    def __init__(self, port):
        self.source = None
        self.target = (SERVICE_ADDRESS, port)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            server = packets.socket_in("clients", socket.AF_INET)
            try:
                server.bind((self.source, 0))
                server.connect(self.target)
            except OSError:
                client.close()
                server.close()
                continue
            for one, other in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(one, other), daemon=True).start()

    @staticmethod
    def _pump(source, target):
        try:
            while data := source.recv(65536):
                target.sendall(data)
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Service:
    """gatepass-service serve on the gateway, its log in a file."""

    def __init__(self, program, work, *options):
        self.log_path = os.path.join(work, "service.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [program, "serve", "--database", os.path.join(work, "gatepass.db"),
             "--listen", f"{SERVICE_ADDRESS}:0",
             "--cert", os.path.join(work, "server.pem"), "--key", os.path.join(work, "server.key"),
             "--client-ca", os.path.join(work, "ca.pem"), *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log)
        self.port = None
        deadline = time.monotonic() + 15
        while self.port is None and time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail("the service ended: " + self.log_text())
            for line in self.log_text().splitlines():
                if line.startswith("gatepass-service: listening on https://"):
                    self.port = int(line.split()[3].split(":")[2].split("/")[0])
            time.sleep(0.05)
        if self.port is None:
            fail("the service did not say where it listens: " + self.log_text())

    def log_text(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=15)
        self.log.close()


class Readiness:
    """The $NOTIFY_SOCKET a unit of Type=notify gives its program."""

    def __init__(self, work):
        self.path = os.path.join(work, "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)

    def await_state(self, state, seconds=10):
        self.socket.settimeout(seconds)
        try:
            while True:
                if state in self.socket.recv(4096).decode().split("\n"):
                    return True
        except socket.timeout:
            return False


def start_gate(build, source_dir, work, readiness):
    """The gate as its unit starts it: ExecStart's options, with the program
    built here and the state directory the test's."""
    words = run(sys.executable, os.path.join(source_dir, "tests/systemd/unit.py"),
                os.path.join(source_dir, "dist/systemd/gatepass-gate.service.in"),
                "exec-start", f"STATE_DIRECTORY={work}").stdout.split("\0")[:-1]
    command = [os.path.join(build, "gatepass-service"), *words[1:]]
    gate = packets.Gate(command, packets.unit_capabilities(source_dir),
                        env=dict(os.environ, NOTIFY_SOCKET=readiness.path))
    if not readiness.await_state("READY=1"):
        gate.process.kill()
        fail(f"the gate did not say it is ready: {gate.lines}")
    return gate


def log_in(build, work, relay, source):
    """One run of the real client from `source`: its status and output."""
    relay.source = source
    done = subprocess.run([os.path.join(build, "gatepass-test-driver")],
                          input=f"E1001\n{PASSWORD}\n", capture_output=True, text=True,
                          env=dict(os.environ, GATEPASS_TEST_BUNDLE=os.path.join(work, "bundle.txt")),
                          timeout=30)
    return done.returncode, done.stdout + done.stderr


def admitted_within(build, work, relay, source, seconds=1):
    """Logs in from source; how long after the login's answer a new
    connection from it was accepted, or what went wrong."""
    status, output = log_in(build, work, relay, source)
    if status != 0 or f"准入成功，本机地址 {source} " not in output:
        return f"the login ended with {status}: {output}"
    took = await_outcome(source, "accepted", seconds)
    return took if took is not None else f"not accepted within {seconds} s"


def inside(build, source_dir):
    packets.gateway(NAME)
    run("nft", "-f", os.path.join(source_dir, "dist/nftables/gatepass-gate.nft"))
    packets.serve()
    work = tempfile.mkdtemp(prefix="gatepass-gate-")
    os.chmod(work, 0o700)
    run("bash", "-c", '. "$1/scripts/lib/dev-pki.sh" && dev_pki "$2"', "-", source_dir, work)
    program = os.path.join(build, "gatepass-service")
    database = os.path.join(work, "gatepass.db")
    run(program, "add-account", "--database", database, "--emp-no", "E1001", stdin=PASSWORD + "\n")
    service = Service(program, work)
    relay = Relay(service.port)
    bundle = run(os.path.join(build, "gatepass-bundle"), "--endpoint",
                 f"https://127.0.0.1:{relay.port}/api/vpn/access",
                 "--cert", os.path.join(work, "client.pem"), "--key", os.path.join(work, "client.key"),
                 "--version", "v-test", "--server-ca", os.path.join(work, "ca.pem")).stdout
    with open(os.path.join(work, "bundle.txt"), "w") as out:
        out.write(bundle)
    readiness = Readiness(work)
    gate = start_gate(build, source_dir, work, readiness)

    everyone = ["198.51.100.2", "198.51.100.3", "198.51.100.4"]
    check("before any login, a new connection from any address is refused",
          outcomes({source: "refused" for source in everyone}))
    took = admitted_within(build, work, relay, "198.51.100.2")
    if isinstance(took, float):
        print(f"{NAME}: admitted {took:.3f} s after the login's answer", flush=True)
    check("a login admits its address within a second", None if isinstance(took, float) else took)
    check("a new connection from another address is still refused",
          outcomes({"198.51.100.2": "accepted", "198.51.100.3": "refused"}))

    # Started again on emptied sets, it is ready only once they are filled.
    gate.process.send_signal(signal.SIGTERM)
    status = gate.process.wait(timeout=10)
    run("nft", "flush", "set", "inet", "gatepass", "admitted_v4")
    emptied = outcome("198.51.100.2")
    gate = start_gate(build, source_dir, work, readiness)
    ready = outcome("198.51.100.2")
    check("SIGTERM ends the gate with status 0, and started again it says it is ready "
          "only once its sets hold the admissions",
          None if (status, emptied, ready) == (0, "refused", "accepted")
          else f"status {status}; emptied: {emptied}; when ready: {ready}")

    established = connect("198.51.100.2")
    run(program, "revoke", "--database", database, "--address", "198.51.100.2")
    took = await_outcome("198.51.100.2", "refused", 1)
    print(f"{NAME}: refused "
          + (f"{took:.3f} s after the revoke" if took is not None else "never"), flush=True)
    check("after gatepass-service revoke, new connections from the address fail within a second",
          None if took is not None else "still accepted a second after the revoke")
    result, client = established
    try:
        client.sendall(b"still here\n")
        answer = client.recv(64)
        problem = None if answer == b"still here\n" else f"answered {answer!r}"
    except (OSError, AttributeError) as error:
        problem = f"{result}: {error}"
    check("a connection established before the revoke goes on", problem)

    # Admissions of a few seconds, and no gate to delete them.
    service.stop()
    lifetime = 4
    service = Service(program, work, "--admission-lifetime", str(lifetime))
    relay.target = (SERVICE_ADDRESS, service.port)
    login_at = time.monotonic()
    took = admitted_within(build, work, relay, "198.51.100.4")
    gate.process.kill()
    gate.process.wait()
    still = outcome("198.51.100.4")
    lapse = await_outcome("198.51.100.4", "refused", lifetime + 2)
    lapsed_at = None if lapse is None else time.monotonic() - login_at
    print(f"{NAME}: with the gate killed, refused {lapsed_at or 0:.3f} s after "
          f"the login, for an admission of {lifetime} s", flush=True)
    check("with the gate killed, an admission's element still lapses at its end",
          None if isinstance(took, float) and still == "accepted" and lapsed_at is not None
          and lifetime - 0.5 <= lapsed_at <= lifetime + 1.5
          else f"admitted: {took}; after the kill: {still}; refused after: {lapsed_at}")
    service.stop()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    packets.in_namespace(NAME, lambda: inside(os.path.abspath(sys.argv[1]),
                                              os.path.abspath(sys.argv[2])))


if __name__ == "__main__":
    main()
