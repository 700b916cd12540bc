#!/usr/bin/env python3
"""The fairness rules tried through the balancer by clients on addresses of
127.0.0.0/8 of their own, for tests/fleet/run. Each check is one command
that exits 0 when it holds and 1 with the reason when it does not:

  fairness.py DIR PORT hello-ip SOURCE HOSTNAME
      a hello from SOURCE is answered with SOURCE as its "ip" (the record
      it leaves names HOSTNAME, for the caller to find in the database);
  fairness.py DIR PORT logins-apart GUESSER SOURCE EMP-NO PASSWORD
      25 wrong logins from GUESSER, for numbers that do not exist, are held
      back (429) past the address's share of failures, while EMP-NO's
      correct login from SOURCE is then admitted at once;
  fairness.py DIR PORT hello-burst FLOOD SOURCE BURST
      hellos from FLOOD on one kept-alive connection are answered 429 past
      BURST, while a hello from SOURCE is answered 200;
  fairness.py DIR PORT concurrent COUNT
      COUNT connections open at once, four from each of COUNT / 4 addresses,
      each answers a hello;
  fairness.py DIR PORT held SOURCE READY GO
      a hello from SOURCE sent up to half its body, then the file READY
      made; once the file GO exists (within 20 s), the rest of the body:
      the hello is answered 200, as a stopping instance answers the
      requests under way on it;
  fairness.py DIR PORT forged SOURCE CLAIMED
      a connection from SOURCE that opens with a PROXY header naming
      CLAIMED, as a client might forge one, gets no answer: its TLS
      handshake fails.

DIR holds the test PKI (ca.pem, client.pem, client.key); PORT is where the
client connects (the balancer, or an instance for `forged`).
"""
import http.client
import json
import socket
import ssl
import sys
import time


class Client:
    def __init__(self, directory, port):
        self.port = port
        self.context = ssl.create_default_context(cafile=f"{directory}/ca.pem")
        self.context.load_cert_chain(f"{directory}/client.pem", f"{directory}/client.key")
        self.context.check_hostname = False

    def connect(self, source):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 timeout=10, source_address=(source, 0))
        connection.connect()
        return connection


def post(connection, body):
    """The status and the decoded answer of one POST to the access API."""
    connection.request("POST", "/api/vpn/access", json.dumps(body),
                       {"Content-Type": "application/json"})
    answer = connection.getresponse()
    text = answer.read()
    try:
        return answer.status, json.loads(text)
    except ValueError:
        return answer.status, {}


def hello(connection, hostname="fairness"):
    return post(connection, {"action": "hello", "device": {"hostname": hostname}})


def login(client, source, emp_no, password):
    """A hello and a login on one connection; the login's status and seconds."""
    connection = client.connect(source)
    status, reply = hello(connection)
    if status != 200:
        return status, 0.0
    started = time.monotonic()
    status, _ = post(connection, {"action": "login", "challenge": reply.get("challenge", ""),
                                  "emp_no": emp_no, "password": password})
    connection.close()
    return status, time.monotonic() - started


def fail(reason):
    print(reason)
    sys.exit(1)


def hello_ip(client, source, hostname):
    status, reply = hello(client.connect(source), hostname)
    if status != 200 or reply.get("ip") != source:
        fail(f"the hello from {source} was answered {status} with ip {reply.get('ip')!r}")
    print(f"answered ip {reply['ip']!r}")


def logins_apart(client, guesser, source, emp_no, password):
    statuses = [login(client, guesser, f"X{n:05d}", "guess")[0] for n in range(25)]
    if statuses.count(429) == 0:
        fail(f"25 wrong logins from {guesser} were never refused 429: {statuses}")
    admitted, took = login(client, source, emp_no, password)
    print(f"wrong logins from {guesser}: {statuses}; "
          f"{emp_no} from {source}: {admitted} in {took:.2f} s")
    if admitted != 200:
        fail(f"the login from {source} waited for {guesser}'s failures")


def hello_burst(client, flood, source, burst):
    connection = client.connect(flood)
    statuses = [hello(connection)[0] for _ in range(burst + 20)]
    other, _ = hello(client.connect(source))
    print(f"{statuses.count(200)} hellos from {flood} answered 200, {statuses.count(429)} 429; "
          f"{source}'s {other}")
    if statuses.count(429) < 10 or statuses.count(200) > burst + 10 or other != 200:
        fail("the flood was not held to its burst, or another address was held with it")


def concurrent(client, count):
    sources = [f"127.0.5.{1 + n // 4}" for n in range(count)]
    connections = [client.connect(source) for source in sources]
    statuses = [hello(connection)[0] for connection in connections]
    for connection in connections:
        connection.close()
    print(f"{statuses.count(200)} of {count} connections open at once answered 200")
    if statuses.count(200) != count:
        fail(f"statuses: {statuses}")


def held(client, source, ready, go):
    body = json.dumps({"action": "hello", "device": {"hostname": "fleet-held"}}).encode()
    head = (f"POST /api/vpn/access HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    connection = client.connect(source)
    connection.sock.sendall(head + body[:len(body) // 2])
    open(ready, "w").close()
    for _ in range(200):
        try:
            open(go).close()
            break
        except FileNotFoundError:
            time.sleep(0.1)
    else:
        fail("never told to go on")
    try:
        connection.sock.sendall(body[len(body) // 2:])
        answer = http.client.HTTPResponse(connection.sock)
        answer.begin()
        answer.read()
    except (OSError, http.client.HTTPException) as error:
        fail(f"the hello under way was cut: {error!r}")
    print(f"the hello under way was answered {answer.status}")
    if answer.status != 200:
        fail("not 200")


def forged(client, source, claimed):
    raw = socket.create_connection(("127.0.0.1", client.port), timeout=10,
                                   source_address=(source, 0))
    raw.sendall(f"PROXY TCP4 {claimed} 127.0.0.1 40000 443\r\n".encode())
    try:
        connection = client.context.wrap_socket(raw, server_hostname="127.0.0.1")
        connection.sendall(b"POST /api/vpn/access HTTP/1.1\r\nHost: x\r\n\r\n")
        fail(f"the handshake after a forged header succeeded: {connection.recv(100)!r}")
    except (ssl.SSLError, ConnectionError) as error:
        print(f"no answer: {error}")


def main():
    directory, port, command, *args = sys.argv[1:]
    client = Client(directory, int(port))
    if command == "hello-ip":
        hello_ip(client, *args)
    elif command == "logins-apart":
        logins_apart(client, *args)
    elif command == "hello-burst":
        hello_burst(client, args[0], args[1], int(args[2]))
    elif command == "concurrent":
        concurrent(client, int(args[0]))
    elif command == "held":
        held(client, *args)
    elif command == "forged":
        forged(client, *args)
    else:
        fail(f"no check named {command}")


if __name__ == "__main__":
    main()
