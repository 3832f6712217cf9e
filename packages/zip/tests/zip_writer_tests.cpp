#include "zip/zip_writer.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

namespace vantrel::zip {
namespace {

std::uint32_t u16(const std::string& b, std::size_t at)
{
    return std::uint8_t(b[at]) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}
std::uint32_t u32(const std::string& b, std::size_t at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string inflateRaw(std::string_view compressed, std::size_t expected)
{
    std::string out(expected, '\0');
    z_stream z {};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, expected);
    inflateEnd(&z);
    return out;
}

struct Read {
    std::string name, data;
    std::uint32_t flags, mode;
};

// Walks the central directory and reads every entry through its local header, checking that
// header and directory agree and that the local header already carries CRC and sizes.
std::vector<Read> readZip(const std::string& zip)
{
    std::vector<Read> result;
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(end, std::string::npos);
    std::size_t at = u32(zip, end + 16);
    for (std::uint32_t i = 0; i < u16(zip, end + 10); ++i) {
        EXPECT_EQ(u32(zip, at), 0x02014b50u);
        const std::uint32_t crc = u32(zip, at + 16), compressed = u32(zip, at + 20), size = u32(zip, at + 24);
        const std::uint32_t nameLength = u16(zip, at + 28);
        const std::size_t local = u32(zip, at + 42);
        Read r {zip.substr(at + 46, nameLength), {}, u16(zip, local + 6), u32(zip, at + 38) >> 16};
        EXPECT_EQ(u32(zip, local), 0x04034b50u);
        EXPECT_EQ(u32(zip, local + 14), crc) << r.name;
        EXPECT_EQ(u32(zip, local + 18), compressed) << r.name;
        EXPECT_EQ(u32(zip, local + 22), size) << r.name;
        const std::size_t data = local + 30 + u16(zip, local + 26) + u16(zip, local + 28);
        r.data = inflateRaw(std::string_view(zip).substr(data, compressed), size);
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(r.data.data()), uInt(r.data.size())), crc) << r.name;
        result.push_back(std::move(r));
        at += 46 + nameLength + u16(zip, at + 30) + u16(zip, at + 32);
    }
    return result;
}

std::filesystem::path uniqueDir()
{
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto dir = std::filesystem::temp_directory_path() / ("zip_tests_" + std::to_string(stamp) + "_" + std::to_string(std::random_device {}()));
    std::filesystem::create_directories(dir);
    return dir;
}

class ZipWriterFiles : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ZipWriter::setForceZip64(false);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::filesystem::path m_dir = uniqueDir();
};

TEST_F(ZipWriterFiles, EntriesReadBackInOrderWithoutADataDescriptor)
{
    std::string big(3 << 20, '\0'); // more than one read chunk
    std::mt19937 random(7);
    for (char& c : big)
        c = char(random() % 16);
    std::ofstream(m_dir / "big.bin", std::ios::binary).write(big.data(), std::streamsize(big.size()));

    const auto path = m_dir / "out.zip";
    ZipWriter zip(path);
    zip.addBytes("meta.json", "{\"a\": 1}", {});
    zip.addBytes("пусто.txt", "", {.level = 0, .mode = 0600, .time = {}});
    zip.addFile("files/big.bin", m_dir / "big.bin", {.level = 1, .mode = 0644, .time = {}});
    zip.finish();

    const auto entries = readZip(readAll(path));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "meta.json");
    EXPECT_EQ(entries[0].data, "{\"a\": 1}");
    EXPECT_EQ(entries[1].name, "пусто.txt");
    EXPECT_EQ(entries[1].data, "");
    EXPECT_EQ(entries[1].mode, 0600u);
    EXPECT_EQ(entries[2].data, big);
    for (const Read& e : entries)
        EXPECT_EQ(e.flags, 0x0800u) << e.name; // UTF-8 names, never bit 3
}

