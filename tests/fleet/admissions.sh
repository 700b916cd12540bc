# shellcheck shell=bash
# Admissions across the fleet, sourced by tests/fleet/run once instances a
# and b run (their access ports $a_access, $b_access, their admission checks
# on $a_check, $b_check): a login on one instance is admitted by the
# other's check within a second, and a revoke refused by both; then the
# gate, as a role with only the shipped grants
# (dist/postgresql/gatepass-gate-role.sql), in a network namespace of its
# own, follows both in its set. The gate runs on until the run ends, so that
# the run's last check finds it reading everything again after the fault
# phases' PostgreSQL outage (gate_read_again).

# Each check's figures (how long each reader took) are shown after them.
admissions() { python3 tests/fleet/admissions.py "$work" "$@" | tee -a "$work/followed"; }

check "a login on instance a is admitted by instance b's GET /admission within a second" \
  admissions granted "$a_access" 127.0.0.21 "$emp_no" "$password" "check:$b_check" "check:$a_check"
check "a revoke is refused by both instances' GET /admission within a second" \
  admissions ended 127.0.0.21 "check:$a_check" "check:$b_check" -- \
  "$service" revoke --database "$database" --address 127.0.0.21

gate_url=${database/postgresql:\/\/gatepass@/postgresql://gatepass_gate@}
gate_started() {
  psql "$database" -X -q -v ON_ERROR_STOP=1 -f dist/postgresql/gatepass-gate-role.sql ||
    fail "the gate's role was not made" || return
  if psql "$gate_url" -X -q -A -t -c 'SELECT count(*) FROM accounts' >/dev/null 2>&1; then
    fail "the gate's role may read the accounts" || return
  fi
  unshare -n "$service" gate --database "$gate_url" 2>"$work/gate.log" &
  pids[gate]=$!
  waits_for 10 grep -q "gate: the sets hold every live admission, read in full: " \
    "$work/gate.log" || fail "the gate did not fill its sets:" "$(cat "$work/gate.log")" || return
  # The real client's login at the start admitted 127.0.0.1.
  nsenter -t "${pids[gate]}" -n nft list set inet gatepass admitted_v4 | grep -q " 127.0.0.1 " ||
    fail "the gate's set lacks 127.0.0.1:" "$(cat "$work/gate.log")"
}
check "the gate starts as a role that may read only the admissions, its set filled from them" \
  gate_started
check "the gate follows PostgreSQL: a login on instance b in its set within a second" \
  admissions granted "$b_access" 127.0.0.22 "$emp_no" "$password" "gate:${pids[gate]:-0}" \
  "check:$a_check"
check "the gate follows PostgreSQL: a revoke out of its set within a second" \
  admissions ended 127.0.0.22 "gate:${pids[gate]:-0}" -- \
  "$service" revoke --database "$database" --address 127.0.0.22
[ ! -s "$work/followed" ] || sed 's/^/  followed: /' "$work/followed"

# After the fault phases: the gate lost PostgreSQL, and once it was back read
# everything again (its last line a full read), still running.
gate_read_again() {
  kill -0 "${pids[gate]:-0}" 2>/dev/null || fail "the gate ended:" "$(cat "$work/gate.log")" ||
    return
  grep -q "reading all again in" "$work/gate.log" || fail "the gate never lost PostgreSQL" ||
    return
  tail -n 1 "$work/gate.log" | grep -q "gate: the sets hold every live admission, read in full:" ||
    fail "the gate did not read all again:" "$(tail -n 5 "$work/gate.log")"
}
