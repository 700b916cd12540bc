# shellcheck shell=bash
# The shipped HAProxy configuration (dist/haproxy/haproxy.cfg) with its
# example addresses replaced, for the tests that run or check it. Source it
# from bash:
#
#   . scripts/lib/haproxy-config.sh
#   haproxy_config SHIPPED OUT ACCESS RECORDS A_ACCESS A_RECORDS A_HEALTH B_ACCESS B_RECORDS B_HEALTH
#
# ACCESS and RECORDS are the ADDRESS:PORT the balancer binds; A_ACCESS and
# A_RECORDS (B_...) instance a's (b's) listeners as ADDRESS:PORT, A_HEALTH
# its health listener's port, on the instance's address. Each example line
# must stand in SHIPPED exactly once and no example address may be left
# outside comments, or it fails with the reason: a changed file is never
# run half replaced.
haproxy_config() {
  local shipped=$1 out=$2 access=$3 records=$4
  local a_access=$5 a_records=$6 a_health=$7 b_access=$8 b_records=$9 b_health=${10}
  local -a lines=(
    "  bind 192.0.2.10:443|  bind $access"
    "  bind 192.0.2.10:8443|  bind $records"
    "  server a 192.0.2.11:443 check port 8081|  server a $a_access check port $a_health"
    "  server b 192.0.2.12:443 check port 8081|  server b $b_access check port $b_health"
    "  server a 192.0.2.11:8443 track access/a|  server a $a_records track access/a"
    "  server b 192.0.2.12:8443 track access/b|  server b $b_records track access/b"
  )
  local text line from
  text=$(<"$shipped") || return 1
  for line in "${lines[@]}"; do
    from=${line%%|*}
    if [ "$(grep -cxF -- "$from" <<<"$text")" -ne 1 ]; then
      echo "haproxy_config: \"$from\" is not one line of $shipped" >&2
      return 1
    fi
    text=${text/"$from"/${line#*|}}
  done
  if grep -v '^[[:space:]]*#' <<<"$text" | grep -q '192\.0\.2\.'; then
    echo "haproxy_config: $shipped has example addresses this script does not replace:" >&2
    grep -v '^[[:space:]]*#' <<<"$text" | grep '192\.0\.2\.' >&2
    return 1
  fi
  printf '%s\n' "$text" >"$out"
}
