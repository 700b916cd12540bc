#!/usr/bin/env python3
"""Reads what tests/systemd/run needs from the service's systemd unit, as
systemd would read it, so that the test runs what the unit says and not a
copy of it:

  unit.py UNIT exec-start NAME=VALUE...   ExecStart's words, expanded as
                                          systemd does with each NAME=VALUE
  unit.py UNIT exec SETTING N NAME=VALUE... /PATH=PATH...
                                          the Nth (from 0) of the SETTING
                                          lines (ExecStartPre, ExecReload):
                                          its prefix ("+" or nothing) as the
                                          first word, then its words,
                                          expanded, each /PATH in them
                                          replaced by the PATH given for it
  unit.py UNIT count SETTING              how many SETTING lines there are
  unit.py UNIT admin-command PATH         the administration command of the
                                          unit's opening comment, from the
                                          program on, with /var/lib/NAME
                                          replaced by PATH
  unit.py UNIT setting NAME               the value of a [Service] setting
  unit.py UNIT settings NAME              the values of every NAME= line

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


def settings(lines, name):
    section, found = "", []
    for line in lines:
        if line.startswith("["):
            section = line.strip()
        elif section == "[Service]" and line.startswith(name + "="):
            found.append(line[len(name) + 1:].strip())
    return found


def setting(lines, name):
    found = settings(lines, name)
    if not found:
        sys.exit(f"unit.py: no {name}= in [Service]")
    return found[-1]


def command(line, values, paths):
    """A command line's prefix and words, as systemd runs them: "%%" and "$$"
    become "%" and "$", ${NAME} in a word and $NAME as a whole word become
    NAME's value; then each of paths' keys is replaced by its value."""
    prefix = re.match(r"[-+!@:]*", line).group(0)

    def value(name):
        if name not in values:
            sys.exit(f"unit.py: {line!r} uses ${name}, which was not given")
        return values[name]

    def expand(match):
        text = match.group(0)
        if text in ("%%", "$$"):
            return text[0]
        if text.startswith("%"):
            sys.exit(f"unit.py: {line!r} uses the specifier {text}, which this test does not know")
        return value(match.group(1))

    words = []
    for word in shlex.split(line[len(prefix):]):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            word = value(whole.group(1))
        else:
            word = re.sub(r"%.|\$\$|\$\{([A-Za-z_][A-Za-z0-9_]*)\}", expand, word)
        for old, new in paths.items():
            word = re.sub(re.escape(old) + r"(?![\w.-])", lambda _: new, word)
        words.append(word)
    return [prefix] + words


def substitutions(args):
    values, paths = {}, {}
    for arg in args:
        name, value = arg.split("=", 1)
        (paths if name.startswith("/") else values)[name] = value
    return values, paths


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
        words = command(setting(lines, "ExecStart"), *substitutions(rest))[1:]
    elif what == "exec":
        words = command(settings(lines, rest[0])[int(rest[1])], *substitutions(rest[2:]))
    elif what == "count":
        print(len(settings(lines, rest[0])))
        return
    elif what == "settings":
        print("".join(value + "\n" for value in settings(lines, rest[0])), end="")
        return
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
