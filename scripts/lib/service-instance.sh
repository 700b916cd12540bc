# shellcheck shell=bash
# One gatepass-service instance of several over a store, for the fleet test
# and the fleet benchmark. Source it from bash:
#
#   . scripts/lib/service-instance.sh
#   instance_start NAME SERVICE DIR DATABASE [SERVE-OPTION...]
#   instance_stop NAME
#   instance_stop_all
#
# instance_start starts SERVICE serve on a free port of 127.0.0.1 (or where a
# --listen among SERVE-OPTION says) with DIR's
# development PKI (scripts/lib/dev-pki.sh) over DATABASE (a SQLite file or a
# postgresql:// URL), its standard error in DIR/NAME.log, and waits (up to
# 10 seconds) until it listens. It then sets instance_pid[NAME],
# instance_port[NAME] (the access port), when SERVE-OPTION has
# --records-listen, instance_records[NAME] (the records listener's base URL),
# and when it has --health-listen, instance_health[NAME] (that listener's
# port).

declare -gA instance_pid=() instance_port=() instance_records=() instance_health=()

instance_start() {
  local name=$1 service=$2 dir=$3 database=$4 access="" records="" wants_records="" _
  local health="" wants_health=""
  local listen=(--listen 127.0.0.1:0)
  shift 4
  case " $* " in *" --records-listen "*) wants_records=1 ;; esac
  case " $* " in *" --health-listen "*) wants_health=1 ;; esac
  case " $* " in *" --listen "*) listen=() ;; esac
  "$service" serve "${listen[@]}" --cert "$dir/server.pem" --key "$dir/server.key" \
    --client-ca "$dir/ca.pem" --database "$database" "$@" </dev/null 2>"$dir/$name.log" &
  instance_pid[$name]=$!
  for _ in $(seq 100); do
    access=$(sed -n 's/^gatepass-service: listening on https:\/\/127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' \
      "$dir/$name.log")
    records=$(sed -n 's/^gatepass-service: records page on \(https:[^ ]*\)\/records$/\1/p' \
      "$dir/$name.log")
    health=$(sed -n 's/^gatepass-service: health check on http:\/\/[^ ]*:\([0-9]*\)\/healthz$/\1/p' \
      "$dir/$name.log")
    if [ -n "$access" ] && { [ -z "$wants_records" ] || [ -n "$records" ]; } &&
      { [ -z "$wants_health" ] || [ -n "$health" ]; }; then
      instance_port[$name]=$access
      instance_records[$name]=$records
      instance_health[$name]=$health
      return 0
    fi
    kill -0 "${instance_pid[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "instance $name did not start:" >&2
  sed 's/^/  /' "$dir/$name.log" >&2
  instance_stop "$name"
  return 1
}

instance_stop() {
  local name=$1
  [ -n "${instance_pid[$name]:-}" ] || return 0
  kill -TERM "${instance_pid[$name]}" 2>/dev/null || true
  wait "${instance_pid[$name]}" 2>/dev/null || true
  unset "instance_pid[$name]" "instance_port[$name]" "instance_records[$name]" \
    "instance_health[$name]"
}

instance_stop_all() {
  local name
  for name in "${!instance_pid[@]}"; do instance_stop "$name"; done
}
