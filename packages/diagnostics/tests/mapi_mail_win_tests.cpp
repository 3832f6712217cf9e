#include "diagnostics/mapi_mail_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel::diagnostics;
using namespace vantrel::diagnostics::Internal;

namespace {

// What a mail program was handed, copied out while the call lasts.
struct Seen {
    int calls = 0;
    ULONG_PTR session = 1, uiParam = 1;
    ULONG flags = 0;
    std::wstring subject, body;
    ULONG recipients = 99, files = 0, position = 0;
    std::wstring path, name;
};
Seen g_seen;
ULONG g_answer = 0;

ULONG WINAPI fakeSendMail(ULONG_PTR session, ULONG_PTR uiParam, MapiMessageW* message, ULONG flags, ULONG)
{
    ++g_seen.calls;
    g_seen.session = session;
    g_seen.uiParam = uiParam;
    g_seen.flags = flags;
    g_seen.subject = message->lpszSubject ? message->lpszSubject : L"";
    g_seen.body = message->lpszNoteText ? message->lpszNoteText : L"";
    g_seen.recipients = message->nRecipCount;
    g_seen.files = message->nFileCount;
    if (message->nFileCount == 1) {
        g_seen.position = message->lpFiles[0].nPosition;
        g_seen.path = message->lpFiles[0].lpszPathName;
        g_seen.name = message->lpFiles[0].lpszFileName;
    }
    return g_answer;
}

const MailDraft kDraft {"Отчёт о проблеме", "Отчёт сформирован автоматически.",
                        "C:/Users/Вася/Documents/reports/report_U-1_2026-01-01T00-00-00.zip"};

} // namespace

TEST(MapiMail, TheDraftGoesOutWithItsOneAttachmentAndTheMailProgramsDialog)
{
    g_seen = {};
    g_answer = 0;
    const MailHandover done = sendMailThrough(&fakeSendMail, kDraft);
    EXPECT_EQ(done.result, MailHandoverResult::handedOver);
    ASSERT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.session, 0u);
    EXPECT_EQ(g_seen.uiParam, 0u);
    EXPECT_EQ(g_seen.flags, ULONG(0x8 | 0x1)); // MAPI_DIALOG | MAPI_LOGON_UI
    EXPECT_TRUE(g_seen.subject == L"Отчёт о проблеме");
    EXPECT_TRUE(g_seen.body == L"Отчёт сформирован автоматически.");
    EXPECT_EQ(g_seen.recipients, 0u);
    ASSERT_EQ(g_seen.files, 1u);
    EXPECT_EQ(g_seen.position, ULONG(-1));
    EXPECT_TRUE(g_seen.path == L"C:\\Users\\Вася\\Documents\\reports\\report_U-1_2026-01-01T00-00-00.zip");
    EXPECT_TRUE(g_seen.name == L"report_U-1_2026-01-01T00-00-00.zip");
}

TEST(MapiMail, WhatTheMailProgramAnswers)
{
    const struct {
        ULONG code;
        MailHandoverResult result;
    } cases[] = {
        {0, MailHandoverResult::handedOver},     // SUCCESS_SUCCESS
        {1, MailHandoverResult::cancelled},      // MAPI_USER_ABORT: the user closed its window
        {26, MailHandoverResult::noMailProgram}, // MAPI_E_NOT_SUPPORTED: none is registered
        {2, MailHandoverResult::refused},        // MAPI_E_FAILURE
        {3, MailHandoverResult::refused},        // MAPI_E_LOGIN_FAILURE
        {11, MailHandoverResult::refused},       // MAPI_E_ATTACHMENT_NOT_FOUND
    };
    for (const auto& c : cases) {
        g_answer = c.code;
        const MailHandover done = sendMailThrough(&fakeSendMail, kDraft);
        EXPECT_EQ(done.result, c.result) << c.code;
        if (c.result == MailHandoverResult::refused) {
            EXPECT_NE(done.detail.find(std::to_string(c.code)), std::string::npos) << done.detail;
        }
    }
    g_answer = 0;
}

TEST(MapiMail, NoMailProgramWithoutTheModuleOrItsEntryAndNoCallForADraftThatIsNotUtf8)
{
    EXPECT_NE(mapiSendMailOf(L"mapi32.dll"), nullptr); // the system's own, whether or not a mail program is set up
    EXPECT_EQ(mapiSendMailOf(L"no-such-mapi-module.dll"), nullptr);
    EXPECT_EQ(mapiSendMailOf(L"kernel32.dll"), nullptr);
    EXPECT_EQ(sendMailThrough(nullptr, kDraft).result, MailHandoverResult::noMailProgram);

    g_seen = {};
    MailDraft broken = kDraft;
    broken.subject = "\xff";
    EXPECT_EQ(sendMailThrough(&fakeSendMail, broken).result, MailHandoverResult::refused);
    EXPECT_EQ(g_seen.calls, 0);
}
