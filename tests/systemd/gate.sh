# shellcheck shell=bash
# The gate's unit, sourced by tests/systemd/run while the service runs and
# the client's login has admitted 127.0.0.1: the installed
# gatepass-gate.service's ExecStart word for word (the installed program in
# place of the unit's prefix), as the unit's User= (the service's dynamic
# user, whose state directory it reads) with only the capabilities of its
# AmbientCapabilities= and CapabilityBoundingSet=, no new privileges, its
# UMask= and LimitCORE=, $STATE_DIRECTORY and $NOTIFY_SOCKET; in a network
# namespace of its own, so that the sets it keeps are not the machine's.

gate_unit_file=$installed/lib/systemd/system/gatepass-gate.service
gate_unit() { python3 "$root/tests/systemd/unit.py" "$gate_unit_file" "$@"; }
notify_listen gate-notify

# The unit's capability names as setpriv takes them: "-all,+net_admin".
gate_caps() {
  local names="-all" name
  for name in $(gate_unit setting "$1"); do names+=",+${name#CAP_}"; done
  printf '%s' "${names,,}"
}

# exec_as_gate COMMAND...: becomes the command as the gate's unit runs it;
# call it in a subshell.
exec_as_gate() {
  [ "$(gate_unit setting User)" = gatepass-service ] ||
    fail "the gate's unit no longer runs as the service's user" || return
  umask "$(gate_unit setting UMask)"
  ulimit -c "$(gate_unit setting LimitCORE)"
  exec unshare -n env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin \
    STATE_DIRECTORY="$state_directory" NOTIFY_SOCKET="$work/gate-notify" \
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    --inh-caps="$(gate_caps AmbientCapabilities)" --ambient-caps="$(gate_caps AmbientCapabilities)" \
    --bounding-set="$(gate_caps CapabilityBoundingSet)" --no-new-privs -- "$@"
}

# gate_holds ADDRESS: the gate's set holds the address.
gate_holds() {
  nsenter -t "$gate_pid" -n nft list set inet gatepass admitted_v4 | grep -q " $1 timeout"
}
gate_full_reads() { grep -c 'read in full' "$work/gate.log" || true; }

gate_started() {
  local -a words
  mapfile -d '' words < <(gate_unit exec-start STATE_DIRECTORY="$state_directory")
  words[0]=$program
  echo "systemd: the gate, as uid $uid: ${words[*]}"
  (exec_as_gate "${words[@]}") </dev/null >/dev/null 2>"$work/gate.log" &
  gate_pid=$!
  waits_for 15 grep -qx 'READY=1' "$work/gate-notify.log" ||
    fail "no READY=1 from the gate:" "$(cat "$work/gate.log")" || return
  # Ready means filled: the admission is there at once.
  gate_holds 127.0.0.1 || fail "the gate is ready, but its set lacks 127.0.0.1" || return
  local status
  status=$(grep -E '^(Uid|CapEff|CapBnd):' "/proc/$gate_pid/status" | tr -s '\t' ' ')
  [ "$status" = "Uid: $uid $uid $uid $uid"$'\n'"CapEff: 0000000000001000"$'\n'"CapBnd: 0000000000001000" ] ||
    fail "the gate runs with:" "$status"
}
check "the gate starts as its unit's ExecStart says, as the service's user with CAP_NET_ADMIN alone, ready once its set holds the client's admission" \
  gate_started

gate_reloaded() {
  local before line
  before=$(gate_full_reads)
  nsenter -t "$gate_pid" -n nft flush set inet gatepass admitted_v4
  mapfile -d '' line < <(gate_unit exec ExecReload 0 MAINPID="$gate_pid")
  (exec_as_unit "${line[@]:1}") || fail "the gate's ExecReload failed" || return
  waits_for 5 gate_holds 127.0.0.1 || fail "the set was not filled again" || return
  [ "$(gate_full_reads)" -gt "$before" ] || fail "the gate logged no full read"
}
check "the gate's ExecReload has it read all the admissions again" gate_reloaded

gate_stopped() {
  kill -TERM "$gate_pid"
  local status=0
  wait "$gate_pid" || status=$?
  gate_pid=""
  [ "$status" -eq 0 ] || fail "the gate ended with status $status after SIGTERM" || return
  waits_for 5 grep -qx 'STOPPING=1' "$work/gate-notify.log" || fail "no STOPPING=1 from the gate"
}
check "SIGTERM ends the gate with status 0, and systemd hears it stopping" gate_stopped
