#include "runner/runner_platform.h"
#include "runner/win32_runner.h"
#include "sha1.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cwctype>
#include <string>
#include <vector>

using namespace vantrel::runner;
using vantrel::runner::testing::sha1Hex;
using vantrel::runner::testing::utf16leBytes;

namespace {

std::wstring expectedName(const std::wstring& longFolder)
{
    std::wstring lowered = longFolder;
    for (wchar_t& c : lowered)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c + 32);
    const std::string hex = sha1Hex(utf16leBytes(lowered));
    return kInstanceMutexPrefix + std::wstring(hex.begin(), hex.end());
}

// A folder of its own under the temporary folder, removed afterwards.
class TempFolder
{
public:
    TempFolder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        wchar_t longTemp[MAX_PATH];
        GetLongPathNameW(temp, longTemp, MAX_PATH);
        m_path = std::wstring(longTemp) + L"vantrel-runner-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
            RemoveDirectoryW(it->c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    std::wstring make(const std::wstring& name)
    {
        const std::wstring path = m_path + L"\\" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        m_made.push_back(path);
        return path;
    }

private:
    std::wstring m_path;
    std::vector<std::wstring> m_made;
};

std::string utf8(const char8_t* text)
{
    return reinterpret_cast<const char*>(text);
}

} // namespace

TEST(InstanceMutexName, KnownValues)
{
    EXPECT_EQ(sha1Hex({'a', 'b', 'c'}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Folders that do not exist keep their form; only A-Z are lowered.
    EXPECT_EQ(instanceMutexNameForFolder(L"C:\\Program Files\\VESK"),
        L"Local\\VESK.Instance.vesk_vantrel.2283895f7bd86717be0a9ea25a7059c81cf4d8cc");
    EXPECT_EQ(instanceMutexNameForFolder(L"C:\\Видео\\Вантрел"),
        L"Local\\VESK.Instance.vesk_vantrel.640fa85e6e9ba09030599b1a1541a1c7fb8a0ce9");
}

TEST(InstanceMutexName, RealFolders)
{
    TempFolder temp;
    const std::wstring plain = temp.make(L"plain");
    const std::wstring upper = temp.make(L"UPPER Case");
    const std::wstring cyrillic = temp.make(L"Папка Вантрела");
    const std::wstring longName = temp.make(L"A rather long folder name");

    EXPECT_EQ(instanceMutexNameForFolder(plain), expectedName(plain));
    EXPECT_EQ(instanceMutexNameForFolder(upper), expectedName(upper));
    EXPECT_EQ(instanceMutexNameForFolder(cyrillic), expectedName(cyrillic));

    // Latin case does not matter, Cyrillic case does.
    std::wstring upperAll = upper;
    for (wchar_t& c : upperAll)
        c = static_cast<wchar_t>(std::towupper(c));
    EXPECT_EQ(instanceMutexNameForFolder(upperAll), instanceMutexNameForFolder(upper));
    EXPECT_NE(instanceMutexNameForFolder(L"C:\\Нет\\Папка"), instanceMutexNameForFolder(L"C:\\Нет\\ПАПКА"));
    EXPECT_NE(instanceMutexNameForFolder(plain), instanceMutexNameForFolder(longName));

    // The 8.3 form of a folder names the same instance as its long form.
    wchar_t shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(longName.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(length, 0u);
    if (std::wstring(shortPath) == longName)
        GTEST_SKIP() << "the file system gives no short names";
    EXPECT_EQ(instanceMutexNameForFolder(shortPath), expectedName(longName));
}

TEST(InstanceMutexName, FolderOfPath)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* folder; // null: no separator
    };
    const Case cases[] = {
        {L"C:\\Program Files\\VESK\\vesk_vantrel.exe", L"C:\\Program Files\\VESK"},
        {L"C:\\VESK/vesk_vantrel.exe", L"C:\\VESK"},
        {L"C:/VESK\\sub/vesk_vantrel.exe", L"C:/VESK\\sub"},
        {L"C:\\vesk_vantrel.exe", L"C:"},
        {L"vesk_vantrel.exe", nullptr},
    };
    for (const Case& c : cases) {
        const auto folder = folderOfPath(c.path);
        if (c.folder) {
            ASSERT_TRUE(folder.has_value());
            EXPECT_EQ(*folder, c.folder);
        } else {
            EXPECT_FALSE(folder.has_value());
        }
    }
}

TEST(InstanceMutexName, ModulePathGrowsUntilItFits)
{
    // Behaves as GetModuleFileNameW: a cut path returns the buffer size.
    for (const size_t length : {259u, 260u, 600u, 1040u}) {
        SCOPED_TRACE(length);
        const std::wstring path = L"C:\\" + std::wstring(length - 3, L'x');
        std::vector<unsigned long> sizes;
        const std::wstring read = readModulePath([&](wchar_t* buffer, unsigned long size) {
            sizes.push_back(size);
            const size_t copied = std::min<size_t>(path.size(), size - 1);
            path.copy(buffer, copied);
            buffer[copied] = L'\0';
            return path.size() >= size ? size : static_cast<unsigned long>(path.size());
        });
        EXPECT_EQ(read, path);
        EXPECT_EQ(sizes.front(), 260u);
        for (size_t i = 1; i < sizes.size(); ++i)
            EXPECT_EQ(sizes[i], sizes[i - 1] * 2);
        EXPECT_GT(sizes.back(), path.size());
    }
    EXPECT_TRUE(readModulePath([](wchar_t*, unsigned long) { return 0ul; }).empty());
}

TEST(InstanceMutexName, OfTheRunningExecutable)
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::wstring folder = *folderOfPath(std::wstring(path, length));
    EXPECT_EQ(instanceMutexName(), instanceMutexNameForFolder(folder));
}

