#!/usr/bin/env python3
"""Relays TCP connections made to 127.0.0.1 to one port of 127.0.0.1, each
from the next of 1,000 source addresses (127.0.1.1 to 127.0.4.250) in turn,
so that the real client's runs through the balancer come from many
addresses, as an organisation's employees do. The bytes are passed through
untouched, so TLS stays end to end.

  from_many.py SECONDS PORT

Prints the port it listens on as its first line. It ends after SECONDS, or
on SIGTERM.
"""
import itertools
import signal
import socket
import sys
import threading

sys.dont_write_bytecode = True  # no __pycache__ in the tree for forward.py
from forward import accepted, listen, pump  # noqa: E402


def sources():
    for third in range(1, 5):
        for fourth in range(1, 251):
            yield f"127.0.{third}.{fourth}"


def main():
    lifetime, target = float(sys.argv[1]), int(sys.argv[2])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    addresses = itertools.cycle(list(sources()))
    for count, client in enumerate(accepted(listen(), lifetime), 1):
        try:
            server = socket.create_connection(("127.0.0.1", target), timeout=5,
                                              source_address=(next(addresses), 0))
        except OSError:
            client.close()
            continue
        server.settimeout(None)
        threading.Thread(target=pump, args=(count, client, server, lambda _: None),
                         daemon=True).start()


if __name__ == "__main__":
    main()
