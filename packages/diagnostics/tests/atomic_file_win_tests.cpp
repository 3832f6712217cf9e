#include "diagnostics/atomic_file.h"
#include "diagnostics/device_info_win.h"
#include "diagnostics/file_append.h"
#include "diagnostics/publish_file.h"
#include "platform/system_path.h"
#include "temp_folder.h"
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace vantrel::diagnostics;

namespace {

// The holder is this test program again, started with the file to hold in its environment: it
// opens the file with the sharing asked for, makes the ready file, and closes it again after
// the time asked for, or once the release file is there (at most a minute), before any test runs.
[[maybe_unused]] const bool g_holder = [] {
    wchar_t file[2048], ready[2048], release[2048], share[8], holdMs[16];
    if (!GetEnvironmentVariableW(L"VANTREL_HOLD_FILE", file, 2048))
        return false;
    GetEnvironmentVariableW(L"VANTREL_HOLD_READY", ready, 2048);
    GetEnvironmentVariableW(L"VANTREL_HOLD_RELEASE", release, 2048);
    GetEnvironmentVariableW(L"VANTREL_HOLD_SHARE", share, 8);
    GetEnvironmentVariableW(L"VANTREL_HOLD_MS", holdMs, 16);
    const HANDLE held = CreateFileW(file, GENERIC_READ, DWORD(_wtoi(share)), nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        ExitProcess(2);
    CloseHandle(CreateFileW(ready, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (const int ms = _wtoi(holdMs); ms > 0)
        Sleep(DWORD(ms));
    else
        for (int i = 0; i < 3000 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep(20);
    CloseHandle(held);
    ExitProcess(0);
}();

// A second process holding a file open: for holdMs, or until release() when none is given.
class Holder
{
public:
    Holder(const fs::path& file, DWORD share, int holdMs, const fs::path& folder)
        : m_ready(folder / ("holder" + std::to_string(++s_count) + ".ready")),
          m_release(folder / ("holder" + std::to_string(s_count) + ".release"))
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        SetEnvironmentVariableW(L"VANTREL_HOLD_FILE", file.c_str());
        SetEnvironmentVariableW(L"VANTREL_HOLD_READY", m_ready.c_str());
        SetEnvironmentVariableW(L"VANTREL_HOLD_RELEASE", m_release.c_str());
        SetEnvironmentVariableW(L"VANTREL_HOLD_SHARE", std::to_wstring(share).c_str());
        SetEnvironmentVariableW(L"VANTREL_HOLD_MS", std::to_wstring(holdMs).c_str());
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info {};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
            CloseHandle(info.hThread);
            m_process = info.hProcess;
        }
        for (const wchar_t* name : {L"VANTREL_HOLD_FILE", L"VANTREL_HOLD_READY", L"VANTREL_HOLD_RELEASE",
                                    L"VANTREL_HOLD_SHARE", L"VANTREL_HOLD_MS"})
            SetEnvironmentVariableW(name, nullptr);
    }
    ~Holder()
    {
        release();
        if (m_process) {
            WaitForSingleObject(m_process, 60000);
            CloseHandle(m_process);
        }
    }

    // True once the holder has the file open; false when it failed or did not answer in time.
    bool waitUntilHolding() const
    {
        for (int i = 0; m_process && i < 3000; ++i) {
            if (fs::exists(m_ready))
                return true;
            if (WaitForSingleObject(m_process, 10) == WAIT_OBJECT_0)
                return false;
        }
        return false;
    }
    void release() const { std::ofstream(m_release).put('r'); }
    bool ended() const { return m_process && WaitForSingleObject(m_process, 60000) == WAIT_OBJECT_0; }

private:
    static inline int s_count = 0;
    fs::path m_ready, m_release;
    HANDLE m_process = nullptr;
};

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const struct {
    const char* what;
    DWORD share;
} kSharings[] = {
    {"no sharing", 0},
    {"reading and writing shared", FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"everything shared", kShareAll},
};

} // namespace

// A scanner or a viewer holds the file for a moment: the save waits for it instead of failing.
TEST(HeldFile, AWriteWaitsForAProgramThatHoldsTheFileForAMoment)
{
    for (const auto& sharing : kSharings) {
        SCOPED_TRACE(sharing.what);
        vantrel::testing::TempFolder temp("vantrel_held");
        const fs::path target = temp / "p.json";
        write(target, "old");
        Holder holder(target, sharing.share, 1000, temp.path());
        ASSERT_TRUE(holder.waitUntilHolding());
        const AtomicWriteResult written = writeFileAtomically(target, "new", {.keepBackup = true});
        EXPECT_TRUE(written.ok) << written.error;
        EXPECT_TRUE(holder.ended());
        EXPECT_EQ(read(target), "new");
        EXPECT_EQ(read(temp / "p.json.bak"), "old");
        EXPECT_FALSE(fs::exists(temp / "p.json.tmp"));
    }
}

// The finished report archive is held by a scanner just after it was written.
TEST(HeldFile, APublishWaitsForAProgramThatHoldsThePart)
{
    vantrel::testing::TempFolder temp("vantrel_held");
    const fs::path part = temp / "report.zip.part";
    write(part, "zip");
    Holder holder(part, FILE_SHARE_READ, 1000, temp.path());
    ASSERT_TRUE(holder.waitUntilHolding());
    const PublishResult published = publishWithoutReplacing(part, temp / "report.zip");
    EXPECT_EQ(published.outcome, PublishOutcome::published) << published.error;
    EXPECT_TRUE(holder.ended());
    EXPECT_EQ(read(temp / "report.zip"), "zip");
}

// A file held for longer than the wait is told as busy, not as a matter of rights, and stays as
// it was; a read-only one is refused for its rights, as before. (Wine replaces a read-only file
// that nobody holds, so the read-only one is held too.)
TEST(HeldFile, AFileHeldToTheEndIsBusyAndAReadOnlyOneIsRefused)
{
    vantrel::testing::TempFolder temp("vantrel_held");
    const fs::path target = temp / "p.json";
    write(target, "old");
    {
        Holder holder(target, FILE_SHARE_READ, 0, temp.path());
        ASSERT_TRUE(holder.waitUntilHolding());
        const AtomicWriteResult written = writeFileAtomically(target, "new");
        EXPECT_FALSE(written.ok);
        EXPECT_EQ(written.code.value(), ERROR_SHARING_VIOLATION) << written.error;
        holder.release();
        EXPECT_TRUE(holder.ended());
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(fs::exists(temp / "p.json.tmp"));

    ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    {
        Holder holder(target, FILE_SHARE_READ, 0, temp.path());
        ASSERT_TRUE(holder.waitUntilHolding());
        const AtomicWriteResult refused = writeFileAtomically(target, "new");
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.code.value(), ERROR_ACCESS_DENIED) << refused.error;
    }
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read(target), "old");
}

// A stale temporary that is a second name of another file is replaced by a new file, not
// written into: the other file keeps its bytes.
TEST(AtomicFileWin, ATemporaryIsMadeAnewNotOpened)
{
    vantrel::testing::TempFolder temp("vantrel_atomic");
    const fs::path other = temp / "other.json";
    write(other, "keep");
    ASSERT_TRUE(CreateHardLinkW((temp / "p.json.tmp").c_str(), other.c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(writeFileAtomically(temp / "p.json", "new").ok);
    EXPECT_EQ(read(temp / "p.json"), "new");
    EXPECT_EQ(read(other), "keep");
    EXPECT_FALSE(fs::exists(temp / "p.json.tmp"));
}

// Links are judged by the file's attributes, not by std::filesystem, which mingw's runtime
// cannot ask about links at all. Wine makes no links (CreateSymbolicLinkW answers success and
// makes nothing, FSCTL_SET_REPARSE_POINT is not supported), so only files that are none, and
// a name with nothing there yet, are tried here: each is written where it is.
TEST(AtomicFileWin, WhatIsNoLinkIsWrittenWhereItIs)
{
    vantrel::testing::TempFolder temp("vantrel_atomic");
    const fs::path target = temp / "p.json";
    const fs::path deep = vantrel::platform::systemPath(temp / std::string(250, 'd') / "p.json");
    for (const fs::path& path : {target, deep, temp / "missing" / "p.json"}) {
        fs::path followed = path;
        std::string error;
        std::error_code code;
        EXPECT_TRUE(Internal::followLinks(followed, error, code)) << error;
        EXPECT_EQ(followed, path);
    }
    write(target, "old");
    EXPECT_EQ(writtenFileOf(target), target);
}

// A link to a folder, made on the host (wine's drive Z: is the host's root), is a reparse point
// to Win32 and is followed through a handle to the folder it names.
TEST(AtomicFileWin, AHostLinkIsFollowedToWhatItNames)
{
#ifndef VANTREL_HOST_LINKS
    GTEST_SKIP() << "no link made on the host";
#else
    const fs::path links = fs::path(L"Z:" + fs::path(VANTREL_HOST_LINKS).make_preferred().native());
    const DWORD attributes = GetFileAttributesW((links / "link").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(writtenFileOf(links / "link"), links / "folder");
    // Below the link nothing is a link: the system takes the way through it.
    EXPECT_EQ(writtenFileOf(links / "link" / "p.json"), links / "link" / "p.json");
#endif
}

// A project more than 300 characters deep: its save with the previous version, the log's
// lines, a package and its publish all work there.
TEST(LongPath, FilesDeeperThanTheLimitAreWrittenAndRead)
{
    vantrel::testing::TempFolder temp("vantrel_long");
    fs::path folder = temp.path();
    for (char letter = 'a'; letter < 'f'; ++letter) {
        folder /= std::string(60, letter);
        ASSERT_TRUE(CreateDirectoryW(vantrel::platform::systemPath(folder).c_str(), nullptr)) << GetLastError();
    }
    const fs::path project = folder / "p.vantrel";
    ASSERT_GT(project.native().size(), 300u);
    ASSERT_TRUE(writeFileAtomically(project, "v1").ok);
    const AtomicWriteResult second = writeFileAtomically(project, "v2", {.keepBackup = true});
    ASSERT_TRUE(second.ok) << second.error;
    std::string error;
    ASSERT_TRUE(Internal::appendLines(folder / "app.jsonl", {"line\n"}, error)) << error;
    {
        vantrel::zip::ZipWriter zip(folder / "package.zip.part");
        zip.addFile("p.vantrel", project, {});
        zip.finish();
    }
    EXPECT_EQ(publishWithoutReplacing(folder / "package.zip.part", folder / "package.zip").outcome,
              PublishOutcome::published);
    const auto readLong = [](const fs::path& file) { return read(vantrel::platform::systemPath(file)); };
    EXPECT_EQ(readLong(project), "v2");
    EXPECT_EQ(readLong(folder / "p.vantrel.bak"), "v1");
    EXPECT_EQ(readLong(folder / "app.jsonl"), "line\n");
    EXPECT_EQ(readLong(folder / "package.zip").substr(0, 2), "PK");
}

TEST(WindowsProductName, Windows11IsToldByItsBuild)
{
    const struct {
        const char* product;
        std::int64_t build;
        const char* name;
    } cases[] = {
        {"Windows 10 Pro", 22000, "Windows 11 Pro"},
        {"Windows 10 Home", 26100, "Windows 11 Home"},
        {"Windows 10 Enterprise LTSC 2024", 26100, "Windows 11 Enterprise LTSC 2024"},
        {"Windows 10", 22631, "Windows 11"},
        {"Windows 10 Pro", 19045, "Windows 10 Pro"},
        {"Windows 10 Pro", 21999, "Windows 10 Pro"},
        {"Windows Server 2025 Datacenter", 26100, "Windows Server 2025 Datacenter"},
        {"Windows 7 Ultimate", 7601, "Windows 7 Ultimate"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Internal::windowsProductName(c.product, c.build), c.name) << c.product << " " << c.build;
}
