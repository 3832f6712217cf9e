/*
 * Writes a digest as hex text, on top of whichever platform's finish() is built in.
 */
#include "output/sha256.h"

namespace vantrel::output {

std::string Sha256::finishHex()
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const std::uint8_t b : finish()) {
        // High half first: 0xA7 gives "a7".
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0xF]);
    }
    return hex;
}

} // namespace vantrel::output
