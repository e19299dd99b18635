# Sourced by the benchmark scripts: a certification authority of their own and programs that it
# signs, from the test certification authority's configuration.
#   make_signing_keys DIR PUBLISHER       DIR/root.pem (the root to trust), DIR/leaf.pem, leaf.key
#   make_signed_program DRIVER DIR NAME MIB
#                                         DIR/NAME.exe: one section of MIB MiB, signed by the leaf
#                                         (DRIVER is bench_verify, which writes the program)

rx_signing_ca=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/fixtures/signing-ca.cnf

make_signing_keys() {
  local dir=$1 publisher=$2
  local ca=$rx_signing_ca
  # The certificates take their extensions from the test certification authority's sections.
  openssl req -x509 -new -config "$ca" -extensions root -newkey ec \
    -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$dir/root.key" -subj '/CN=Bench Root' \
    -days 30 -out "$dir/root.pem" 2>/dev/null
  openssl req -new -config "$ca" -newkey rsa:2048 -nodes -keyout "$dir/leaf.key" \
    -subj "/CN=$publisher" -out "$dir/leaf.csr" 2>/dev/null
  openssl x509 -req -in "$dir/leaf.csr" -CA "$dir/root.pem" -CAkey "$dir/root.key" \
    -CAcreateserial -days 30 -extfile "$ca" -extensions code -out "$dir/leaf.pem" 2>/dev/null
}

make_signed_program() {
  local driver=$1 dir=$2 name=$3 mib=$4
  "$driver" make-pe "$dir/$name.unsigned.exe" "$mib"
  osslsigncode sign -certs "$dir/leaf.pem" -key "$dir/leaf.key" -h sha256 \
    -in "$dir/$name.unsigned.exe" -out "$dir/$name.exe" >/dev/null
  rm -f "$dir/$name.unsigned.exe"
}