TEST(InstanceMutex, SecondCreateSeesTheFirst)
{
    const std::wstring name = instanceMutexNameForFolder(
        L"C:\\mutex test " + std::to_wstring(GetCurrentProcessId()));
    ASSERT_TRUE(holdInstanceMutex(name));

    HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_NE(second, nullptr);
    CloseHandle(second);
    // Still held after that handle is gone.
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
}

TEST(ProcessPreparation, HoldsTheMutexAndInitialisesComSingleThreaded)
{
    prepareProcess();
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName().c_str());
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    // The thread is in an apartment already: same model again answers S_FALSE,
    // another model RPC_E_CHANGED_MODE.
    const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(again, S_FALSE);
    if (SUCCEEDED(again))
        CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    finishProcess();
}

TEST(CommandLine, ArgumentsAsUtf8WithoutProgramPath)
{
    const auto args = argsUtf8FromCommandLine(
        L"\"C:\\Program Files\\VESK\\vesk_vantrel.exe\" \"C:\\Видео\\Пример 1.mp4\" plain \"\" "
        L"bad\xD800half --after-exit=12");
    const std::vector<std::string> expected{utf8(u8"C:\\Видео\\Пример 1.mp4"), "plain", "", "",
        "--after-exit=12"};
    EXPECT_EQ(args, expected);

    EXPECT_EQ(argsUtf8FromCommandLine(L"vesk_vantrel.exe"), std::vector<std::string>{});
    EXPECT_EQ(utf8FromWide(nullptr), "");
    EXPECT_EQ(utf8FromWide(L"\xDC00"), "");
    EXPECT_EQ(utf8FromWide(L"\xD83D\xDE00"), utf8(u8"\U0001F600"));
    EXPECT_EQ(utf8FromWide(std::wstring(40000, L'a').c_str()).size(), 32767u);
}

TEST(WindowTheme, ReadsTheLightThemeSetting)
{
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    const auto before = appsUseLightTheme();
    for (const DWORD value : {0ul, 1ul}) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value,
                      sizeof value), ERROR_SUCCESS);
        EXPECT_EQ(appsUseLightTheme(), std::optional<unsigned long>(value));
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    EXPECT_EQ(appsUseLightTheme(), std::nullopt);
    // Without the setting the title bar is left alone (no window is touched).
    EXPECT_FALSE(updateWindowTheme(nullptr));

    if (before) {
        const DWORD value = *before;
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
    }
}

TEST(WindowTheme, FollowsTheColourAndTheAppModeAnnouncements)
{
    wchar_t immersive[] = L"ImmersiveColorSet";
    wchar_t other[] = L"Environment";
    const auto text = [](wchar_t* t) { return static_cast<long long>(reinterpret_cast<LPARAM>(t)); };
    const struct {
        UINT message;
        long long lParam;
        bool announces;
    } cases[] = {
        {WM_DWMCOLORIZATIONCOLORCHANGED, 0, true},
        {WM_SETTINGCHANGE, text(immersive), true},
        {WM_SETTINGCHANGE, text(other), false},
        {WM_SETTINGCHANGE, 0, false}, // a system parameter change carries no text
        {WM_PAINT, text(immersive), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(announcesThemeChange(c.message, c.lParam), c.announces) << c.message;
}

namespace {

std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || length == 0)
        return {};
    return static_cast<const wchar_t*>(value);
}

std::string resourceText(const wchar_t* id, const wchar_t* type)
{
    HRSRC found = FindResourceW(nullptr, id, type);
    if (!found)
        return {};
    const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    return std::string(data, SizeofResource(nullptr, found));
}

} // namespace

TEST(Resources, VersionBlockManifestAndIcon)
{
    wchar_t path[MAX_PATH * 4];
    GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    DWORD ignored = 0;
    std::vector<BYTE> block(GetFileVersionInfoSizeW(path, &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
    EXPECT_EQ(fixed->dwFileVersionLS, (4u << 16) | 533u);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    EXPECT_EQ(versionString(block, L"FileVersion"), L"1.0.4+533");
    EXPECT_EQ(versionString(block, L"ProductVersion"), L"1.0.4+533");
    EXPECT_EQ(versionString(block, L"FileDescription"), L"VESK.Vantrel - video clips by phrases for VESK");
    EXPECT_EQ(versionString(block, L"InternalName"), L"VESK.Vantrel");
    EXPECT_EQ(versionString(block, L"ProductName"), L"VESK.Vantrel");
    EXPECT_EQ(versionString(block, L"OriginalFilename"), L"vesk_vantrel.exe");

    const std::string manifest = resourceText(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;

    // Icon group 101: count, then 14-byte entries whose first byte is the width.
    const std::string group = resourceText(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14));
    ASSERT_GE(group.size(), 6u);
    const int count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
    ASSERT_EQ(count, 9);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> widths;
    for (int i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        const int bits = static_cast<unsigned char>(group[6 + 14 * i + 6]);
        widths.push_back(width == 0 ? 256 : width);
        EXPECT_EQ(bits, 32);
    }
    EXPECT_EQ(widths, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 128, 256}));
}
