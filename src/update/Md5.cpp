/*
 * Keeps one OpenSSL EVP MD5 context per object: the constructor allocates and initialises it,
 * Update feeds bytes, Final writes the 16-byte digest, and Hex renders it as text.
 */
#include "update/Md5.h"

#include <new>

#include <openssl/evp.h>

MD5::MD5() : m_context(EVP_MD_CTX_new())
{
    // Either failure is reported as std::bad_alloc, so any object that is constructed holds an
    // initialised context.
    if (m_context == nullptr ||
        EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_context), EVP_md5(), nullptr) != 1)
        throw std::bad_alloc();
}

MD5::~MD5()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_context));
}

void MD5::Update(const void *data, size_t length)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_context), data, length);
}

MD5::Digest MD5::Final()
{
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_context), digest.data(), &length);
    return digest;
}

MD5::Digest MD5::Of(std::string_view bytes)
{
    MD5 md5;
    md5.Update(bytes.data(), bytes.size());
    return md5.Final();
}

std::string MD5::Hex(const Digest &digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (uint8_t b : digest) {
        // The high nibble comes first: the byte 0xA5 becomes "a5".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}
