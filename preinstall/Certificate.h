#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace Preinstall {

// One X.509 certificate, owned. Move-only.
class Certificate {
public:
    // Takes over one reference of `x509`.
    explicit Certificate(X509* x509);

    // Lower-case hexadecimal SHA-1 digest of the encoded certificate;
    // empty when it cannot be computed.
    std::string fingerprint() const;

    // The certificate as PEM text; empty when it cannot be encoded.
    std::string pem() const;

    X509* get() const { return x509_.get(); }

private:
    struct Free {
        void operator()(X509* x509) const { X509_free(x509); }
    };
    std::unique_ptr<X509, Free> x509_;
};

} // namespace Preinstall
