#pragma once

#include "media/setup/speech_model.h"

#include "file_bytes.h"

#include "foundation/app_root.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// What the tests of the setup page, its cards, the downloader and the installation share.
namespace vantrel::media::testing {

// The file's bytes, or nothing when it is not there.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the file, making its folder first.
inline void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    vantrel::testing::writeAll(path, data);
}

inline QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Runs a command in the folder; it must end with code 0.
inline void runIn(const QString& dir, const QString& program, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
}

using ArchiveFiles = std::vector<std::pair<QString, QByteArray>>;

// Writes the files (relative name, content) into the staging folder and packs their top folders
// or files with the command, e.g. "zip" {"-qr"} or "tar" {"-cjf"}, into archive.
inline void packArchive(const QString& stage, const QString& archive, const QString& program,
                        const QStringList& options, const ArchiveFiles& files)
{
    QStringList tops;
    for (const auto& [file, content] : files) {
        writeFile(stage + QLatin1Char('/') + file, content);
        tops.append(file.section(QLatin1Char('/'), 0, 0));
    }
    tops.removeDuplicates();
    runIn(stage, program, options + QStringList{archive} + tops);
}

// The four files of a speech model, in folder/kSpeechModelSubfolder, each holding its own name.
inline ArchiveFiles modelFiles(const QStringList& names = {QStringLiteral("encoder.onnx"), QStringLiteral("decoder.onnx"),
                                                           QStringLiteral("joiner.onnx"), QStringLiteral("tokens.txt")})
{
    ArchiveFiles files;
    for (const QString& name : names)
        files.push_back({QString::fromLatin1(kSpeechModelSubfolder) + QLatin1Char('/') + name, name.toUtf8()});
    return files;
}

inline void writeFiles(const QString& folder, const ArchiveFiles& files)
{
    for (const auto& [file, content] : files)
        writeFile(folder + QLatin1Char('/') + file, content);
}

// An application root of the test's own in a temporary folder.
class AppRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        foundation::Internal::resetAppRoot();
        foundation::Internal::AppRootEnvironment env;
        env.executableDir = m_temp.filePath(QStringLiteral("program"));
        env.supportDir = m_temp.filePath(QStringLiteral("support"));
        env.shortPathName = [](const QString&) { return std::optional<QString>(); };
        QDir().mkpath(env.executableDir);
        ASSERT_FALSE(foundation::Internal::initAppRoot(env));
    }
    void TearDown() override { foundation::Internal::resetAppRoot(); }

    QTemporaryDir m_temp;
};

} // namespace vantrel::media::testing
