/*
 * Starts the root on a Cyrillic support folder with no short-name function set, expects the title,
 * detail and native-separator path of the failure, and resets the shared root state before and
 * after, since it would otherwise carry over between tests.
 */
#include "foundation/app_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace vantrel::foundation;

// Linux has no short names: a non-Latin root fails as on a volume without them.
TEST(AppRootPosix, NonLatinRootFailsWithoutShortName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    Internal::resetAppRoot();
    Internal::AppRootEnvironment env;
    env.executableDir = tmp.filePath(QStringLiteral("program"));
    env.supportDir = tmp.filePath(QStringLiteral("Поддержка"));
    const auto error = Internal::initAppRoot(env);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->title, QStringLiteral("В пути к папке ВЕСК есть нелатинские буквы"));
    EXPECT_EQ(error->detail, QStringLiteral("Короткое имя пути недоступно"));
    EXPECT_EQ(error->path, QDir::toNativeSeparators(env.supportDir));
    Internal::resetAppRoot();
}
