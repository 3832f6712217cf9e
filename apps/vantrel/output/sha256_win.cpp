/*
 * Computes SHA-256 with Windows CNG. The constructor opens the algorithm provider and creates a
 * hash on it, add() feeds that hash in pieces the API can take, finish() reads the digest, and the
 * destructor releases both handles. A refused step leaves through fail() as a Sha256Error with the
 * status.
 */
#include "output/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

namespace vantrel::output {

namespace {

// NTSTATUS as Windows writes it: 0xC0000017.
std::string hexCode(std::uint64_t code)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(code));
    return text;
}

[[noreturn]] void fail(const char* what, NTSTATUS status)
{
    // NTSTATUS is signed and failures are negative; without the step through 32 bits 0xC0000017
    // would widen to 0xFFFFFFFFC0000017.
    throw Sha256Error(what, static_cast<std::uint32_t>(status));
}

} // namespace

Sha256Error::Sha256Error(const std::string& step, std::uint64_t code)
    : std::runtime_error(step + " failed: status " + hexCode(code)), m_code(code)
{
}

std::string Sha256Error::reason() const
{
    return "служба шифрования Windows (CNG) не считает SHA-256 (код " + hexCode(m_code)
        + "): перезапустите компьютер, а если не поможет — проверьте системные файлы командой sfc /scannow";
}

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    NTSTATUS status = BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status))
        fail("BCryptOpenAlgorithmProvider", status);
    // No object buffer: the system keeps the hash state itself.
    status = BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        // The destructor does not run when the constructor throws, so the provider opened above is
        // closed by hand.
        BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
        fail("BCryptCreateHash", status);
    }
}

Sha256::~Sha256()
{
    // The hash was created on the provider, so it goes first.
    BCryptDestroyHash(m_state->hash);
    BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
}

void Sha256::add(const void* data, std::size_t size)
{
    // The API takes a non-const pointer, though the bytes are input.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) { // the length is 32 bits
        // 5 GiB go in as 4294967295 bytes and then 1073741825; a plain cast would keep the low 32
        // bits and skip data.
        const ULONG part = ULONG(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        if (const NTSTATUS status = BCryptHashData(m_state->hash, bytes, part, 0); !BCRYPT_SUCCESS(status))
            fail("BCryptHashData", status);
        bytes += part;
        size -= part;
    }
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> digest {};
    // The buffer length passed must equal the digest length, 32 bytes.
    if (const NTSTATUS status = BCryptFinishHash(m_state->hash, digest.data(), ULONG(digest.size()), 0);
        !BCRYPT_SUCCESS(status))
        fail("BCryptFinishHash", status);
    return digest;
}

} // namespace vantrel::output
