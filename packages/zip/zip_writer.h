#pragma once

#include "zip/write_behind.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel::zip {

// A local date and time as an entry header carries it.
struct ZipTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct ZipEntryOptions {
    int level = 6;          // deflate level; 0 gives stored blocks inside a deflate stream
    std::uint32_t mode = 0644; // goes to the upper half of the external attributes
    ZipTime time;
};

// A file handed to addFile that could not be read: the system's code and the file.
class ReadError : public std::system_error
{
public:
    ReadError(std::error_code code, const std::filesystem::path& file);
    const std::filesystem::path& file() const { return m_file; }

private:
    std::filesystem::path m_file;
};

// Writes a ZIP file entry by entry: local header, deflated data, no data descriptor (the CRC and
// sizes are written into the header once the data is out), names in UTF-8, version 20. ZIP64
// fields appear only where a size, an offset or the entry count needs them. Throws
// std::runtime_error with an English text on any failure; a failed write of the archive is a
// std::system_error that carries the system's reason.
// The most bytes the deflate stream of that many bytes can take at that level: deflate's bound,
// or for level 0 (stored blocks) the size and the block headers.
std::uint64_t compressedSizeBound(std::uint64_t size, int level);
// Whether the local header of an entry of that many bytes carries ZIP64 sizes: decided before
// the data from the bound of its compressed size.
bool entryNeedsZip64(std::uint64_t size, int level);

class ZipWriter
{
public:
    explicit ZipWriter(const std::filesystem::path& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void addBytes(const std::string& name, std::string_view bytes, const ZipEntryOptions& options);
    // Reads the file once, in 1 MiB chunks; its CRC-32 is taken on a second thread while the
    // chunk before is written. A file that cannot be read throws ReadError.
    void addFile(const std::string& name, const std::filesystem::path& file, const ZipEntryOptions& options);
    // Central directory and end records; closes the file.
    void finish();

    // Tests: ZIP64 fields and end records for every entry, as if everything were large.
    static void setForceZip64(bool force);

private:
    struct Entry {
        std::string name;
        std::uint16_t dosTime = 0, dosDate = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0, uncompressed = 0, offset = 0;
        std::uint32_t mode = 0;
        bool zip64 = false;
    };
    class CrcBeside;
    // read() gives the next chunk (at most 1 MiB when ownStoredBlocks), empty at the end; crc() the
    // CRC-32 of all of them afterwards. ownStoredBlocks writes level 0 without zlib, to the same bytes.
    template <typename Source, typename Crc>
    void addEntry(const std::string& name, std::uint64_t size, const ZipEntryOptions& options, Source&& read, Crc&& crc,
                  bool ownStoredBlocks);
    template <typename Source>
    std::uint64_t deflateData(int level, Source& read);
    template <typename Source>
    std::uint64_t storeData(Source& read);
    void write(const void* data, std::size_t size);
    // An entry's data: written, and handed to the disk behind the writer in steps.
    void writeData(const void* data, std::size_t size);
    std::uint64_t position();
    void seek(std::uint64_t at);
    // Hands what the data written since the last call added to the disk's queue.
    void writeBehind();

    std::filesystem::path m_path;
    std::ofstream m_out;
    std::vector<Entry> m_entries;
    std::vector<char> m_buffers[2];
    std::unique_ptr<CrcBeside> m_crcBeside;
    std::optional<WriteBehind> m_writeBehind;
    std::uint64_t m_behindFrom = 0;
    std::uint64_t m_notBehind = 0;
    bool m_finished = false;
};

} // namespace vantrel::zip
