#pragma once

#include "test_event_loop.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QString>

#include <gtest/gtest.h>

namespace vantrel::media::testing {

// Writes an executable shell script (or, with executable false, one that cannot be started).
inline QString writeScript(const QString& folder, const QString& name, const QString& body, bool executable = true)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    file.close();
    // The full set is spelled out because setPermissions() replaces the old one; execute rights
    // are added only on request.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable)
        permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    file.setPermissions(permissions);
    return path;
}

// A fake ffmpeg: answers -version with the line and code given, -encoders with the list and code given.
inline QString fakeFfmpegBody(const QString& versionLine = QStringLiteral("ffmpeg version fake-6.1 Copyright"),
                              int versionCode = 0,
                              const QString& encoderLines = QStringLiteral(" V....D libx264   libx264 H.264"),
                              int encoderCode = 0)
{
    // The script looks at its second argument, so the option must follow exactly one other;
    // anything else exits with 9. The version line lands inside single quotes and must not contain
    // one. The encoder list becomes part of a printf format, so its line breaks are turned into \n
    // and a percent sign would be interpreted.
    return QStringLiteral("case \"$2\" in\n"
                          "  -version) printf '%s\\nbuilt with a fake\\n' '%1'; exit %2 ;;\n"
                          "  -encoders) printf 'Encoders:\\n V..... = Video\\n ------\\n%3\\n'; exit %4 ;;\n"
                          "esac\nexit 9")
        .arg(versionLine)
        .arg(versionCode)
        .arg(QString(encoderLines).replace(QLatin1Char('\n'), QLatin1String("\\n")))
        .arg(encoderCode);
}

inline void writeFakeTools(const QString& folder, const QString& ffmpegBody = fakeFfmpegBody(), bool withProbe = true)
{
    writeScript(folder, QStringLiteral("ffmpeg"), ffmpegBody);
    if (withProbe)
        writeScript(folder, QStringLiteral("ffprobe"), QStringLiteral("exit 0"));
}

// True once the process whose id a script wrote into the file is gone or only waits to be reaped.
inline bool processGone(const QString& pidFile)
{
    QFile idFile(pidFile);
    const QByteArray pid = idFile.open(QIODevice::ReadOnly) ? idFile.readAll().trimmed() : QByteArray();
    // An empty or absent id file means that the script has not reported yet, which must not pass
    // for an ended process.
    if (pid.isEmpty())
        return false;
    QFile statFile(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat"));
    if (!statFile.open(QIODevice::ReadOnly))
        return true;
    const QByteArray stat = statFile.readAll();
    // The program name in parentheses may itself contain a parenthesis, so the last one counts. In
    // "42 (sh) Z 1" it is at index 6 and the state is at 8.
    const qsizetype close = stat.lastIndexOf(')');
    return stat.isEmpty() || (close > 0 && stat.mid(close + 2, 1) == "Z");
}

// Returns false on a timeout and leaves the result unread, so a stored exception is not thrown
// here.
template <typename T>
bool finishes(const QFuture<T>& future, int timeoutMs = 20000)
{
    return vantrel::testing::waitUntil([&] { return future.isFinished(); }, timeoutMs);
}

template <typename T>
T await(QFuture<T> future, int timeoutMs = 20000)
{
    return vantrel::testing::awaitResult(future, timeoutMs);
}

} // namespace vantrel::media::testing
