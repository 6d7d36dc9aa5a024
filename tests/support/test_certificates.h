#pragma once
// Certificates made for one test run by openssl, for real TLS servers on 127.0.0.1:
//   ca.pem                 an authority of the test's own (the "extra CA file")
//   leaf.pem, leaf.key     127.0.0.1, vouched for by ca.pem
//   system/                a hashed folder holding sys.pem, an authority that stands
//                          in for the system's store
//   sysleaf.pem, sysleaf.key  127.0.0.1, vouched for by sys.pem
//   self.pem, self.key     127.0.0.1, vouched for by no one
#include "support/temp_dir.h"

#include <string>

namespace testsupport {

class TestCertificates {
public:
    TestCertificates();
    bool ok() const { return ok_; }
    std::string file(const char* name) const { return (dir_.path() / name).string(); }

private:
    TempDir dir_;
    bool ok_ = false;
};

} // namespace testsupport
