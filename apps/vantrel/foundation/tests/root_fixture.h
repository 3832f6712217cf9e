#pragma once

#include "foundation/app_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace vantrel::foundation::testing {

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An application root of the test's own: the program folder and the support folder in a
// temporary folder, no short path names unless a test gives them.
class RootFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        Internal::resetAppRoot();
        m_env.executableDir = m_tmp.filePath(QStringLiteral("program"));
        m_env.supportDir = m_tmp.filePath(QStringLiteral("support"));
        m_env.shortPathName = [](const QString&) { return std::optional<QString>(); };
        QDir().mkpath(m_env.executableDir);
    }
    void TearDown() override { Internal::resetAppRoot(); }

    std::optional<RootInitError> init() { return Internal::initAppRoot(m_env); }

    static void writeFile(const QString& path, const QByteArray& bytes) { testing::writeFile(path, bytes); }
    static QByteArray readFile(const QString& path) { return testing::readFile(path); }
    QString supportFile(const QString& name) const { return m_env.supportDir + QLatin1Char('/') + name; }

    QTemporaryDir m_tmp;
    Internal::AppRootEnvironment m_env;
};

} // namespace vantrel::foundation::testing
