/*
 * Points the work log at a temporary folder for the lifetime of one object and reads the written
 * JSON lines back as records. The log writer is shared by the whole process, so construction and
 * destruction both reset it, and two captures must not overlap.
 */
#pragma once

#include "diagnostics/log.h"
#include "diagnostics/log_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <vector>

namespace vantrel::sources::testing {

// Sends the work log into a temporary folder and reads its records back.
class LogCapture
{
public:
    LogCapture()
    {
        diagnostics::declareAppSubsystems();
        diagnostics::Internal::resetLogWriter();
        diagnostics::startLogWriter(m_dir.path(), QStringLiteral("test-session"), {});
    }
    // The body runs before m_dir is destroyed, so the writer is reset while its folder still
    // exists.
    ~LogCapture() { diagnostics::Internal::resetLogWriter(); }

    // Records of the operation (and message, when given), in order.
    std::vector<nlohmann::ordered_json> records(const QString& op, const QString& msg = {}) const
    {
        // Flushed first, so that records logged just before the call are in the files.
        diagnostics::flushLog();
        std::vector<nlohmann::ordered_json> out;
        const QDir dir(m_dir.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                // With exceptions off, a broken line gives a discarded value, which must be tested
                // before value() is called on it.
                auto record = nlohmann::ordered_json::parse(line.toStdString(), nullptr, false);
                if (record.is_discarded() || record.value("op", "") != op.toStdString())
                    continue;
                if (!msg.isEmpty() && record.value("msg", "") != msg.toStdString())
                    continue;
                out.push_back(record);
            }
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace vantrel::sources::testing
