#pragma once

#include "preinstall/Certificate.h"

#include <string>
#include <vector>

namespace Preinstall {

// Reads the certificates held by one file: a single certificate or a PKCS #7
// message, each DER-encoded or PEM-armoured, or several PEM blocks in a row.
class CertificateFile {
public:
    // False when the file cannot be read or is none of the forms above; the
    // certificates are then empty. A valid container may hold no certificate.
    bool open(const std::string& path);

    // In the order the file holds them.
    const std::vector<Certificate>& certificates() const { return certificates_; }

private:
    bool readDer(const std::string& bytes);
    bool readPem(const std::string& bytes);
    bool readPemBlock(const std::string& kind, const unsigned char* data, long size, bool& recognised);

    std::vector<Certificate> certificates_;
};

} // namespace Preinstall
