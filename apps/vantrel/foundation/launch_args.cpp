#include "foundation/launch_args.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

namespace vantrel::foundation {

namespace {

// A drive letter and a colon is a path: a scheme has at least two characters.
bool isLink(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]+:"));
    return pattern.match(text).hasMatch();
}

// Nobody reads the batches yet; keep memory bounded whatever arrives.
constexpr qsizetype kMaxPendingBatches = 64;

} // namespace

QStringList cleanLaunchArgs(const QStringList& args)
{
    QStringList cleaned;
    for (const QString& raw : args) {
        const QString arg = raw.trimmed();
        if (arg.isEmpty() || arg.startsWith(QLatin1String("--")))
            continue;
        cleaned.append(isLink(arg) ? arg : absolutePathOf(arg));
    }
    return cleaned;
}

QString absolutePathOf(const QString& text)
{
    const QFileInfo info(text);
    if (text.isEmpty() || !info.exists())
        return text;
    return QDir::toNativeSeparators(QDir::cleanPath(info.absoluteFilePath()));
}

std::optional<qint64> afterExitPid(const QStringList& args)
{
    const QLatin1String option("--after-exit=");
    for (const QString& arg : args) {
        if (!arg.startsWith(option))
            continue;
        bool ok = false;
        const qint64 pid = arg.mid(option.size()).toLongLong(&ok);
        return ok ? std::optional<qint64>(pid) : std::nullopt;
    }
    return std::nullopt;
}

nlohmann::ordered_json launchArgsStats(const QStringList& args)
{
    int links = 0, files = 0, dirs = 0, other = 0;
    for (const QString& arg : args) {
        if (isLink(arg)) {
            ++links;
            continue;
        }
        const QFileInfo info(arg);
        if (!arg.isEmpty() && info.isFile())
            ++files;
        else if (!arg.isEmpty() && info.isDir())
            ++dirs;
        else
            ++other;
    }
    return {{"count", args.size()}, {"links", links}, {"files", files}, {"dirs", dirs}, {"other", other}};
}

LaunchArgsChannel& LaunchArgsChannel::instance()
{
    static LaunchArgsChannel channel;
    return channel;
}

void LaunchArgsChannel::deliver(const QStringList& batch)
{
    if (m_listening) {
        emit this->batch(batch);
        return;
    }
    if (m_pending.size() >= kMaxPendingBatches)
        m_pending.removeFirst();
    m_pending.append(batch);
}

void LaunchArgsChannel::listen()
{
    if (m_listening)
        return;
    m_listening = true;
    if (m_pending.isEmpty())
        return;
    const QList<QStringList> copied = m_pending;
    m_pending.clear();
    QTimer::singleShot(0, this, [this, copied] {
        for (const QStringList& b : copied)
            emit batch(b);
    });
}

} // namespace vantrel::foundation
