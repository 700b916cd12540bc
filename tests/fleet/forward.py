#!/usr/bin/env python3
"""Relays TCP connections made to 127.0.0.1 to services on 127.0.0.1, one
service per connection: the first connection goes to the first port given,
the second to the second, and so on; any further connection is closed at
once. The bytes are passed through untouched, so TLS stays end to end.

SIGUSR1 closes the connections open at that moment, so a client that keeps
its connection alive has to open a new one for its next request.

  forward.py SECONDS PORT [PORT...]

Prints the port it listens on as its first line, then one line per
connection ("connection N to PORT") and per close ("dropped N"). It ends
after SECONDS, or on SIGTERM.
"""
import selectors
import signal
import socket
import sys
import threading
import time


def pump(number, client, server, log):
    selector = selectors.DefaultSelector()
    selector.register(client, selectors.EVENT_READ, server)
    selector.register(server, selectors.EVENT_READ, client)
    try:
        while True:
            for key, _ in selector.select(timeout=1):
                data = key.fileobj.recv(65536)
                if not data:
                    return
                key.data.sendall(data)
    except OSError:
        return
    finally:
        selector.close()
        client.close()
        server.close()
        log(f"closed {number}")


def listen():
    """A socket listening on a free port of 127.0.0.1, printed as the first line."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)
    return listener


def accepted(listener, lifetime):
    """The connections the listener accepts until `lifetime` seconds have passed."""
    end = time.monotonic() + lifetime
    while time.monotonic() < end:
        try:
            client, _ = listener.accept()
        except (socket.timeout, InterruptedError):
            continue
        client.settimeout(None)
        yield client


def main():
    lifetime = float(sys.argv[1])
    targets = [int(port) for port in sys.argv[2:]]
    lock = threading.Lock()
    open_pairs = {}

    def log(line):
        with lock:
            print(line, flush=True)

    def drop(*_):
        with lock:
            pairs = list(open_pairs.items())
            open_pairs.clear()
        for number, sockets in pairs:
            for s in sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            log(f"dropped {number}")

    signal.signal(signal.SIGUSR1, drop)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with lock:
        listener = listen()
    count = 0
    for client in accepted(listener, lifetime):
        count += 1
        if count > len(targets):
            log(f"connection {count} refused")
            client.close()
            continue
        try:
            server = socket.create_connection(("127.0.0.1", targets[count - 1]), timeout=5)
        except OSError as error:
            log(f"connection {count} failed: {error}")
            client.close()
            continue
        server.settimeout(None)
        with lock:
            open_pairs[count] = (client, server)
        log(f"connection {count} to {targets[count - 1]}")
        threading.Thread(target=pump, args=(count, client, server, log), daemon=True).start()


if __name__ == "__main__":
    main()
