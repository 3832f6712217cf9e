#pragma once

#include <QByteArrayView>

#include <array>
#include <vector>

namespace vantrel::media {

// Turns the byte blocks a child writes to its standard output into 32-bit little-endian float
// samples. A sample split between two blocks is carried over: the 0 to 3 bytes after the last
// whole sample wait for the next block. One decoder per stream.
class Float32Decoder
{
public:
    // All whole samples of the carried bytes followed by the block, in storage of their own
    // (later calls never reuse it). An empty block returns nothing and keeps the carry.
    std::vector<float> add(QByteArrayView block);

    // Bytes of an incomplete sample waiting for the next block (0 to 3).
    int carried() const { return m_carrySize; }

private:
    std::array<char, 3> m_carry {};
    int m_carrySize = 0;
};

} // namespace vantrel::media
