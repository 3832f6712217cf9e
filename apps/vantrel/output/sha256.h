#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel::output {

// SHA-256 through the system's own library (libcrypto, CNG), which uses the processor's SHA
// instructions where it has them. Throws std::runtime_error (English, for the log) when the
// library refuses.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> finish();
    // finish() as 64 lower-case hex digits.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace vantrel::output
