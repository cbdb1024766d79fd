#!/bin/sh
# Makes a throw-away certificate authority and a certificate for the API host signed by it, for
# the development service on loopback:
#
#   test-ca.sh OUT_DIR HOST
#
# writes OUT_DIR/ca.pem (trusted only by a test-hook build that is handed it), OUT_DIR/server.pem
# and OUT_DIR/server.key. Files already there are kept, so a saved sign-in and a trusted CA survive
# between runs; delete the folder to start over.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: test-ca.sh OUT_DIR HOST" >&2
    exit 2
fi
out=$1
host=$2
case "$host" in
    *[!a-z0-9.-]* | "" | .* | *.) echo "test-ca.sh: not a host name: $host" >&2; exit 2 ;;
esac

mkdir -p "$out"
if [ -s "$out/ca.pem" ] && [ -s "$out/server.pem" ] && [ -s "$out/server.key" ] &&
    openssl x509 -in "$out/server.pem" -noout -checkend 86400 >/dev/null 2>&1 &&
    openssl x509 -in "$out/server.pem" -noout -ext subjectAltName 2>/dev/null | grep -q "DNS:$host\$"; then
    exit 0
fi

umask 077
tmp=$(mktemp -d "$out/.ca.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
    -subj "/O=Quillora Development/CN=Quillora Development Test CA" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tmp/ca.key" -out "$tmp/ca.pem" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/O=Quillora Development/CN=$host" -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s\n' \
    "$host" > "$tmp/ext.cnf"
openssl x509 -req -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -days 398 \
    -extfile "$tmp/ext.cnf" -out "$tmp/server.pem" 2>/dev/null

chmod 644 "$tmp/ca.pem" "$tmp/server.pem"
mv "$tmp/server.key" "$out/server.key"
mv "$tmp/server.pem" "$out/server.pem"
mv "$tmp/ca.pem" "$out/ca.pem"
