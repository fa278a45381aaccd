#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// MD5 (RFC 1321) through OpenSSL's EVP digest interface. One object digests one message;
// Final may be called once. Not shared between threads.
class MD5 {
public:
    using Digest = std::array<uint8_t, 16>;

    MD5();
    ~MD5();
    MD5(const MD5 &) = delete;
    MD5 &operator=(const MD5 &) = delete;

    void Update(const void *data, size_t length);
    Digest Final();

    static Digest Of(std::string_view bytes);
    static std::string Hex(const Digest &digest); // 32 lower-case digits

private:
    void *m_context; // EVP_MD_CTX
};
