#include "diagnostics/log.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantrel::diagnostics;

// The call forms every subsystem uses must compile and never throw.
TEST(LogApi, CallFormsCompileAndNeverThrow)
{
    const qint64 n = 42;
    const QString path = QStringLiteral("C:/Users/Иван/video.mp4");
    logInfo("project.save", "Проект сохранён", {{"bytes", n}, {"path", path}});
    logDebug("media.probe", "Проба");
    logWarn("tools.find", "Не найден");
    logWarn("tools.find", "Не найден", {{"dirs", QStringList{"a", "b"}}});
    const std::runtime_error e("boom");
    logWarn("tools.find", "Не найден", e);
    logWarn("tools.find", "Не найден", e, "stack", {{"k", 1}});
    const QString id = logError("project.save", "Не сохранён", e, {}, {{"k", 1}});
    EXPECT_TRUE(id.startsWith("E-"));
    EXPECT_EQ(id.size(), 13);
    EXPECT_FALSE(logError("project.save", "Не сохранён").isEmpty());
    EXPECT_FALSE(logError("project.save", "Не сохранён", {{"k", 1}}).isEmpty());
    try {
        throw std::logic_error("bad");
    } catch (...) {
        const ErrorInfo info = ErrorInfo::fromCurrentException();
        EXPECT_EQ(info.text(), "bad");
        EXPECT_FALSE(logCrash(info, {}, "zone").isEmpty());
    }
    logUserAction("ui.click", {{"button", "ok"}});
    recordBreadcrumb("player.open");
    flushLog();
}
