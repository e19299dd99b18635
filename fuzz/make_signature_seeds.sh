#!/usr/bin/env bash
# Makes the signed programs that fuzz_signature starts from, once; the results are committed.
#   fuzz/make_signature_seeds.sh
# Writes fuzz/signature/ (the signed originals, the trusted root, the expected publisher) and
# copies the originals into fuzz/corpus/signature/ as seeds. The keys live only in a temporary
# folder and are gone afterwards: no other file can ever carry these signatures, which is what
# lets the fuzzer say that an accepted input must be one of the originals.
set -euo pipefail
cd "$(dirname "$0")"
out=$PWD/signature
seeds=$PWD/corpus/signature
publisher='Talvek Datentechnik Süd GmbH'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$out/../../tests/fixtures/signing-ca.cnf" ca.cnf
: > index.txt
echo 1000 > serial

# certificate <name> <common name> <extensions> [issuer]: valid 2020 to 2049, so that the
# fuzzer's fixed "now" of 2025 lies well inside. The signer's key is RSA, whose signature value
# is unique for given signed bytes; the others are small EC keys.
certificate() {
  local name=$1 subject=$2 extensions=$3 issuer=${4:-}
  if [ "$name" = leaf ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$name.key" 2>/dev/null
  else
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$name.key"
  fi
  openssl req -new -config ca.cnf -utf8 -key "$name.key" -subj "/CN=$subject" -out "$name.csr"
  local signing=(-selfsign -keyfile "$name.key")
  [ -n "$issuer" ] && signing=(-cert "$issuer.pem" -keyfile "$issuer.key")
  openssl ca -config ca.cnf -batch -notext -utf8 -in "$name.csr" -startdate 20200101000000Z \
    -enddate 20491231000000Z -extensions "$extensions" -out "$name.pem" "${signing[@]}" 2>/dev/null
}
certificate root 'Fuzz Root' root
certificate intermediate 'Fuzz Code CA' intermediate root
certificate leaf "$publisher" code intermediate
certificate tsa 'Fuzz Time Stamping' tsa root
cat leaf.pem intermediate.pem > leaf.chain

# Two tiny programs: headers of 0x200 bytes and one 16-byte code section, the PE32 one followed
# by a short overlay, both ending at a multiple of 8 so that the table follows without padding.
python3 - <<'EOF'
import struct

def image(pe32_plus, overlay):
    h = bytearray(0x200)
    h[0:2] = b"MZ"
    struct.pack_into("<I", h, 0x3c, 0x40)
    h[0x40:0x44] = b"PE\0\0"
    directories = 112 if pe32_plus else 96
    optional_size = directories + 16 * 8
    struct.pack_into("<HH", h, 0x44, 0x8664 if pe32_plus else 0x14c, 1)
    struct.pack_into("<HH", h, 0x54, optional_size, 0x22 if pe32_plus else 0x102)
    o = 0x58
    struct.pack_into("<HxxI", h, o, 0x20b if pe32_plus else 0x10b, 16)
    struct.pack_into("<II", h, o + 16, 0x1000, 0x1000)
    if pe32_plus:
        struct.pack_into("<Q", h, o + 24, 0x140000000)
    else:
        struct.pack_into("<I", h, o + 28, 0x400000)
    struct.pack_into("<II", h, o + 32, 0x1000, 0x200)
    struct.pack_into("<H", h, o + 40, 6)
    struct.pack_into("<H", h, o + 48, 6)
    struct.pack_into("<II", h, o + 56, 0x2000, 0x200)
    struct.pack_into("<HH", h, o + 68, 2, 0x8140)
    struct.pack_into("<I", h, o + directories - 4, 16)
    s = o + optional_size
    h[s:s + 5] = b".text"
    struct.pack_into("<IIII", h, s + 8, 16, 0x1000, 16, 0x200)
    struct.pack_into("<I", h, s + 36, 0x60000020)
    return bytes(h) + b"\x31\xc0\xc3".ljust(16, b"\xcc") + overlay

open("pe32plus.exe", "wb").write(image(True, b""))
open("pe32.exe", "wb").write(image(False, b"overlay after the code!!"))
EOF

sign() {
  local in=$1 out=$2
  shift 2
  osslsigncode sign -certs leaf.chain -key leaf.key -h sha256 "$@" -in "$in" -out "$out" >/dev/null
}
sign pe32plus.exe signed-pe32plus.exe
sign pe32.exe signed-pe32.exe
# 1 June 2024.
sign pe32plus.exe timestamped-pe32plus.exe -TSA-certs tsa.pem -TSA-key tsa.key -TSA-time 1717200000

# The PE32 file once more with a countersignature of the time-stamping key, as older signing
# tools attach it; osslsigncode makes those only online, so it is put together here.
openssl x509 -in tsa.pem -outform DER -out tsa.der
python3 - <<'EOF'
import hashlib, struct, subprocess

def tlv(tag, value):
    n = len(value)
    if n < 0x80:
        return bytes([tag, n]) + value
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + value

class Element:
    def __init__(self, data, start):
        self.tag = data[start]
        n, header = data[start + 1], 2
        if n >= 0x80:
            header = 2 + (n & 0x7f)
            n = int.from_bytes(data[start + 2:start + header], "big")
        self.whole = data[start:start + header + n]
        self.value = data[start + header:start + header + n]

def elements(data):
    result, at = [], 0
    while at < len(data):
        result.append(Element(data, at))
        at += len(result[-1].whole)
    return result

oid = lambda der: bytes.fromhex(der)
content_type = oid("06092a864886f70d010903")
message_digest = oid("06092a864886f70d010904")
signing_time = oid("06092a864886f70d010905")
countersignature = oid("06092a864886f70d010906")
data_type = oid("06092a864886f70d010701")
sha256 = tlv(0x30, oid("0609608648016503040201") + b"\x05\x00")
ecdsa_sha256 = tlv(0x30, oid("06082a8648ce3d040302"))

pe = bytearray(open("signed-pe32.exe", "rb").read())
entry = struct.unpack_from("<I", pe, 0x3c)[0] + 24 + 96 + 4 * 8
table = struct.unpack_from("<I", pe, entry)[0]
content_info = Element(pe, table + 8)
ci_type, wrapper = elements(content_info.value)
signed_data = elements(wrapper.value)[0]
parts = elements(signed_data.value)  # version, digests, content, certificates, signer infos
signer = elements(parts[-1].value)[0]
fields = elements(signer.value)      # ..., encrypted digest last
encrypted_digest = fields[-1].value

tsa = open("tsa.der", "rb").read()
tbs = elements(Element(tsa, 0).value)[0]
version, serial, _, issuer = elements(tbs.value)[:4]
attributes = sorted([
    tlv(0x30, content_type + tlv(0x31, data_type)),
    tlv(0x30, signing_time + tlv(0x31, tlv(0x17, b"240601000000Z"))),
    tlv(0x30, message_digest + tlv(0x31, tlv(0x04, hashlib.sha256(encrypted_digest).digest()))),
])
open("attributes.der", "wb").write(tlv(0x31, b"".join(attributes)))
signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", "tsa.key", "attributes.der"],
                           check=True, capture_output=True).stdout