// The bytes of an archive as the writer has always made them, pinned by their length and CRC-32:
// stored entries of sizes around zlib's blocks and the 1 MiB reads, a deflated one and an
// empty one. A change in the framing, a CRC or a header shows here before it reaches a package.
TEST_F(ZipWriterFiles, ArchiveBytesStayTheSame)
{
    std::mt19937 random(11);
    const std::size_t sizes[] = {0, 1, 65535, 65536, 1 << 20, (1 << 20) + 1, (3 << 20) + 7, (9 << 20) + 123};
    const auto path = m_dir / "out.zip";
    {
        ZipWriter zip(path);
        zip.addBytes("manifest.json", std::string(5000, 'm') + "{\"a\": [1, 2, 3]}", {6, 0644, {2026, 3, 4, 5, 6, 8}});
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            std::string bytes(sizes[i], '\0');
            for (char& c : bytes)
                c = char(random());
            const auto file = m_dir / ("clip-" + std::to_string(i) + ".mp4");
            std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            zip.addFile("files/att-" + std::to_string(i + 1) + ".mp4", file,
                        {0, 0100600u + std::uint32_t(i), {2025, 12, 31, 23, 59, int(i)}});
        }
        zip.finish();
    }
    const std::string bytes = readAll(path);
    EXPECT_EQ(bytes.size(), 14813452u);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())), 957291525u);
    EXPECT_EQ(readZip(bytes).size(), std::size(sizes) + 1);
}

// The stored entries of files are zlib's own level-0 stream of the same 1 MiB reads, byte for
// byte: sizes around its 65535-byte blocks, its 32 KiB least block and the reads' edges, where
// a read's remainder waits for the next read or goes out as a block of its own.
TEST_F(ZipWriterFiles, StoredFilesAreZlibsLevelZeroStream)
{
    const auto zlibStream = [](const std::string& data) {
        z_stream z {};
        EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out, piece((1 << 20) + (1 << 17) + 64, '\0');
        for (std::size_t at = 0;;) {
            const std::size_t take = std::min<std::size_t>(data.size() - at, 1 << 20);
            const bool last = take == 0;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
            z.avail_in = uInt(take);
            do {
                z.next_out = reinterpret_cast<Bytef*>(piece.data());
                z.avail_out = uInt(piece.size());
                EXPECT_NE(deflate(&z, last ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
                out.append(piece.data(), piece.size() - z.avail_out);
            } while (z.avail_out == 0 || (last && z.avail_in != 0));
            if (last)
                break;
            at += take;
        }
        deflateEnd(&z);
        return out;
    };
    std::vector<std::size_t> sizes = {0, 1, 32767, 32768, 50000, 65534, 65535, 65536, 98302, 98303, 131070,
                                      1 << 20, (1 << 20) + 1, (1 << 20) + 32751, (1 << 20) + 32752,
                                      (1 << 20) + 65519, (1 << 20) + 65520, (2 << 20) - 1, (5 << 20) + 40000};
    std::mt19937 random(5);
    for (int i = 0; i < 12; ++i)
        sizes.push_back(random() % (6 << 20));
    const auto path = m_dir / "out.zip";
    std::vector<std::string> contents;
    {
        ZipWriter zip(path);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::string bytes(sizes[i], '\0');
            for (char& c : bytes)
                c = char(random());
            const auto file = m_dir / ("f" + std::to_string(i));
            std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
            zip.addFile("f" + std::to_string(i), file, {0, 0644, {}});
            contents.push_back(std::move(bytes));
        }
        zip.finish();
    }
    const std::string zip = readAll(path);
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(u32(zip, at), 0x04034b50u) << sizes[i];
        const std::size_t data = at + 30 + u16(zip, at + 26) + u16(zip, at + 28);
        const std::size_t compressed = u32(zip, at + 18);
        EXPECT_TRUE(zip.compare(data, compressed, zlibStream(contents[i])) == 0) << "size " << sizes[i];
        EXPECT_EQ(u32(zip, at + 14), crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()), uInt(sizes[i])))
            << sizes[i];
        at = data + compressed;
    }
    EXPECT_EQ(readZip(zip).size(), sizes.size());
}

TEST_F(ZipWriterFiles, FailuresThrow)
{
    EXPECT_THROW(ZipWriter(m_dir / "missing" / "out.zip"), std::runtime_error);
    ZipWriter zip(m_dir / "out.zip");
    EXPECT_THROW(zip.addFile("x", m_dir / "absent.bin", {}), std::runtime_error);
}

