#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::testing {

// A file's bytes and their replacement without Qt (the Windows lane's tests use them); a file
// that cannot be read gives nothing.
inline std::string readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace vantrel::testing
