/*
 * Starts the log writer on a temporary folder and parses the JSON lines it leaves there, so that a
 * test can check what was logged during its own run. The reading side keeps no cache: each query
 * flushes the writer, rereads the whole folder and drops the records counted at construction.
 */
#pragma once

#include "diagnostics/log.h"
#include "diagnostics/log_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace vantrel::foundation::testing {

// Points the work log at a folder of its own and reads back the records written from then on.
class LogCapture
{
public:
    LogCapture()
    {
        diagnostics::startLogWriter(m_dir.path(), QStringLiteral("test-session"), {});
        diagnostics::flushLog();
        // Whatever the start itself logged is on disk after the flush and is counted here. With 2
        // records now and 5 at a later read, records() returns the last 3.
        m_skip = readAll().size();
    }

    std::vector<diagnostics::LogData> records() const
    {
        diagnostics::flushLog();
        std::vector<diagnostics::LogData> all = readAll();
        all.erase(all.begin(), all.begin() + qsizetype(m_skip));
        return all;
    }

    // The records of one operation, optionally with one message.
    std::vector<diagnostics::LogData> find(const char* op, const QString& msg = {}) const
    {
        std::vector<diagnostics::LogData> out;
        for (const auto& r : records())
            if (r.value("op", "") == op && (msg.isEmpty() || r.value("msg", "") == msg.toStdString()))
                out.push_back(r);
        return out;
    }

private:
    std::vector<diagnostics::LogData> readAll() const
    {
        std::vector<diagnostics::LogData> out;
        const QDir dir(m_dir.path());
        // Name order has to keep older files first, because the skip is taken from the front.
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out.push_back(diagnostics::LogData::parse(line.toStdString()));
        }
        return out;
    }

    QTemporaryDir m_dir;
    size_t m_skip = 0;
};

} // namespace vantrel::foundation::testing
