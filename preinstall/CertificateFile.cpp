/*
 * Loads a whole file into memory and collects its certificates, trying DER first and PEM only when
 * that fails. Both routes use the same two decoders and append to certificates_, which open clears
 * at the start and again on failure, so one damaged PEM block also discards what the blocks before
 * it gave. OpenSSL's error queue tells the PEM loop whether it reached the end or met damage.
 */
#include "preinstall/CertificateFile.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <system_error>

namespace Preinstall {

namespace {

struct Pkcs7Free {
    void operator()(PKCS7* p7) const { PKCS7_free(p7); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;

// Directories, devices and missing paths are refused before opening; the error_code form makes a
// failed lookup return false instead of throwing.
bool readAll(const std::string& path, std::string& bytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A DER object must fill its buffer exactly; trailing bytes mean it is something else.
X509* decodeCertificate(const unsigned char* data, long size, bool trusted)
{
    const unsigned char* p = data;
    // The trusted form carries extra trust data behind the certificate. The plain decoder would
    // stop before that data, and the length check below would then refuse the block.
    X509* x509 = trusted ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size);
    // The decoder moves p past what it consumed: 900 bytes decoded from a buffer of 910 leave p 10
    // short of the end, and the object is freed.
    if (x509 && p != data + size) {
        X509_free(x509);
        return nullptr;
    }
    return x509;
}

Pkcs7Ptr decodePkcs7(const unsigned char* data, long size)
{
    const unsigned char* p = data;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, size));
    if (p7 && p != data + size)
        p7.reset();
    return p7;
}

// Only signed messages carry certificates; any other PKCS #7 type holds none.
void takeCertificates(PKCS7* message, std::vector<Certificate>& out)
{
    STACK_OF(X509)* certs = nullptr;
    if (PKCS7_type_is_signed(message) && message->d.sign)
        certs = message->d.sign->cert;
    else if (PKCS7_type_is_signedAndEnveloped(message) && message->d.signed_and_enveloped)
        certs = message->d.signed_and_enveloped->cert;
    if (!certs)
        return;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* x509 = sk_X509_value(certs, i);
        // The message keeps its own reference and drops it when it is freed, while Certificate
        // takes one over, so each certificate needs an extra reference first.
        if (x509 && X509_up_ref(x509) == 1)
            out.emplace_back(x509);
    }
}

} // namespace

bool CertificateFile::open(const std::string& path)
{
    certificates_.clear();
    std::string bytes;
    // The order matters: the size limit must hold before readPem narrows the length to the int
    // that BIO_new_mem_buf takes.
    bool ok = readAll(path, bytes)
              && bytes.size() <= static_cast<size_t>(std::numeric_limits<int>::max())
              && (readDer(bytes) || readPem(bytes));
    // Nothing is reported, so leave no errors queued behind.
    ERR_clear_error();
    if (!ok)
        certificates_.clear();
    return ok;
}

bool CertificateFile::readDer(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const long size = static_cast<long>(bytes.size());
    if (size == 0)
        return false;
    if (X509* x509 = decodeCertificate(data, size, false)) {
        certificates_.emplace_back(x509);
        return true;
    }
    if (Pkcs7Ptr p7 = decodePkcs7(data, size)) {
        // A message without certificates still counts as read, so open can succeed with an empty
        // list.
        takeCertificates(p7.get(), certificates_);
        return true;
    }
    return false;
}

bool CertificateFile::readPem(const std::string& bytes)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    if (!bio)
        return false;

    bool recognised = false;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long size = 0;
        // Errors left by the DER attempts or an earlier block would otherwise be mistaken for the
        // outcome of this read.
        ERR_clear_error();
        if (PEM_read_bio(bio.get(), &name, &header, &data, &size) != 1) {
            // Running out of blocks ends the file; any other error means a damaged block.
            const unsigned long error = ERR_peek_last_error();
            // Success needs at least one certificate or PKCS #7 block: a file holding only a key
            // ends here with recognised still false and is refused.
            return ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE
                   && recognised;
        }
        const std::string kind(name ? name : "");
        const bool ok = readPemBlock(kind, data, size, recognised);
        // All three buffers belong to this loop and are freed before the result is looked at, so a
        // refused block leaks nothing.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!ok)
            return false;
    }
}

// Blocks of other kinds (keys, requests, revocation lists) are passed over.
bool CertificateFile::readPemBlock(const std::string& kind, const unsigned char* data, long size,
                                   bool& recognised)
{
    if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD || kind == PEM_STRING_X509_TRUSTED) {
        recognised = true;
        X509* x509 = decodeCertificate(data, size, kind == PEM_STRING_X509_TRUSTED);
        if (!x509)
            return false;
        certificates_.emplace_back(x509);
        return true;
    }
    if (kind == PEM_STRING_PKCS7 || kind == PEM_STRING_CMS) {
        recognised = true;
        Pkcs7Ptr p7 = decodePkcs7(data, size);
        if (!p7)
            return false;
        takeCertificates(p7.get(), certificates_);
        return true;
    }
    // recognised stays as it was, so skipping a block neither fails the file nor makes it
    // acceptable.
    return true;
}

} // namespace Preinstall
