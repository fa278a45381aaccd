/*
 * Decodes the peer's bytes to text first, then strips its control characters.
 */
#include "core/PeerText.h"

#include "core/TextCodec.h"
#include "core/TextFormat.h"

std::string PeerText(std::string_view bytes)
{
    return WithoutControlCharacters(DecodeFileText(bytes));
}
