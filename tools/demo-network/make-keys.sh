#!/usr/bin/env bash
# make-keys.sh OUT_DIR: the development keys of the loopback demo network, made
# once per build folder and never committed: the Ed25519 keys that sign the demo
# catalog and the demo releases, and a certificate authority with a leaf for
# 127.0.0.1 and localhost. Prints nothing; leaves existing keys as they are.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
umask 077

for name in catalog release; do
  [ -f "$name-key.pem" ] || openssl genpkey -algorithm ed25519 -out "$name-key.pem" 2>/dev/null
  # The raw 32-byte public key is the tail of its DER form.
  openssl pkey -in "$name-key.pem" -pubout -outform DER 2>/dev/null | tail -c 32 | base64 -w0 >"$name-pub.b64"
done

if ! [ -f ca.pem ] || ! [ -f leaf.pem ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=ZOLVANTIA demo authority" -keyout ca-key.pem -out ca.pem 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=localhost" -keyout leaf-key.pem -out leaf.csr 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >leaf.ext
  openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
    -extfile leaf.ext -out leaf.pem 2>/dev/null
  rm -f leaf.csr leaf.ext ca.srl
fi
