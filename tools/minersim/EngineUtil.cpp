/*
 * Small shared helpers: wall-clock time, numeric IPv4 address parsing, an MD5 context held behind
 * an opaque pointer, and repeating filler text.
 */
#include "minersim/EngineUtil.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstring>

#include "minersim/Wire.h"

namespace minersim {

int64_t NowMs()
{
    // Wall-clock milliseconds since the Unix epoch, not the engine's scheduling clock.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t UnixSeconds()
{
    return NowMs() / 1000;
}

bool ToSockaddr(const std::string &address, uint16_t port, sockaddr_in &sa)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // Only numeric IPv4 text parses; a host name gives false.
    return inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

std::string Md5Final(void *ctx)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx), digest, &len);
    // The hex text covers exactly the digest length that OpenSSL reports.
    return Hex(std::string_view(reinterpret_cast<char *>(digest), len), len);
}

void *Md5New()
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    return ctx;
}

void Md5Free(void *&ctx)
{
    if (ctx)
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx));
    // The caller's pointer is nulled, so freeing the same handle twice does nothing the second
    // time.
    ctx = nullptr;
}

std::string Garbage(size_t n)
{
    static const char text[] = "#~garbage@!%&*()_+=?<>|;:^noise ";
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += text[i % (sizeof text - 1)];
    return out;
}

} // namespace minersim
