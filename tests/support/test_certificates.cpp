/*
 * Builds, once per object, the certificates the header lists: the constructor writes a bash script
 * into its own temporary folder and runs it, and the script calls openssl for every key and
 * certificate. ok() reports whether the script ran to the end, and file() turns a name into a path
 * inside the folder.
 */
#include "support/test_certificates.h"

#include <cstdlib>
#include <fstream>

namespace testsupport {

TestCertificates::TestCertificates() {
    const std::string d = dir_.path().string();
    // With set -e the first failing command ends the script with a nonzero status. Both leaves
    // share leaf.ext, which marks them as server certificates for IP 127.0.0.1.
    const std::string script =
        "set -e; cd '" + d +
        "'\n"
        "ec='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "authority='-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign'\n"
        "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=IP:127.0.0.1\\n' > leaf.ext\n"
        "openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj '/CN=Nimbo Test CA' $authority\n"
        "openssl req $ec -keyout leaf.key -out leaf.csr -subj /CN=127.0.0.1\n"
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out leaf.pem"
        " -extfile leaf.ext\n"
        "openssl req -x509 $ec -keyout sys.key -out sys.pem -days 2 -subj '/CN=Nimbo Test System Root' $authority\n"
        "openssl req $ec -keyout sysleaf.key -out sysleaf.csr -subj /CN=127.0.0.1\n"
        "openssl x509 -req -in sysleaf.csr -CA sys.pem -CAkey sys.key -CAcreateserial -days 2 -out sysleaf.pem"
        " -extfile leaf.ext\n"
        "mkdir system; cp sys.pem system/; openssl rehash system\n"
        "openssl req -x509 $ec -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1\n";
    {
        // The inner block closes the stream, so the script is on disk before bash reads it.
        std::ofstream out(d + "/make.sh");
        out << script;
    }
    const std::string command = "bash '" + d + "/make.sh' >'" + d + "/make.log' 2>&1";
    // Any nonzero status, including a shell that cannot start, leaves ok_ false; make.log in the
    // folder then holds openssl's output.
    ok_ = std::system(command.c_str()) == 0;
}

} // namespace testsupport
