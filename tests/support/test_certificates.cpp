/*
 * Builds a set of keys and certificates by running one shell script in a new temporary folder,
 * which the destructor deletes. The constructor returns only when the script has succeeded, so the
 * paths that the accessors put together then name finished files. Those names are fixed by the
 * script's calls: a new certificate needs a line there and an accessor.
 */
#include "support/test_certificates.h"

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.h"

namespace pelworth::test_support {

TestCertificates::TestCertificates() : folder_(make_temp_dir("certificates")) {
    // authority makes a self-signed CA, and signed makes a key and a certificate from ca.pem, so
    // the ca authority must come first. For example, "signed server" leaves server.key,
    // server.csr, server.ext and server.pem. The third argument is the extension line, which
    // decides the names that the certificate carries.
    const std::string script = R"(
set -e
cd ")" + folder_.string() + R"("
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }
authority() { key "$1.key"; openssl req -x509 -key "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" 2>/dev/null; }
signed() {
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2" 2>/dev/null
  printf '%s\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 -extfile "$1.ext" 2>/dev/null
}
authority ca "Pelworth Test CA"
authority other-ca "Unrelated Test CA"
signed server 127.0.0.1 "subjectAltName=IP:127.0.0.1"
signed other-host elsewhere.example "subjectAltName=DNS:elsewhere.example"
signed common-name-only 127.0.0.1 "basicConstraints=CA:FALSE"
signed dns-address-text 127.0.0.1 "subjectAltName=DNS:127.0.0.1"
signed dns-wildcard 127.0.0.1 "subjectAltName=DNS:*.0.0.1"
signed localhost localhost "subjectAltName=DNS:localhost"
# Expired long ago: `openssl ca` is what sets a validity in the past.
mkdir -p issued && touch issued/index.txt && echo 01 > issued/serial
printf '%s\n' '[ca]' 'default_ca = test' '[test]' 'database = issued/index.txt' \
  'serial = issued/serial' 'new_certs_dir = issued' 'default_md = sha256' 'policy = any' \
  'copy_extensions = copy' '[any]' 'commonName = supplied' > ca.cnf
key expired.key
openssl req -new -key expired.key -out expired.csr -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200102000000Z 2>/dev/null
signed client tester "extendedKeyUsage=clientAuth"
openssl pkey -in client.key -aes256 -passout pass:")" +
                               KEY_PASSPHRASE + R"(" -out client-encrypted.key
)";
    // The quoted 'SCRIPT' stops the outer shell from expanding $1 and its like before bash reads
    // them. With set -e a failed step ends the script with a status other than 0; most openssl
    // messages are dropped, so the exception carries no detail.
    if (std::system(("bash <<'SCRIPT'\n" + script + "\nSCRIPT").c_str()) != 0)
        throw std::runtime_error("openssl could not make the test certificates");
}

TestCertificates::~TestCertificates() { std::filesystem::remove_all(folder_); }

}  // namespace pelworth::test_support
