#!/usr/bin/env bash
# Regenerates the known answers in tests/data with tools that share no code with ours
# (openssl enc, sha1sum). The inputs here must match the case tables in tests/aes_test.cc
# and tests/port_test.cc.
set -eu
data="$(cd "$(dirname "$0")/.." && pwd)/tests/data"
mkdir -p "$data"

# N bytes of 0123456789 repeated, as Pattern(N) in the tests.
pattern() {
  local s=""
  while [ ${#s} -lt "$1" ]; do s+=0123456789; done
  printf '%s' "${s:0:$1}"
}

# The text's bytes as hex, cut or zero-padded to N bytes (the component's key and IV rule).
fit_hex() {
  local hex
  hex=$(printf '%s' "$1" | head -c "$2" | od -An -v -tx1 | tr -d ' \n')
  while [ ${#hex} -lt $(($2 * 2)) ]; do hex+=00; done
  printf '%s' "$hex"
}

# name bits key iv plaintext
aes_case() {
  local b64
  b64=$(printf '%s' "$5" |
        openssl enc -aes-"$2"-cbc -K "$(fit_hex "$3" $(($2 / 8)))" -iv "$(fit_hex "$4" 16)" \
                    -base64 -A)
  printf '%s %s\n' "$1" "$b64"
}

{
  aes_case short_key_128   128 'k3y' 'iv-0123' 'hello'
  aes_case long_key_128    128 'abcdefghijklmnopqrstuvwxyz' 'ABCDEFGHIJKLMNOP' 'x'
  aes_case short_key_192   192 'twenty-four?' '0123456789abcdef' 'one block exactly'
  aes_case short_key_256   256 '0123456789abcdefghij' 'fedcba9876543210' \
           'The quick brown fox jumps over the lazy dog'
  aes_case long_key_256    256 '0123456789ABCDEF0123456789abcdef-EXTRA!!' \
           '0123456789abcdefXYZ' 'cut to thirty-two bytes'
  aes_case full_block_256  256 'k3y-0123456789abcdefXYZ' '0123456789abcdef' '0123456789abcdef'
  aes_case chinese_256     256 'k3y-0123456789abcdefXYZ' '0123456789abcdef' \
           '中文测试:支付成功,金额¥12.50。'
  aes_case empty_text_256  256 'k3y-0123456789abcdefXYZ' '0123456789abcdef' ''
  aes_case all_empty_128   128 '' '' ''
  aes_case largest_fit_256 256 'k3y-0123456789abcdefXYZ' '0123456789abcdef' "$(pattern 1519)"
  aes_case one_over_256    256 'k3y-0123456789abcdefXYZ' '0123456789abcdef' "$(pattern 1520)"
  aes_case long_text_192   192 'k3y-0123456789abcdefXYZ' '0123456789abcdef' "$(pattern 3000)"
} > "$data/aes_cbc_base64.txt"

# The port takes raw bytes: key 00 01 .. 1f, IV f0 .. ff.
raw_key=$(seq 0 31 | xargs printf '%02x')
raw_iv=$(seq 240 255 | xargs printf '%02x')
printf 'raw_256_abc %s\n' \
  "$(printf 'abc' | openssl enc -aes-256-cbc -K "$raw_key" -iv "$raw_iv" | od -An -v -tx1 |
     tr -d ' \n')" > "$data/aes_cbc_raw.txt"

sha1_case() { printf '%s %s\n' "$1" "$(sha1sum | cut -d' ' -f1)"; }
{
  printf '' | sha1_case empty
  printf 'abc' | sha1_case abc
  printf '中文' | sha1_case chinese
  printf 'a\0b' | sha1_case embedded_nul
  head -c 1000000 /dev/zero | tr '\0' a | sha1_case million_a
} > "$data/sha1_digests.txt"
