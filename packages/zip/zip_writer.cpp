#include "zip/zip_writer.h"

#include "platform/system_path.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>

namespace vantrel::zip {

namespace {

// UTF-8 for error texts (string() may throw on Windows for names outside the code page).
std::string pathText(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The stream keeps no reason; the system call under it left one in errno (cleared before each use).
std::error_code errnoCode()
{
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

[[noreturn]] void failWithErrno(const char* what, const std::filesystem::path& p)
{
    throw std::system_error(errnoCode(), what + (" " + pathText(p)));
}

std::atomic<bool> g_forceZip64 {false};

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kWriteBehindStep = 8 << 20;

class Bytes
{
public:
    void u16(std::uint32_t v)
    {
        m_data.push_back(char(v & 0xFF));
        m_data.push_back(char((v >> 8) & 0xFF));
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void u64(std::uint64_t v)
    {
        u32(std::uint32_t(v & kMax32));
        u32(std::uint32_t(v >> 32));
    }
    void text(const std::string& s) { m_data.append(s); }
    const std::string& data() const { return m_data; }

private:
    std::string m_data;
};

// zlib's deflateBound for an unknown stream, in 64 bits: its uLong is 32 bits on Windows and
// would wrap for entries just under 4 GiB.
std::uint64_t deflateBound64(std::uint64_t n)
{
    const std::uint64_t fixed = n + (n >> 3) + (n >> 8) + (n >> 9) + 4;
    const std::uint64_t stored = n + (n >> 5) + (n >> 7) + (n >> 11) + 7;
    return std::max(fixed, stored) + 6;
}

std::uint16_t dosTime(const ZipTime& t)
{
    if (t.year < 1980)
        return 0;
    return std::uint16_t((t.hour << 11) | (t.minute << 5) | (t.second / 2));
}

std::uint16_t dosDate(const ZipTime& t)
{
    if (t.year < 1980)
        return (1 << 5) | 1;
    return std::uint16_t(((std::min(t.year, 2107) - 1980) << 9) | (t.month << 5) | t.day);
}

} // namespace

ReadError::ReadError(std::error_code code, const std::filesystem::path& file)
    : std::system_error(code, "cannot read " + pathText(file)), m_file(file)
{
}

// The CRC-32 of a file's chunks, taken on a thread of its own while the writer's thread deflates
// and writes them and reads the next: at most two chunks are given and not yet summed.
class ZipWriter::CrcBeside
{
public:
    CrcBeside() : m_thread([this](std::stop_token stop) { run(stop); }) {}

    // Starts the sum of another file once the chunks of the last one are done with.
    void reset()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done == m_given; });
        m_crc = crc32(0, nullptr, 0);
        m_given = m_done = 0;
    }
    // The chunk stays unchanged until waitUntil has seen it summed.
    void add(std::string_view chunk)
    {
        {
            std::lock_guard lock(m_mutex);
            m_chunks[m_given % 2] = chunk;
            ++m_given;
        }
        m_changed.notify_all();
    }
    // Waits until the first `count` chunks given are summed.
    void waitUntil(std::uint64_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= count; });
    }
    std::uint32_t finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done == m_given; });
        return std::uint32_t(m_crc);
    }

private:
    void run(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (!m_changed.wait(lock, stop, [&] { return m_done < m_given; }))
                return;
            const std::string_view chunk = m_chunks[m_done % 2];
            uLong crc = m_crc;
            lock.unlock();
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
            lock.lock();
            m_crc = crc;
            ++m_done;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::string_view m_chunks[2];
    uLong m_crc = crc32(0, nullptr, 0);
    std::uint64_t m_given = 0, m_done = 0;
    std::jthread m_thread; // last: stopped and joined before the members it uses go
};

std::uint64_t compressedSizeBound(std::uint64_t size, int level)
{
    if (level != 0)
        return deflateBound64(size);
    // Level 0 writes stored blocks of at least zlib's 32 KiB window each (all but the last),
    // 5 header bytes a block, and an empty final block; counted here per 16 KiB for margin.
    return size + 5 * (size / 16384 + 2);
}

