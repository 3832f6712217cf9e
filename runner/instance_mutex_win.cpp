#include "win32_runner.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>

namespace vantrel::runner {

std::wstring readModulePath(const std::function<unsigned long(wchar_t*, unsigned long)>& query)
{
    std::wstring buffer(260, L'\0');
    unsigned long length = query(buffer.data(), static_cast<unsigned long>(buffer.size()));
    if (length == 0)
        return {};
    // A cut path comes back as the full buffer size; grow until it fits.
    while (length >= buffer.size()) {
        buffer.assign(buffer.size() * 2, L'\0');
        length = query(buffer.data(), static_cast<unsigned long>(buffer.size()));
        if (length == 0)
            return {};
    }
    buffer.resize(length);
    return buffer;
}

std::optional<std::wstring> folderOfPath(const std::wstring& path)
{
    const auto cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos)
        return std::nullopt;
    return path.substr(0, cut);
}

namespace {

std::wstring longForm(const std::wstring& folder)
{
    const DWORD needed = GetLongPathNameW(folder.c_str(), nullptr, 0);
    if (needed == 0)
        return folder;
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetLongPathNameW(folder.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed)
        return folder;
    buffer.resize(length);
    return buffer;
}

bool sha1(const std::wstring& text, UCHAR (&digest)[20])
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0)
        return false;
    // Windows stores wchar_t as UTF-16LE, so the bytes are hashed as they lie.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(text.data()));
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, bytes,
        static_cast<ULONG>(text.size() * sizeof(wchar_t)), digest, sizeof digest);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return status >= 0;
}

} // namespace

std::wstring instanceMutexNameForFolder(const std::wstring& folder)
{
    std::wstring key = longForm(folder);
    // Only ASCII letters: Cyrillic case stays as the file system gave it.
    for (wchar_t& unit : key) {
        if (unit >= L'A' && unit <= L'Z')
            unit = static_cast<wchar_t>(unit - L'A' + L'a');
    }
    UCHAR digest[20];
    if (!sha1(key, digest))
        return {};
    static constexpr wchar_t kHex[] = L"0123456789abcdef";
    std::wstring name = kInstanceMutexPrefix;
    for (const UCHAR byte : digest) {
        name += kHex[byte >> 4];
        name += kHex[byte & 0x0f];
    }
    return name;
}

std::wstring instanceMutexName()
{
    const std::wstring path = readModulePath([](wchar_t* buffer, unsigned long size) {
        return GetModuleFileNameW(nullptr, buffer, size);
    });
    if (path.empty())
        return {};
    const auto folder = folderOfPath(path);
    if (!folder)
        return {};
    return instanceMutexNameForFolder(*folder);
}

bool holdInstanceMutex(const std::wstring& name)
{
    // Never closed: the handle lives as long as the process. Whether another
    // instance runs is the application's decision, not the mutex's.
    return CreateMutexW(nullptr, FALSE, name.c_str()) != nullptr;
}

} // namespace vantrel::runner
