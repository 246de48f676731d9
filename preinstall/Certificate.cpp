/*
 * Turns an owned OpenSSL certificate into the two texts that the store files it by: a hexadecimal
 * SHA-1 fingerprint and the PEM form. Both come back empty on failure, a null certificate
 * included.
 */
#include "preinstall/Certificate.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace Preinstall {

Certificate::Certificate(X509* x509) : x509_(x509) {}

std::string Certificate::fingerprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!x509_ || X509_digest(x509_.get(), EVP_sha1(), digest, &length) != 1)
        return {};

    static const char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3f becomes "3f".
        text += hexDigits[digest[i] >> 4];
        text += hexDigits[digest[i] & 0x0f];
    }
    return text;
}

std::string Certificate::pem() const
{
    if (!x509_)
        return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), x509_.get()) != 1)
        return {};
    char* data = nullptr;
    // The BIO still owns these bytes, so the return copies them before it is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data)
        return {};
    return std::string(data, static_cast<size_t>(size));
}

} // namespace Preinstall