bool entryNeedsZip64(std::uint64_t size, int level)
{
    return size >= kMax32 || compressedSizeBound(size, level) >= kMax32;
}

void ZipWriter::setForceZip64(bool force)
{
    g_forceZip64 = force;
}

ZipWriter::ZipWriter(const std::filesystem::path& path) : m_path(path), m_buffers {std::vector<char>(kChunk), std::vector<char>(kChunk)}
{
    errno = 0;
    m_out.open(platform::systemPath(path), std::ios::binary | std::ios::trunc | std::ios::out);
    if (!m_out)
        failWithErrno("cannot create", path);
    m_writeBehind.emplace(path);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::write(const void* data, std::size_t size)
{
    errno = 0;
    m_out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!m_out)
        failWithErrno("cannot write", m_path);
}

// Both flush what the stream holds, so either may be where the disk turns out full.
std::uint64_t ZipWriter::position()
{
    errno = 0;
    const std::streamoff at = m_out.tellp();
    if (at < 0 || !m_out)
        failWithErrno("cannot write", m_path);
    return std::uint64_t(at);
}

void ZipWriter::writeBehind()
{
    errno = 0;
    if (!m_out.flush())
        failWithErrno("cannot write", m_path);
    const std::uint64_t end = position();
    m_writeBehind->start(m_behindFrom, end - m_behindFrom);
    m_behindFrom = end;
    m_notBehind = 0;
}

void ZipWriter::seek(std::uint64_t at)
{
    errno = 0;
    m_out.seekp(std::streamoff(at));
    if (!m_out)
        failWithErrno("cannot write", m_path);
}

void ZipWriter::writeData(const void* data, std::size_t size)
{
    write(data, size);
    m_notBehind += size;
    if (m_notBehind >= kWriteBehindStep)
        writeBehind();
}

