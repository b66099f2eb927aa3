#!/bin/sh
# Makes the tests' own root and the loopback server's certificate for every
# host the tests route to 127.0.0.1. Run again (and commit the three files)
# when a test needs another host.
set -eu
cd "$(dirname "$0")"
hosts="script.google.com script.googleusercontent.com api.pluggy.ai *.pluggy.ai news.google.com trends.google.com www.google.com"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
san=$(for h in $hosts; do printf 'DNS:%s,' "$h"; done | sed 's/,$//')
openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Tovel test root" \
    -keyout "$tmp/ca.key" -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=script.google.com" -keyout server.key \
    -out "$tmp/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > "$tmp/ext"
openssl x509 -req -in "$tmp/server.csr" -CA ca.pem -CAkey "$tmp/ca.key" -CAserial "$tmp/ca.srl" -CAcreateserial \
    -days 36500 -extfile "$tmp/ext" -out server.pem 2>/dev/null
