#pragma once

#include <cstdint>
#include <filesystem>

namespace vantrel::zip {

// Asks the system to start writing a range of a file's cached bytes to the disk, without waiting
// for it, so that the disk works while the writer goes on and the sync at the end has little
// left to do. Only a hint: failures are ignored, durability still comes from the sync. Linux
// keeps gigabytes dirty until asked (sync_file_range); Windows' cache writes behind on its own,
// so there it does nothing.
class WriteBehind
{
public:
    explicit WriteBehind(const std::filesystem::path& file);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    void start(std::uint64_t from, std::uint64_t length);

private:
    int m_fd = -1;
};

} // namespace vantrel::zip
