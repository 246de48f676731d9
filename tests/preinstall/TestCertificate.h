#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

// A freshly made self-signed certificate and the encodings the tests feed the program.
class TestCertificate {
public:
    explicit TestCertificate(const std::string& commonName);

    std::string der() const;
    std::string pem() const;
    // Lower-case hexadecimal SHA-1 digest of the DER encoding.
    std::string fingerprint() const;
    X509* get() const { return x509_.get(); }

    // A PKCS #7 signed message carrying only the given certificates.
    static std::string pkcs7Der(const std::vector<const TestCertificate*>& certificates);
    static std::string pkcs7Pem(const std::vector<const TestCertificate*>& certificates);
    // The PEM text of the private key every test certificate shares.
    static std::string privateKeyPem();

private:
    struct Free {
        void operator()(X509* x509) const { X509_free(x509); }
    };
    std::unique_ptr<X509, Free> x509_;
};

// The DER encoding of the first certificate in a PEM text; empty when there is none.
std::string derOfPem(const std::string& pem);
