#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel::testing {

// A folder of one test's own under the system's temporary folder, removed
// with its contents at the end. The name is new on every run, so two runs
// on one machine never share a folder. Needs no Qt (the Windows lane uses it).
class TempFolder
{
public:
    explicit TempFolder(const std::string& prefix = "vantrel_test")
    {
        std::random_device device;
        std::mt19937_64 random((std::uint64_t(device()) << 32)
                               ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = base / (prefix + "_" + std::to_string(random()));
            std::error_code error;
            // Only the run that creates the folder owns it.
            if (std::filesystem::create_directory(candidate, error)) {
                m_path = candidate;
                return;
            }
        }
        throw std::runtime_error("cannot create a temporary folder under " + base.string());
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

} // namespace vantrel::testing
