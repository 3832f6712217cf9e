/*
 * Computes SHA-256 with OpenSSL's EVP interface. The constructor opens a digest context, add()
 * feeds it, finish() closes the digest and the destructor frees the context; a refused step leaves
 * through fail() as a Sha256Error.
 */
#include "output/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdio>

namespace vantrel::output {

namespace {

std::string hexCode(std::uint64_t code)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(code));
    return text;
}

// The library's own code of the refusal (its error queue is per thread), 0 when it left none.
[[noreturn]] void fail(const char* step)
{
    // Takes the oldest queued error and drops the rest, so they are not mistaken for the cause of
    // a later failure on this thread.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    throw Sha256Error(step, code);
}

} // namespace

Sha256Error::Sha256Error(const std::string& step, std::uint64_t code)
    : std::runtime_error("libcrypto SHA-256 " + step + " failed: error " + hexCode(code)), m_code(code)
{
}

std::string Sha256Error::reason() const
{
    return "системная библиотека libcrypto не считает SHA-256 (код " + hexCode(m_code)
        + "): проверьте, что OpenSSL установлен целиком и его настройки (OPENSSL_CONF) исправны";
}

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        // The destructor does not run for a constructor that throws, so the context is freed here;
        // freeing null is allowed.
        EVP_MD_CTX_free(m_state->context);
        fail("init");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::add(const void* data, std::size_t size)
{
    // Zero bytes change nothing and are skipped, whatever the pointer.
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1)
        fail("update");
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &length) != 1 || length != digest.size())
        fail("final");
    return digest;
}

} // namespace vantrel::output
