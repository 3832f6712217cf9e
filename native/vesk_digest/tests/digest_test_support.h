#pragma once
// Helpers shared by the digest tests: message patterns, hex, hashing through
// the public functions in one piece or in random pieces.
#include "vesk_digest/vesk_digest.h"

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace digest_tests {

using Digest = std::array<uint8_t, 32>;

// The message of length n used by the sweeps (the golden values depend on it).
inline std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 167 + n * 29 + 3);
    return bytes;
}

inline std::span<const uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string hex(std::span<const uint8_t> bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Digest sha256(std::span<const uint8_t> data)
{
    veskdg_sha256_ctx ctx;
    veskdg_sha256_init(&ctx);
    veskdg_sha256_update(&ctx, data.data(), data.size());
    Digest out;
    veskdg_sha256_final(&ctx, out.data());
    return out;
}

// Random cut points; pieces of length 0 included.
inline std::vector<size_t> randomCuts(size_t n, std::mt19937& rng)
{
    std::vector<size_t> cuts{0};
    std::uniform_int_distribution<size_t> step(0, 70);
    while (cuts.back() < n)
        cuts.push_back(std::min(n, cuts.back() + step(rng)));
    return cuts;
}

inline Digest sha256Pieces(std::span<const uint8_t> data, const std::vector<size_t>& cuts)
{
    veskdg_sha256_ctx ctx;
    veskdg_sha256_init(&ctx);
    for (size_t i = 1; i < cuts.size(); ++i)
        veskdg_sha256_update(&ctx, data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
    Digest out;
    veskdg_sha256_final(&ctx, out.data());
    return out;
}

// SHA-256 over the digests of pattern(0) .. pattern(200).
inline std::string sweepDigestHex()
{
    std::vector<uint8_t> all;
    for (size_t n = 0; n <= 200; ++n) {
        const Digest d = sha256(pattern(n));
        all.insert(all.end(), d.begin(), d.end());
    }
    return hex(sha256(all));
}

struct Vector {
    std::string message;
    const char* digest;
};

// FIPS 180-4 examples plus the pad boundaries (55/56 bytes: one or two final blocks).
inline const std::vector<Vector>& standardVectors()
{
    static const std::vector<Vector> vectors{
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    return vectors;
}

constexpr const char* kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
constexpr const char* kSweepSha = "7e3b8d7bdade62421ed7b45d18fff2fb5cc93ba148fa8297703a42a51916482f";
// SHA-256 over the little-endian CRC-32 values of pattern(0) .. pattern(200).
constexpr const char* kSweepCrc = "c9d5c5d65809212d55e13c24fcffbbf542dd829a2f7a48ee0736017a0142b7b5";

} // namespace digest_tests
