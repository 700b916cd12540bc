# shellcheck shell=bash
# Shared by scripts/demo, bench/run and the tests that run a whole dialogue
# against the reference access service: a throwaway development PKI and the
# service started on a free port of 127.0.0.1. Source it from bash:
#
#   . scripts/lib/dev-pki.sh
#   dev_pki DIR [DAYS]               # CA, server and client key pairs in DIR
#   dev_service_start SERVICE DIR    # sets dev_service_pid and dev_endpoint
#   dev_service_stop                 # stops the service that was started
#
# The functions return non-zero on failure and print nothing on success.

# dev_pki DIR [DAYS]: makes in DIR (which must exist) a development CA
# (ca.pem, ca.key), a server certificate for 127.0.0.1 (server.pem,
# server.key) and a client certificate (client.pem, client.key), each ECDSA
# P-256 with a critical key usage of digital signature, valid for DAYS days
# (default 1). The keys are readable by their owner only.
dev_pki() (
  # Each step is checked by hand: set -e does not hold where the caller
  # tests the result (dev_pki DIR || ...).
  local days=${2:-1}
  cd "$1" || exit 1
  umask 077
  new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
  # Signs the request $1.csr with the CA into $1.pem, with the extensions in $1.ext.
  sign() {
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 16)" \
      -days "$days" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  }
  new_key ca.key || exit 1
  openssl req -x509 -new -key ca.key -subj "/CN=gatepass demo CA" -days "$days" -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    || exit 1
  for who in server client; do
    new_key "$who.key" || exit 1
    openssl req -new -key "$who.key" -subj "/CN=gatepass demo $who" -out "$who.csr" || exit 1
  done
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1" >server.ext || exit 1
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=clientAuth" >client.ext || exit 1
  sign server && sign client
)

# dev_service_start SERVICE DIR: starts the reference service (the program
# SERVICE) on a free port of 127.0.0.1 with DIR's server key pair, ca.pem as
# the client CA and the store DIR/gatepass.db, its standard error in
# DIR/service.log, and its records page on another free port. Sets
# dev_service_pid as soon as it runs and, once it listens, dev_endpoint to
# its access URL and dev_records_page to the page's. Fails when it does not
# listen within 10 seconds.
dev_service_pid=""
dev_endpoint=""
dev_records_page=""
dev_service_start() {
  local service=$1 dir=$2 _
  dev_endpoint=""
  dev_records_page=""
  "$service" serve --listen 127.0.0.1:0 --records-listen 127.0.0.1:0 --cert "$dir/server.pem" \
    --key "$dir/server.key" --client-ca "$dir/ca.pem" --database "$dir/gatepass.db" \
    </dev/null 2>"$dir/service.log" &
  dev_service_pid=$!
  for _ in $(seq 100); do
    dev_endpoint=$(sed -n 's/^gatepass-service: listening on \(https:[^ ]*\) .*/\1/p' "$dir/service.log")
    dev_records_page=$(sed -n 's/^gatepass-service: records page on \(https:[^ ]*\)$/\1/p' \
      "$dir/service.log")
    [ -n "$dev_endpoint" ] && [ -n "$dev_records_page" ] && return 0
    kill -0 "$dev_service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# dev_service_stop: stops the service that dev_service_start started, if any,
# and waits for it.
dev_service_stop() {
  [ -n "$dev_service_pid" ] || return 0
  kill -TERM "$dev_service_pid" 2>/dev/null || true
  wait "$dev_service_pid" 2>/dev/null || true
  dev_service_pid=""
  return 0
}
