#include "platform/system_path.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace fs = std::filesystem;
using vantrel::platform::plainPath;
using vantrel::platform::systemPath;

namespace {

// Some 300 characters of folders below the root given.
std::wstring deepBelow(const std::wstring& root)
{
    std::wstring path = root;
    for (wchar_t letter = L'a'; letter < L'f'; ++letter)
        path += L"\\" + std::wstring(60, letter);
    return path;
}

std::wstring currentFolder()
{
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(DWORD(folder.size()), folder.data()));
    return folder;
}

} // namespace

TEST(SystemPath, PrefixesOnlyPathsBeyondTheLimit)
{
    const std::wstring deep = deepBelow(L"C:\\work") + L"\\p.vantrel";
    const std::wstring deepRelative = deepBelow(L"sub") + L"\\p.vantrel";
    std::wstring slashed = deepBelow(L"C:/work") + L"/x/../p.vantrel";
    for (wchar_t& c : slashed)
        if (c == L'\\')
            c = L'/';
    const struct {
        const char* what;
        std::wstring in, out;
    } cases[] = {
        {"a short path", L"C:\\work\\p.vantrel", L"C:\\work\\p.vantrel"},
        {"a short relative path", L"p.vantrel", L"p.vantrel"},
        {"a long path", deep, L"\\\\?\\" + deep},
        {"a long path in the other separators, with ..", slashed, L"\\\\?\\" + deep},
        {"a long path on a server", L"\\\\server\\share" + deep.substr(2),
         L"\\\\?\\UNC\\server\\share" + deep.substr(2)},
        {"a long relative path", deepRelative, L"\\\\?\\" + currentFolder() + L"\\" + deepRelative},
        {"a prefixed path", L"\\\\?\\" + deep, L"\\\\?\\" + deep},
        {"a device", L"\\\\.\\pipe\\" + std::wstring(300, L'p'), L"\\\\.\\pipe\\" + std::wstring(300, L'p')},
        {"nothing", L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(systemPath(c.in).native(), c.out) << c.what;
}

TEST(SystemPath, PlainPathTakesThePrefixOff)
{
    const struct {
        std::wstring in, out;
    } cases[] = {
        {L"\\\\?\\C:\\work\\p.vantrel", L"C:\\work\\p.vantrel"},
        {L"\\\\?\\UNC\\server\\share\\p.vantrel", L"\\\\server\\share\\p.vantrel"},
        {L"C:\\work\\p.vantrel", L"C:\\work\\p.vantrel"},
        // A volume without a letter has no other name.
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\p",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\p"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plainPath(c.in).native(), c.out) << fs::path(c.in).string();
    const std::wstring deep = deepBelow(L"C:\\work") + L"\\p.vantrel";
    EXPECT_EQ(plainPath(systemPath(deep)).native(), deep);
}

// Folders and a file more than 300 characters deep, made and read through the prefixed path.
TEST(SystemPath, MakesWritesAndReadsADeepFile)
{
    vantrel::testing::TempFolder temp("vantrel_long");
    std::wstring folder = temp.path().native();
    for (wchar_t letter = L'a'; letter < L'f'; ++letter) {
        folder += L"\\" + std::wstring(60, letter);
        ASSERT_TRUE(CreateDirectoryW(systemPath(folder).c_str(), nullptr)) << GetLastError();
    }
    const fs::path file = folder + L"\\p.json";
    ASSERT_GT(file.native().size(), 300u);
    HANDLE out = CreateFileW(systemPath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(out, "deep", 4, &written, nullptr));
    CloseHandle(out);
    HANDLE in =
        CreateFileW(systemPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE) << GetLastError();
    char bytes[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(in, bytes, sizeof bytes, &read, nullptr));
    CloseHandle(in);
    EXPECT_EQ(std::string(bytes, read), "deep");
}
