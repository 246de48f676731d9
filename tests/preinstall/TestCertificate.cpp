/*
 * Builds throwaway X.509 certificates with OpenSSL and encodes them as DER, PEM or a PKCS #7
 * bundle. One process-wide key signs them all, so the text from privateKeyPem matches each
 * certificate made here. PEM is written to a memory BIO and copied out of it, while DER goes
 * through a buffer that OpenSSL allocates and the code frees. Making or encoding a certificate
 * throws on failure, but derOfPem answers with an empty string.
 */
#include "TestCertificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr memoryBio()
{
    BioPtr bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio)
        throw std::runtime_error("BIO_new failed");
    return bio;
}

// The data pointer belongs to the BIO, so the bytes are copied out before the caller lets go of
// it.
std::string contents(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

EVP_PKEY* sharedKey()
{
    // Made on first use and kept until the process ends. If generation throws, the static stays
    // uninitialised and the next call tries again.
    static EVP_PKEY* key = [] {
        EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        if (!made)
            throw std::runtime_error("key generation failed");
        return made;
    }();
    return key;
}

struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};

// A signed-data message with no signer added and no content set serves as a plain container.
// PKCS7_add_certificate takes its own reference, so the caller's certificates remain theirs to
// free.
std::unique_ptr<PKCS7, Pkcs7Free> certificatesOnly(const std::vector<const TestCertificate*>& certificates)
{
    std::unique_ptr<PKCS7, Pkcs7Free> p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1
        || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
        throw std::runtime_error("PKCS #7 set-up failed");
    for (const auto* certificate : certificates) {
        if (PKCS7_add_certificate(p7.get(), certificate->get()) != 1)
            throw std::runtime_error("PKCS7_add_certificate failed");
    }
    return p7;
}

} // namespace

TestCertificate::TestCertificate(const std::string& commonName) : x509_(X509_new())
{
    static long serial = 1;
    X509* x = x509_.get();
    EVP_PKEY* key = sharedKey();
    X509_NAME* name = X509_get_subject_name(x);
    // The steps stop at the first failure. Version 2 is how X.509 encodes v3, the serial goes 1,
    // 2, 3 so that equal names still give different certificates, and the validity runs 24 hours
    // from now. Using the subject as issuer makes it self-signed, and signing comes last because
    // the signature covers the other fields.
    const bool ok = x && X509_set_version(x, 2) == 1
                    && ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) == 1
                    && X509_gmtime_adj(X509_getm_notBefore(x), 0)
                    && X509_gmtime_adj(X509_getm_notAfter(x), 24L * 3600)
                    && X509_set_pubkey(x, key) == 1
                    && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                                  reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                                  -1, -1, 0) == 1
                    && X509_set_issuer_name(x, name) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
    if (!ok)
        throw std::runtime_error("certificate creation failed");
}

std::string TestCertificate::der() const
{
    // A null pointer makes i2d_X509 allocate the buffer itself, hence the OPENSSL_free after the
    // copy.
    unsigned char* data = nullptr;
    const int size = i2d_X509(x509_.get(), &data);
    if (size <= 0)
        throw std::runtime_error("i2d_X509 failed");
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}

std::string TestCertificate::pem() const
{
    BioPtr bio = memoryBio();
    if (PEM_write_bio_X509(bio.get(), x509_.get()) != 1)
        throw std::runtime_error("PEM_write_bio_X509 failed");
    return contents(bio.get());
}

std::string TestCertificate::fingerprint() const
{
    const std::string bytes = der();
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    // High half first: 0xa3 becomes "a3", and the 20 bytes give 40 characters.
    for (unsigned char byte : digest) {
        text += hexDigits[byte >> 4];
        text += hexDigits[byte & 0x0f];
    }
    return text;
}

std::string TestCertificate::pkcs7Der(const std::vector<const TestCertificate*>& certificates)
{
    auto p7 = certificatesOnly(certificates);
    unsigned char* data = nullptr;
    const int size = i2d_PKCS7(p7.get(), &data);
    if (size <= 0)
        throw std::runtime_error("i2d_PKCS7 failed");
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}

std::string TestCertificate::pkcs7Pem(const std::vector<const TestCertificate*>& certificates)
{
    auto p7 = certificatesOnly(certificates);
    BioPtr bio = memoryBio();
    if (PEM_write_bio_PKCS7(bio.get(), p7.get()) != 1)
        throw std::runtime_error("PEM_write_bio_PKCS7 failed");
    return contents(bio.get());
}

std::string TestCertificate::privateKeyPem()
{
    BioPtr bio = memoryBio();
    if (PEM_write_bio_PrivateKey(bio.get(), sharedKey(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("PEM_write_bio_PrivateKey failed");
    return contents(bio.get());
}

std::string derOfPem(const std::string& pem)
{
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio)
        return {};
    X509* x509 = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!x509)
        return {};
    unsigned char* data = nullptr;
    const int size = i2d_X509(x509, &data);
    // Freed before the size is checked, so the failing return does not leak it either.
    X509_free(x509);
    if (size <= 0)
        return {};
    std::string bytes(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    OPENSSL_free(data);
    return bytes;
}
