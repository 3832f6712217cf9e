#include "output/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantrel::output {

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : m_state(std::make_unique<State>())
{
    m_state->context = EVP_MD_CTX_new();
    if (!m_state->context || EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(m_state->context);
        throw std::runtime_error("libcrypto gives no SHA-256");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_state->context);
}

void Sha256::add(const void* data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(m_state->context, data, size) != 1)
        throw std::runtime_error("SHA-256 update failed");
}

std::array<std::uint8_t, 32> Sha256::finish()
{
    std::array<std::uint8_t, 32> digest {};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_state->context, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    return digest;
}

} // namespace vantrel::output
