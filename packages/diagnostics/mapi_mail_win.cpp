#include "diagnostics/mapi_mail_win.h"

#include <mapi.h>
#include <objbase.h>

#include <string>

namespace vantrel::diagnostics {

namespace {

bool toWide(const std::string& utf8, std::wstring& out)
{
    out.clear();
    if (utf8.empty())
        return true;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (size <= 0)
        return false;
    out.resize(std::size_t(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), out.data(), size) == size;
}

MailHandover outcomeOf(ULONG code)
{
    switch (code) {
    case SUCCESS_SUCCESS:
        return {MailHandoverResult::handedOver, {}};
    case MAPI_USER_ABORT:
        return {MailHandoverResult::cancelled, {}};
    case MAPI_E_NOT_SUPPORTED: // what the system answers when no mail program is registered
        return {MailHandoverResult::noMailProgram, "MAPISendMailW: not supported (26)"};
    default:
        return {MailHandoverResult::refused, "MAPISendMailW: error " + std::to_string(code)};
    }
}

} // namespace

namespace Internal {

MapiSendMailW mapiSendMailOf(const wchar_t* module)
{
    // Never freed: a mail program may leave threads of its own running in it.
    const HMODULE library = LoadLibraryW(module);
    if (!library)
        return nullptr;
    const FARPROC entry = GetProcAddress(library, "MAPISendMailW");
    return reinterpret_cast<MapiSendMailW>(reinterpret_cast<void (*)()>(entry));
}

MailHandover sendMailThrough(MapiSendMailW send, const MailDraft& draft)
{
    if (!send)
        return {MailHandoverResult::noMailProgram, "mapi32.dll has no MAPISendMailW"};
    std::wstring subject, body, path;
    if (!toWide(draft.subject, subject) || !toWide(draft.body, body) || !toWide(draft.attachment, path))
        return {MailHandoverResult::refused, "the draft is not UTF-8"};
    // Mail programs take the path in the system's own separators.
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    std::wstring name = path.substr(path.find_last_of(L'\\') + 1);

    MapiFileDescW file {};
    file.nPosition = ULONG(-1); // not placed inside the text
    file.lpszPathName = path.data();
    file.lpszFileName = name.data();
    MapiMessageW message {};
    message.lpszSubject = subject.data();
    message.lpszNoteText = body.data();
    message.nFileCount = 1;
    message.lpFiles = &file;
    // No recipient: the user picks one in the mail program's window, which MAPI_DIALOG shows.
    return outcomeOf(send(0, 0, &message, MAPI_DIALOG | MAPI_LOGON_UI, 0));
}

} // namespace Internal

MailHandover sendMailWithDialog(const MailDraft& draft)
{
    const Internal::MapiSendMailW send = Internal::mapiSendMailOf(L"mapi32.dll");
    if (!send)
        return {MailHandoverResult::noMailProgram, "mapi32.dll or its MAPISendMailW is missing"};
    // Mail programs expect a single-threaded apartment on the thread that calls them.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MailHandover outcome = Internal::sendMailThrough(send, draft);
    if (SUCCEEDED(com))
        CoUninitialize();
    return outcome;
}

} // namespace vantrel::diagnostics
