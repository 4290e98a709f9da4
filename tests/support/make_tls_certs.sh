#!/usr/bin/env bash
# Makes the TLS tests' certificates in DIR with the openssl command, fresh on every run, so
# nothing that expires lives in the repository:
#   ca.pem                 the test CA, which the tests trust (never the machine's store)
#   localhost.pem/.key     names localhost, 127.0.0.1 and ::1, from the test CA
#   wrong-name.pem/.key    names only wrong-name.invalid, from the test CA
#   expired.pem/.key       localhost and 127.0.0.1, from the test CA, expired in 2020
#   self-signed.pem/.key   localhost and 127.0.0.1, signed by itself
#   untrusted.pem/.key     localhost and 127.0.0.1, from a CA nobody trusts
#   other-ca.pem           that CA, for a test that trusts it after all
#   name-only.pem/.key     CN 127.0.0.1 but only the DNS name localhost, from the test CA: an IP
#                          host must be named by an IP-address SAN
#   cn-only.pem/.key       CN localhost and no subject alternative name at all, from the test
#                          CA: a name must be named by a DNS SAN, never by the CN alone
#   wildcard.pem/.key      *.corvane.test and nothing else, from the test CA, for the name
#                          rules (no resolver knows the names it stands for)
#   make_tls_certs.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make_tls_certs.sh DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
cd "$dir"
work=$(mktemp -d work.XXXXXX)
trap 'rm -rf "$work"' EXIT

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# Whether the ECDSA signature of the certificate in FILE has r and s of the full 32 bytes.
# Wine's crypt32 (8.0) cannot verify one whose r or s is shorter (about one signature in
# 64), which would fail the Windows TLS tests at random.
full_length_signature() {
  local der=$work/check.der offset
  openssl x509 -in "$1" -outform DER -out "$der"
  offset=$(openssl asn1parse -inform DER -in "$der" | tail -n 1 | cut -d: -f1)
  ! openssl asn1parse -inform DER -in "$der" -strparse "$offset" |
    sed -n 's/.*INTEGER *://p' | grep -qvx '[0-9A-F]\{64\}'
}

# signed FILE COMMAND...: runs COMMAND, which writes the certificate FILE, until its
# signature is of full length (each signing draws a fresh nonce).
signed() {
  local file=$1
  shift
  for _ in $(seq 20); do
    "$@"
    full_length_signature "$file" && return
  done
  echo "make_tls_certs.sh: no full-length signature for $file" >&2
  return 1
}

# A CA: key and self-signed certificate.
make_ca() {
  key "$work/$1.key"
  signed "$work/$1.pem" \
    openssl req -x509 -new -key "$work/$1.key" -out "$work/$1.pem" -days 3650 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

# A server certificate NAME for SUBJECT_ALT_NAMES (none when empty), issued by CA over the
# dates given (openssl ca takes explicit dates, which is how an expired one is made); its
# subject is /CN=NAME unless a SUBJECT follows.
issue() {
  local name=$1 sans=$2 ca=$3 start=$4 end=$5 subject=${6:-/CN=$1}
  key "$name.key"
  openssl req -new -key "$name.key" -subj "$subject" -out "$work/$name.csr"
  printf '%s\n' "[ca]" "default_ca=test" "[test]" "database=$work/$ca.db" \
    "new_certs_dir=$work" "serial=$work/$ca.serial" "default_md=sha256" "policy=any" \
    "unique_subject=no" "[any]" "commonName=supplied" "[ext]" ${sans:+"subjectAltName=$sans"} \
    "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" >"$work/$name.cnf"
  [ -f "$work/$ca.db" ] || { : >"$work/$ca.db"; echo 01 >"$work/$ca.serial"; }
  signed "$name.pem" \
    openssl ca -batch -notext -config "$work/$name.cnf" -extensions ext -cert "$work/$ca.pem" \
    -keyfile "$work/$ca.key" -startdate "$start" -enddate "$end" -in "$work/$name.csr" \
    -out "$name.pem" 2>/dev/null
}

make_ca ca "Corvane Test CA"
make_ca other "Corvane Untrusted CA"
cp "$work/ca.pem" ca.pem
cp "$work/other.pem" other-ca.pem
local_names="DNS:localhost,IP:127.0.0.1,IP:::1"
now=$(date -u -d '-1 hour' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+10 years' +%Y%m%d%H%M%SZ)
issue localhost "$local_names" ca "$now" "$later"
issue wrong-name "DNS:wrong-name.invalid" ca "$now" "$later"
issue expired "$local_names" ca 20200101000000Z 20200102000000Z
issue untrusted "$local_names" other "$now" "$later"
issue name-only "DNS:localhost" ca "$now" "$later" /CN=127.0.0.1
issue cn-only "" ca "$now" "$later" /CN=localhost
issue wildcard "DNS:*.corvane.test" ca "$now" "$later"
key self-signed.key
openssl req -x509 -new -key self-signed.key -out self-signed.pem -days 3650 -subj /CN=localhost \
  -addext "subjectAltName=$local_names"