template <typename Source>
std::uint64_t ZipWriter::deflateData(int level, Source& read)
{
    z_stream z {};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate init failed");
    std::vector<unsigned char> out(kChunk + kChunk / 8 + 64);
    std::uint64_t total = 0;
    try {
        bool last = false;
        while (!last) {
            std::string_view chunk = read();
            last = chunk.empty();
            total += chunk.size();
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = uInt(chunk.size());
            do {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR)
                    throw std::runtime_error("deflate failed");
                writeData(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0 || (last && z.avail_in != 0));
        }
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    return total;
}

// The stored blocks that zlib's level 0 makes of the same reads (of at most 1 MiB each, fed
// without a flush and then finished), written from the read buffers themselves rather than
// copied through zlib: blocks of 65535 bytes run on across the reads; what a read leaves after
// them is a block of its own when it is at least 32 KiB and otherwise waits for the next read;
// the final block holds what is still waiting, and is empty when nothing is.
template <typename Source>
std::uint64_t ZipWriter::storeData(Source& read)
{
    constexpr std::size_t kFullBlock = 65535, kLeastBlock = 32768;
    std::string waiting;
    std::uint64_t total = 0;
    const auto block = [&](bool final, std::string_view rest) {
        const std::size_t length = waiting.size() + rest.size();
        const unsigned char header[5] = {std::uint8_t(final ? 1 : 0), std::uint8_t(length), std::uint8_t(length >> 8),
                                         std::uint8_t(~length), std::uint8_t(~length >> 8)};
        writeData(header, sizeof header);
        writeData(waiting.data(), waiting.size());
        writeData(rest.data(), rest.size());
        waiting.clear();
    };
    for (;;) {
        std::string_view rest = read();
        if (rest.empty())
            break;
        total += rest.size();
        while (waiting.size() + rest.size() >= kFullBlock) {
            const std::size_t take = kFullBlock - waiting.size();
            block(false, rest.substr(0, take));
            rest.remove_prefix(take);
        }
        if (waiting.size() + rest.size() >= kLeastBlock)
            block(false, rest);
        else
            waiting.append(rest);
    }
    block(true, {});
    return total;
}

template <typename Source, typename Crc>
void ZipWriter::addEntry(const std::string& name, std::uint64_t size, const ZipEntryOptions& options, Source&& read,
                         Crc&& crc, bool ownStoredBlocks)
{
    Entry entry;
    entry.name = name;
    entry.dosTime = dosTime(options.time);
    entry.dosDate = dosDate(options.time);
    entry.mode = options.mode;
    entry.offset = position();
    // Decided before the data: the compressed size can never pass deflate's bound.
    entry.zip64 = g_forceZip64 || entryNeedsZip64(size, options.level);

    Bytes header;
    header.u32(0x04034b50);
    header.u16(entry.zip64 ? 45 : 20);
    header.u16(0x0800);
    header.u16(8);
    header.u16(entry.dosTime);
    header.u16(entry.dosDate);
    header.u32(0); // CRC and sizes follow the data
    header.u32(entry.zip64 ? kMax32 : 0);
    header.u32(entry.zip64 ? kMax32 : 0);
    header.u16(std::uint32_t(name.size()));
    header.u16(entry.zip64 ? 20 : 0);
    header.text(name);
    if (entry.zip64) {
        header.u16(0x0001);
        header.u16(16);
        header.u64(0);
        header.u64(0);
    }
    write(header.data().data(), header.data().size());
    const std::uint64_t dataStart = position();

    const std::uint64_t total = ownStoredBlocks ? storeData(read) : deflateData(options.level, read);
    entry.crc = crc();
    entry.uncompressed = total;
    entry.compressed = position() - dataStart;
    if (!entry.zip64 && (entry.compressed >= kMax32 || entry.uncompressed >= kMax32))
        throw std::runtime_error("entry grew past its header: " + name);

    const std::uint64_t end = position();
    Bytes patch;
    patch.u32(entry.crc);
    seek(entry.offset + 14);
    write(patch.data().data(), patch.data().size());
    Bytes sizes;
    if (entry.zip64) {
        seek(entry.offset + 30 + name.size() + 4);
        sizes.u64(entry.uncompressed);
        sizes.u64(entry.compressed);
    } else {
        sizes.u32(std::uint32_t(entry.compressed));
        sizes.u32(std::uint32_t(entry.uncompressed));
    }
    write(sizes.data().data(), sizes.data().size());
    seek(end);
    m_entries.push_back(std::move(entry));
}

void ZipWriter::addBytes(const std::string& name, std::string_view bytes, const ZipEntryOptions& options)
{
    bool given = false;
    addEntry(
        name, bytes.size(), options,
        [&]() -> std::string_view {
            if (given)
                return {};
            given = true;
            return bytes;
        },
        [&] {
            const uLong start = crc32(0, nullptr, 0);
            // a null buffer would reset the CRC
            return std::uint32_t(bytes.empty() ? start : crc32_z(start, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
        },
        false);
}

void ZipWriter::addFile(const std::string& name, const std::filesystem::path& file, const ZipEntryOptions& options)
{
    errno = 0;
    std::ifstream in(platform::systemPath(file), std::ios::binary);
    if (!in)
        throw ReadError(errnoCode(), file);
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file, error);
    if (error)
        throw ReadError(error, file);
    if (!m_crcBeside) {
        try {
            m_crcBeside = std::make_unique<CrcBeside>();
        } catch (const std::system_error&) {
            // no thread to spare: the sum is taken between the reads
        }
    }
    CrcBeside* const beside = m_crcBeside.get();
    if (beside)
        beside->reset();
    uLong crcHere = crc32(0, nullptr, 0);
    std::uint64_t chunks = 0;
    addEntry(
        name, size, options,
        [&]() -> std::string_view {
            std::vector<char>& buffer = m_buffers[chunks % 2];
            if (beside && chunks >= 2) // the chunk before the last one had this buffer
                beside->waitUntil(chunks - 1);
            errno = 0;
            in.read(buffer.data(), std::streamsize(buffer.size()));
            if (in.bad())
                throw ReadError(errnoCode(), file);
            const std::string_view chunk(buffer.data(), std::size_t(in.gcount()));
            if (!chunk.empty()) {
                if (beside)
                    beside->add(chunk);
                else
                    crcHere = crc32_z(crcHere, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
                ++chunks;
            }
            return chunk;
        },
        [&] { return beside ? beside->finish() : std::uint32_t(crcHere); }, options.level == 0);
}

void ZipWriter::finish()
{
    if (m_finished)
        return;
    const bool force = g_forceZip64;
    const std::uint64_t cdStart = position();
    for (const Entry& e : m_entries) {
        const bool bigSizes = e.zip64 || e.compressed >= kMax32 || e.uncompressed >= kMax32;
        const bool bigOffset = force || e.offset >= kMax32;
        Bytes extra;
        if (bigSizes || bigOffset) {
            extra.u16(0x0001);
            extra.u16((bigSizes ? 16 : 0) + (bigOffset ? 8 : 0));
            if (bigSizes) {
                extra.u64(e.uncompressed);
                extra.u64(e.compressed);
            }
            if (bigOffset)
                extra.u64(e.offset);
        }
        const bool zip64 = bigSizes || bigOffset;
        Bytes h;
        h.u32(0x02014b50);
        h.u16(zip64 ? 45 : 20); // made by: MS-DOS host, as the local headers
        h.u16(zip64 ? 45 : 20);
        h.u16(0x0800);
        h.u16(8);
        h.u16(e.dosTime);
        h.u16(e.dosDate);
        h.u32(e.crc);
        h.u32(bigSizes ? kMax32 : std::uint32_t(e.compressed));
        h.u32(bigSizes ? kMax32 : std::uint32_t(e.uncompressed));
        h.u16(std::uint32_t(e.name.size()));
        h.u16(std::uint32_t(extra.data().size()));
        h.u16(0); // comment
        h.u16(0); // disk
        h.u16(0); // internal attributes
        h.u32(e.mode << 16);
        h.u32(bigOffset ? kMax32 : std::uint32_t(e.offset));
        h.text(e.name);
        h.text(extra.data());
        write(h.data().data(), h.data().size());
    }
    const std::uint64_t cdEnd = position();
    const std::uint64_t cdSize = cdEnd - cdStart;
    const std::uint64_t count = m_entries.size();
    const bool zip64End = force || count > 0xFFFF || cdStart >= kMax32 || cdSize >= kMax32;
    Bytes tail;
    if (zip64End) {
        tail.u32(0x06064b50);
        tail.u64(44);
        tail.u16(45);
        tail.u16(45);
        tail.u32(0);
        tail.u32(0);
        tail.u64(count);
        tail.u64(count);
        tail.u64(cdSize);
        tail.u64(cdStart);
        tail.u32(0x07064b50);
        tail.u32(0);
        tail.u64(cdEnd);
        tail.u32(1);
    }
    tail.u32(0x06054b50);
    tail.u16(0);
    tail.u16(0);
    tail.u16(zip64End && count >= 0xFFFF ? 0xFFFF : std::uint32_t(count));
    tail.u16(zip64End && count >= 0xFFFF ? 0xFFFF : std::uint32_t(count));
    tail.u32(zip64End && cdSize >= kMax32 ? kMax32 : std::uint32_t(cdSize));
    tail.u32(zip64End && (cdStart >= kMax32 || force) ? kMax32 : std::uint32_t(cdStart));
    tail.u16(0);
    write(tail.data().data(), tail.data().size());
    errno = 0;
    m_out.flush();
    if (!m_out)
        failWithErrno("cannot write", m_path);
    m_out.close();
    m_finished = true;
}

} // namespace vantrel::zip