// A file that cannot be read names itself and keeps the system's code, so that the caller can
// tell the user why in their language; the archive goes on taking entries afterwards.
TEST_F(ZipWriterFiles, UnreadableFilesKeepTheirCode)
{
    std::filesystem::create_directories(m_dir / "folder.mp4");
    const struct {
        std::filesystem::path file;
        std::errc code;
    } cases[] = {{m_dir / "absent.mp4", std::errc::no_such_file_or_directory},
#ifdef _WIN32
                 {m_dir / "folder.mp4", std::errc::permission_denied}}; // what Windows says of a folder
#else
                 {m_dir / "folder.mp4", std::errc::is_a_directory}};
#endif
    const auto path = m_dir / "out.zip";
    ZipWriter zip(path);
    for (const auto& c : cases) {
        try {
            zip.addFile("files/x.mp4", c.file, {});
            ADD_FAILURE() << c.file << ": no error";
        } catch (const ReadError& e) {
            EXPECT_EQ(e.code(), c.code) << c.file << ": " << e.what();
            EXPECT_EQ(e.file(), c.file);
        }
    }
    zip.addBytes("after.txt", "после", {});
    zip.finish();
    const auto entries = readZip(readAll(path));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].data, "после");
}

TEST(ZipWriter, Zip64DecidedFromTheBoundOfTheCompressedSize)
{
    // Sizes whose deflate bound passes 4 GiB while the size itself does not must get ZIP64
    // sizes, also where zlib's own bound is 32 bits wide.
    const struct {
        std::uint64_t size;
        bool zip64;
    } cases[] = {{0, false}, {1 << 20, false}, {3'500'000'000ull, false}, {0xF0000000ull, true},
                 {0xFFFFFFFEull, true}, {0xFFFFFFFFull, true}, {0x100000000ull, true}, {50ull << 32, true}};
    for (const auto& c : cases)
        EXPECT_EQ(entryNeedsZip64(c.size, 6), c.zip64) << c.size;
    // Never below the bound zlib itself gives where its width allows it.
    for (std::uint64_t size : {0ull, 1ull, 1000ull, 1ull << 20, 123'456'789ull, 3'700'000'000ull}) {
        if (size > std::uint64_t(~uLong(0)))
            continue;
        const std::uint64_t zlibBound = deflateBound(nullptr, uLong(size));
        EXPECT_EQ(entryNeedsZip64(size, 6), zlibBound >= 0xFFFFFFFFull || size >= 0xFFFFFFFFull) << size;
    }
}

// Stored entries (level 0, the clips) get ZIP64 sizes only where their real size may pass
// 4 GiB, and their bound holds for what zlib writes.
TEST(ZipWriter, StoredEntriesAreBoundByTheirRealSize)
{
    const struct {
        std::uint64_t size;
        bool zip64;
    } cases[] = {{0, false}, {3'800'000'000ull, false}, {4'200'000'000ull, false}, {0xFFE00000ull, false},
                 {0xFFF00000ull, true},
                 {0xFFFF0000ull, true}, {0xFFFFFFFFull, true}, {50ull << 32, true}};
    for (const auto& c : cases)
        EXPECT_EQ(entryNeedsZip64(c.size, 0), c.zip64) << c.size;

    for (const std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(32767), std::size_t(32768),
                                   std::size_t(65535), std::size_t(65536), std::size_t(1 << 20) + 1,
                                   std::size_t(3 << 20) + 7}) {
        const std::string data(size, 'x');
        z_stream z {};
        ASSERT_EQ(deflateInit2(&z, 0, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(size + 1024 * 1024, '\0');
        std::uint64_t written = 0;
        // In 1 MiB pieces, as the writer reads files.
        for (std::size_t at = 0;; at += std::min<std::size_t>(size - at, 1 << 20)) {
            const bool last = at == size;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
            z.avail_in = uInt(last ? 0 : std::min<std::size_t>(size - at, 1 << 20));
            z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
            z.avail_out = uInt(out.size() - written);
            ASSERT_NE(deflate(&z, last ? Z_FINISH : Z_NO_FLUSH), Z_STREAM_ERROR);
            written = out.size() - z.avail_out;
            if (last)
                break;
        }
        deflateEnd(&z);
        EXPECT_LE(written, compressedSizeBound(size, 0)) << size;
    }
}

} // namespace
} // namespace vantrel::zip
