#pragma once

#include "preinstall/Certificate.h"

#include <memory>
#include <string>

namespace Preinstall {

// The machine's store of trusted publishers: a folder owned by root holding one
// PEM file per certificate, named by the certificate's SHA-1 fingerprint.
class CertificateStore {
public:
    // Where the machine's store lives: VNX7_CERT_STORE when set and not empty,
    // else /etc/vnx7/certificates/trustedpublisher.
    static std::string machineFolder();

    // Opens `folder` for adding certificates, creating it when missing. Null
    // when the folder cannot be made or the caller may not write to it.
    static std::unique_ptr<CertificateStore> openForWriting(const std::string& folder);

    // Adds the certificate, replacing the same certificate when already there.
    // The file appears complete or not at all.
    bool add(const Certificate& certificate);

    const std::string& folder() const { return folder_; }

private:
    explicit CertificateStore(std::string folder);

    std::string folder_;
};

} // namespace Preinstall
