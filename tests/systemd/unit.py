#!/usr/bin/env python3
"""Reads what tests/systemd/run needs from the service's systemd unit, as
systemd would read it, so that the test runs what the unit says and not a
copy of it:

  unit.py UNIT exec-start NAME=VALUE...   ExecStart's words, each ${NAME}
                                          replaced by its VALUE
  unit.py UNIT admin-command PATH         the administration command of the
                                          unit's opening comment, from the
                                          program on, with /var/lib/NAME
                                          replaced by PATH
  unit.py UNIT setting NAME               the value of a [Service] setting

Words are printed each followed by a NUL byte, values followed by a line feed.
"""
import re
import shlex
import sys


def logical_lines(text):
    """The unit's lines with backslash continuations joined, comments kept."""
    lines, pending = [], ""
    for line in text.splitlines():
        if not pending and line.lstrip().startswith(("#", ";")):
            lines.append(line)
            continue
        if line.endswith("\\"):
            pending += line[:-1] + " "
            continue
        lines.append(pending + line)
        pending = ""
    return lines


def setting(lines, name):
    section, found = "", None
    for line in lines:
        if line.startswith("["):
            section = line.strip()
        elif section == "[Service]" and line.startswith(name + "="):
            found = line[len(name) + 1:].strip()
    if found is None:
        sys.exit(f"unit.py: no {name}= in [Service]")
    return found


def exec_start(lines, values):
    def expand(word):
        def value(match):
            if match.group(1) not in values:
                sys.exit(f"unit.py: ExecStart uses ${{{match.group(1)}}}, which was not given")
            return values[match.group(1)]
        return re.sub(r"\$\{([A-Z_]+)\}", value, word)
    return [expand(word) for word in shlex.split(setting(lines, "ExecStart"))]


def admin_command(text, state_path):
    # The comment's command: "#   systemd-run ..." and its continuation lines.
    command, taking = "", False
    for line in text.splitlines():
        if not line.startswith("#"):
            break
        body = line[1:].strip()
        if body.startswith("systemd-run "):
            taking = True
        if taking:
            command += body.rstrip("\\") + " "
            if not body.endswith("\\"):
                break
    if not command:
        sys.exit("unit.py: no systemd-run command in the unit's opening comment")
    words = shlex.split(command)
    program = next((i for i, w in enumerate(words) if w.endswith("/gatepass-service")), None)
    if program is None:
        sys.exit("unit.py: the comment's command runs no gatepass-service")
    return [re.sub(r"^/var/lib/gatepass-service(?=/|$)", state_path, w) for w in words[program:]]


def main():
    unit, what, *rest = sys.argv[1:]
    text = open(unit, encoding="utf-8").read()
    lines = logical_lines(text)
    if what == "exec-start":
        words = exec_start(lines, dict(arg.split("=", 1) for arg in rest))
    elif what == "admin-command":
        words = admin_command(text, rest[0])
    elif what == "setting":
        print(setting(lines, rest[0]))
        return
    else:
        sys.exit(f"unit.py: unknown request {what}")
    sys.stdout.write("".join(word + "\0" for word in words))


if __name__ == "__main__":
    main()