counter = tlv(0x30, tlv(0x02, b"\x01") + tlv(0x30, issuer.whole + serial.whole) + sha256
              + tlv(0xa0, b"".join(attributes)) + ecdsa_sha256 + tlv(0x04, signature))
unsigned = tlv(0xa1, tlv(0x30, countersignature + tlv(0x31, counter)))

signer = tlv(0x30, signer.value + unsigned)
certificates = tlv(0xa0, parts[3].value + tsa)
signed_data = tlv(0x30, b"".join(p.whole for p in parts[:3]) + certificates + tlv(0x31, signer))
der = tlv(0x30, ci_type.whole + tlv(0xa0, signed_data))
padded = der + bytes(-len(der) % 8)
pe[table:] = struct.pack("<IHH", 8 + len(padded), 0x200, 2) + padded
struct.pack_into("<I", pe, entry + 4, len(pe) - table)
open("countersigned-pe32.exe", "wb").write(pe)
EOF

mkdir -p "$out" "$seeds"
rm -f "$out"/*.exe
cp root.pem "$out/roots.pem"
printf '%s\n' "$publisher" > "$out/publisher.txt"
for f in signed-pe32plus.exe signed-pe32.exe timestamped-pe32plus.exe countersigned-pe32.exe; do
  osslsigncode verify -CAfile root.pem -TSA-CAfile root.pem -ignore-cdp -in "$f" >/dev/null
  cp "$f" "$out/$f"
  cp "$f" "$seeds/${f%.exe}"
done
ls -l "$out"
