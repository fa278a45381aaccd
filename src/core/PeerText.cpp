#include "core/PeerText.h"

#include "core/TextCodec.h"

std::string PeerText(std::string_view bytes)
{
    std::string text = DecodeFileText(bytes);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        out.push_back(c);
    }
    return out;
}
