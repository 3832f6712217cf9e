#include "media/peaks/float32_decoder.h"

#include <bit>
#include <cstring>

namespace vantrel::media {

static_assert(std::endian::native == std::endian::little, "samples are copied as they come: little-endian hosts only");
static_assert(sizeof(float) == 4);

std::vector<float> Float32Decoder::add(QByteArrayView block)
{
    if (block.isEmpty())
        return {}; // an empty read may come without data: memcpy must not see its null pointer
    const qsizetype total = m_carrySize + block.size();
    std::vector<float> samples(size_t(total / 4));
    if (samples.empty()) {
        std::memcpy(m_carry.data() + m_carrySize, block.data(), size_t(block.size()));
        m_carrySize = int(total);
        return samples;
    }
    const char* in = block.data();
    char* out = reinterpret_cast<char*>(samples.data());
    // The carried bytes and the head of the block make the first sample; the rest is one copy.
    std::memcpy(out, m_carry.data(), size_t(m_carrySize));
    const size_t fromBlock = samples.size() * 4 - size_t(m_carrySize);
    std::memcpy(out + m_carrySize, in, fromBlock);
    m_carrySize = int(block.size() - qsizetype(fromBlock));
    std::memcpy(m_carry.data(), in + fromBlock, size_t(m_carrySize));
    return samples;
}

} // namespace vantrel::media
