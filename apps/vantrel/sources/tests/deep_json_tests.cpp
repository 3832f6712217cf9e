// Every reader of JSON from disk or from another program, fed text nested far deeper than
// anything the program writes, on a thread with a small stack (as Windows gives, and smaller).

#include "sources/words_files.h"

#include "diagnostics/report_masking.h"
#include "diagnostics/session.h"
#include "foundation/app_root.h"
#include "foundation/device_prefs_store.h"
#include "project/project_json.h"
#include "project/script_import.h"

#include "file_bytes.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;
using vantrel::testing::writeAll;

namespace {

// With 100000 levels of nesting, 512 KiB leaves about 5 bytes of stack a level, so a reader that
// calls itself once per level cannot reach the bottom and has to stop at a depth limit.
constexpr uint kSmallStack = 512 * 1024;
constexpr int kDepth = 100000;

// The brackets balance, so the text is well-formed JSON of 200000 bytes and its depth is what a
// reader has to refuse.
QByteArray deepArray()
{
    return QByteArray(kDepth, '[') + QByteArray(kDepth, ']');
}

// Each level is the five bytes {"a": and one closing brace around a final 1, which makes 600001
// bytes. It takes a parser through object keys, where deepArray() goes through array elements.
QByteArray deepObject()
{
    return QByteArray("{\"a\":").repeated(kDepth) + "1" + QByteArray(kDepth, '}');
}

// Runs the body on a thread whose stack is kSmallStack; a failure comes back as its text.
QString onSmallStack(const std::function<void()>& body)
{
    // Written by the thread and read here after wait() has returned, so the two need no lock. It
    // stays empty when the body threw nothing.
    QString failure;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // An exception that left the thread's function would end the whole test program, so it is
        // caught on the thread and carried back as text.
        try {
            body();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }));
    // The size has to be set before start(), since it has no effect on a thread that is already
    // running.
    thread->setStackSize(kSmallStack);
    thread->start();
    EXPECT_TRUE(thread->wait(QDeadlineTimer(120000)));
    return failure;
}

TEST(DeepJson, EveryReaderRefusesItOnASmallStack)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    // The words files of the first two cases take their paths from this location, so prepare and
    // read agree on the name.
    const project::WordsLocation words {folder, QStringLiteral("v")};

    // One reader with its damaged input. prepare runs on the test's own thread with the normal
    // stack, and read alone runs on the small one.
    struct Case {
        const char* reader;
        std::function<void()> prepare;
        std::function<void()> read; // throws the reader's own error text when it refuses
        QString refusal;            // a part of that text; empty when the reader answers "nothing"
    };
    const Case cases[] = {
        {"final words file", [&] { writeAll(words.wordsFile(), deepArray()); },
         [&] { sources::readFinalWords(words); }, QStringLiteral("вложенность глубже 64 уровней")},
        {"partial words header",
         [&] { writeAll(words.partialWordsFile(), "{\"header\":" + deepObject() + "}\n"); },
         [&] { sources::readPartialWords(words); }, QStringLiteral("в строке 1 вложенность глубже 64 уровней")},
        {"project file", [&] { writeAll(folder + "/p.vantrel", "{\"format\":" + deepArray() + "}"); },
         [&] { project::readProjectFile(folder + "/p.vantrel"); }, QStringLiteral("слишком глубокая вложенность")},
        {"clips.json", [&] { writeAll(folder + "/clips.json", deepArray()); },
         [&] {
             // This reader returns its error as text, so the text is thrown to reach the
             // comparison with refusal like the errors of the readers that throw.
             if (const QString failure = project::Internal::readScriptListing(folder).failure; !failure.isEmpty())
                 throw std::runtime_error(failure.toStdString());
         },
         QStringLiteral("слишком глубокая вложенность")},
        {"device preferences", [&] { writeAll(folder + "/device-prefs.json", "{\"a\":" + deepArray() + "}"); },
         [&] {
             // The store is expected to come up empty and not to throw. An entry taken from the
             // deep text is turned into a failure.
             if (!foundation::DevicePrefsStore(folder + "/device-prefs.json").getAllEntries().empty())
                 throw std::runtime_error("entries from deep text");
         },
         {}},
        {"root marker", [&] { writeAll(folder + "/root/vesk-root.json", deepArray()); },
         [&] {
             // The root is reset before and after so that neither an earlier state nor this one
             // carries over. A true result from initAppRoot counts as a refusal here.
             foundation::Internal::resetAppRoot();
             if (foundation::Internal::initAppRoot({folder + "/exe", folder + "/root"}))
                 throw std::runtime_error("the root refused");
             foundation::Internal::resetAppRoot();
         },
         {}},
        {"previous session file", [&] { writeAll(diagnostics::sessionLockPath(folder + "/diag"), deepArray()); },
         [&] {
             // The file cannot be parsed, yet its presence must still be reported as a previous
             // session.
             const auto previous = diagnostics::takePreviousSession(folder + "/diag");
             if (!previous)
                 throw std::runtime_error("no previous session");
         },
         {}},
        {"log line for a report", [] {},
         [] {
             // The sensitive word comes after the deep part of the line. The case passes when
             // masking returns without throwing, and the masked text itself is not compared.
             const QString line = QStringLiteral("{\"op\":\"x\",\"data\":") + QString::fromLatin1(deepObject())
                 + QStringLiteral(",\"msg\":\"секрет\"}");
             diagnostics::maskLogLine(line, diagnostics::buildSensitiveWordSet({QStringLiteral("секрет")}), {});
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        // The folders are made before prepare writes into them. mkpath also succeeds for a folder
        // that exists, so repeating it for each case does no harm.
        QDir(folder).mkpath(QStringLiteral("diag"));
        QDir(folder).mkpath(QStringLiteral("root"));
        QDir(folder).mkpath(QStringLiteral("exe"));
        c.prepare();
        const QString failure = onSmallStack(c.read);
        // An empty refusal means that the reader must finish without throwing. Otherwise the
        // thrown text must contain the given part, which tells a depth refusal from some other
        // error.
        if (c.refusal.isEmpty())
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        else
            EXPECT_TRUE(failure.contains(c.refusal)) << failure.toStdString();
    }
}

} // namespace
