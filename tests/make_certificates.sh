#!/usr/bin/env bash
# The TLS tests' certificates: made with openssl once per build folder, in <build>/tests/certs/, and the
# test CA trusted in the prefix's CurrentUser "Root" store (tests/trust_ca_child.exe) on every run, so
# that a fresh prefix trusts it too. The TLS tests depend on this one (CTest fixture tls_certificates).
#
# What is made (PEM; each key beside its certificate as NAME.key):
#   ca.crt, ca.der         the test CA (basicConstraints critical, CA:TRUE): trusted
#   localhost.crt          for localhost (the name every TLS test connects to), signed by the test CA
#   othername.crt          for another name only (other.invalid), signed by the test CA
#   expired.crt            for localhost, valid in 2020 only, signed by the test CA
#   untrusted-ca.crt       a second CA, never trusted
#   untrusted.crt          for localhost, signed by the untrusted CA
#   NAME.chain.crt         the certificate followed by its CA's, what a server sends
set -euo pipefail
BUILD_DIR=${1:-$BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
dir=$BUILD_DIR/tests/certs

fresh() {
  [ -f "$dir/complete" ] || return 1
  local name
  for name in ca localhost othername untrusted-ca untrusted; do
    openssl x509 -checkend 604800 -noout -in "$dir/$name.crt" >/dev/null 2>&1 || return 1
  done
}

make_all() {
  local work=$dir.new
  rm -rf "$work"
  mkdir -p "$work"
  cd "$work"
  cat >openssl.cnf <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[leaf_localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[leaf_othername]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[ca_ca]
database = index-ca.txt
serial = serial-ca
new_certs_dir = issued
certificate = ca.crt
private_key = ca.key
default_md = sha256
default_days = 3650
policy = any_name
unique_subject = no
copy_extensions = none
[ca_untrusted]
database = index-untrusted-ca.txt
serial = serial-untrusted-ca
new_certs_dir = issued
certificate = untrusted-ca.crt
private_key = untrusted-ca.key
default_md = sha256
default_days = 3650
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
organizationName = optional
EOF
  mkdir issued
  local ca
  for ca in ca untrusted-ca; do
    : >"index-$ca.txt"
    openssl rand -hex 8 >"serial-$ca"
  done

  # The two CAs.
  openssl req -config openssl.cnf -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -keyout ca.key -out ca.crt \
    -subj "/O=vQN Tests/CN=vQN Test CA" -extensions ca_ext 2>/dev/null
  openssl req -config openssl.cnf -x509 -newkey rsa:2048 -nodes -sha256 -days 7300 -keyout untrusted-ca.key \
    -out untrusted-ca.crt -subj "/O=vQN Tests/CN=vQN Untrusted CA" -extensions ca_ext 2>/dev/null
  openssl x509 -in ca.crt -outform DER -out ca.der

  # NAME CA EXTENSIONS [start end]
  issue() {
    local name=$1 issuer=$2 extensions=$3 cn=$4
    shift 4
    openssl req -config openssl.cnf -new -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
      -subj "/O=vQN Tests/CN=$cn" 2>/dev/null
    openssl ca -config openssl.cnf -name "ca_${issuer%-ca}" -batch -notext -in "$name.csr" -out "$name.crt" \
      -extensions "$extensions" "$@" 2>/dev/null
    cat "$name.crt" "$issuer.crt" >"$name.chain.crt"
    rm -f "$name.csr"
  }
  issue localhost ca leaf_localhost localhost
  issue othername ca leaf_othername other.invalid
  issue expired ca leaf_localhost "localhost (expired)" -startdate 20200101000000Z -enddate 20201231235959Z
  issue untrusted untrusted-ca leaf_localhost "localhost (untrusted)"
  rm -rf issued index-* serial-*
  touch complete
  cd - >/dev/null
  rm -rf "$dir"
  mv "$work" "$dir"
}

if fresh; then
  echo "certificates: kept ($dir)"
else
  make_all
  echo "certificates: made ($dir)"
fi

# The trust: silent under Wine, kept in the prefix.
cd "$dir"
BUILD_DIR=$BUILD_DIR bash "$ROOT/tests/run_program.sh" "$BUILD_DIR/tests/trust_ca_child.exe" ca.der
