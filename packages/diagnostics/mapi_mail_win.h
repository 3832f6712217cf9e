#pragma once

#include "diagnostics/mail_draft.h"

#include <windows.h>

namespace vantrel::diagnostics {

// Hands the draft to the mail program registered for Simple MAPI, which shows it in its own
// window; returns once that window has closed, so never call it on the UI thread.
MailHandover sendMailWithDialog(const MailDraft& draft);

namespace Internal {

// The Unicode Simple MAPI structures as the system documents them (mingw-w64's mapi.h has only
// the ANSI ones).
struct MapiRecipDescW {
    ULONG ulReserved;
    ULONG ulRecipClass;
    PWSTR lpszName;
    PWSTR lpszAddress;
    ULONG ulEIDSize;
    PVOID lpEntryID;
};
struct MapiFileDescW {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    PWSTR lpszPathName;
    PWSTR lpszFileName;
    PVOID lpFileType;
};
struct MapiMessageW {
    ULONG ulReserved;
    PWSTR lpszSubject;
    PWSTR lpszNoteText;
    PWSTR lpszMessageType;
    PWSTR lpszDateReceived;
    PWSTR lpszConversationID;
    ULONG flFlags;
    MapiRecipDescW* lpOriginator;
    ULONG nRecipCount;
    MapiRecipDescW* lpRecips;
    ULONG nFileCount;
    MapiFileDescW* lpFiles;
};
using MapiSendMailW = ULONG(WINAPI*)(ULONG_PTR session, ULONG_PTR uiParam, MapiMessageW* message, ULONG flags,
                                     ULONG reserved);

// MAPISendMailW of the module, or null when the module or its export is missing.
MapiSendMailW mapiSendMailOf(const wchar_t* module);
// sendMailWithDialog through the given entry point; null: no mail program.
MailHandover sendMailThrough(MapiSendMailW send, const MailDraft& draft);

} // namespace Internal

} // namespace vantrel::diagnostics
