#!/usr/bin/env bash
# npm.sh LOG WHAT NPM-ARGS...: runs npm for the setup with the system's certificate
# authorities trusted, shows what npm does, keeps its output in LOG and explains a
# failure ("npm could not WHAT"). Exit status: 0 when npm succeeded, 2 when npm could
# not verify a certificate, 1 for any other failure.
set -euo pipefail
log=$1 what=$2
shift 2

# A Node.js from nodejs.org or the npm registry trusts only the authorities built into
# it, not the system's: on a network whose TLS is inspected by a proxy with its own
# authority (installed in the system's store), its npm refuses the registry. Node.js
# adds the authorities of the file named by NODE_EXTRA_CA_CERTS to its own, so it gets
# the system's bundle: the one OpenSSL reads, SSL_CERT_FILE when that is set, else
# Debian's. A value the user set stays as it is.
bundle=${SSL_CERT_FILE:-/etc/ssl/certs/ca-certificates.crt}
users_own=${NODE_EXTRA_CA_CERTS:+yes}
if [ -z "$users_own" ] && [ -r "$bundle" ]; then
  export NODE_EXTRA_CA_CERTS=$bundle
fi

mkdir -p "$(dirname "$log")"
status=0
# "http" lists each request as it ends, so that a working registry shows as one. (A
# request that fails is tried again, silently, for about a minute.)
npm --loglevel=http --no-audit --no-fund "$@" 2>&1 | tee "$log" || status=$?
((status == 0)) && exit 0

{
  # npm names a TLS failure by OpenSSL's code (SELF_SIGNED_CERT_IN_CHAIN,
  # UNABLE_TO_GET_ISSUER_CERT_LOCALLY, CERT_HAS_EXPIRED, ...).
  code=$(grep -oE '\b(SELF_SIGNED_CERT_IN_CHAIN|DEPTH_ZERO_SELF_SIGNED_CERT|UNABLE_TO_GET_ISSUER_CERT(_LOCALLY)?|UNABLE_TO_VERIFY_LEAF_SIGNATURE|[A-Z_]*CERT_[A-Z_]+|ERR_TLS_CERT[A-Z_]*)\b' "$log" |
         head -n 1 || true)
  if [ -n "$code" ]; then
    echo "setup: npm could not $what: a certificate failure ($code)."
    echo "setup: the registry's TLS certificate is signed by an authority that npm does not trust."
    echo "setup: on a network that inspects TLS with an authority of its own, add that authority"
    echo "setup: to the system's store and run setup again:"
    echo "    cp AUTHORITY.crt /usr/local/share/ca-certificates/ && update-ca-certificates"
    if [ -n "$users_own" ]; then
      echo "setup: npm trusted the authorities in $NODE_EXTRA_CA_CERTS, as NODE_EXTRA_CA_CERTS says;"
      echo "setup: add the network's authority there too, or unset NODE_EXTRA_CA_CERTS."
    elif [ -n "${NODE_EXTRA_CA_CERTS:-}" ]; then
      echo "setup: npm trusted the system's authorities in $NODE_EXTRA_CA_CERTS."
    else
      echo "setup: the system's bundle of authorities ($bundle) cannot be read: install ca-certificates."
    fi
    echo "setup: npm's whole output is in $log"
    exit 2
  fi
  echo "setup: npm could not $what (exit status $status); npm's whole output is in $log"
  exit 1
} >&2
