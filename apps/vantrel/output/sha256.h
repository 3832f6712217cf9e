#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel::output {

// The system's SHA-256 refused: what() is English for the log and carries the library's code;
// reason() is Russian UTF-8 for the user, names the code and says what to look at.
class Sha256Error : public std::runtime_error
{
public:
    Sha256Error(const std::string& step, std::uint64_t code);
    std::uint64_t code() const { return m_code; }
    std::string reason() const;

private:
    std::uint64_t m_code;
};

// SHA-256 through the system's own library (libcrypto, CNG), which uses the processor's SHA
// instructions where it has them. Throws Sha256Error when the library refuses.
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
