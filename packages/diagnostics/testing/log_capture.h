#pragma once

#include "diagnostics/log.h"
#include "diagnostics/log_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantrel::diagnostics::testing {

// For tests of any folder: a fresh work log in a temporary folder, read back as records.
class LogCapture
{
public:
    LogCapture()
    {
        declareAppSubsystems();
        Internal::resetLogWriter();
        startLogWriter(m_dir.path(), QStringLiteral("test-session"), {});
    }
    ~LogCapture() { Internal::resetLogWriter(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records of one operation (and one message, when given), in order; all without an op.
    std::vector<nlohmann::ordered_json> records(const QString& op = {}, const QString& msg = {}) const
    {
        flushLog();
        std::vector<nlohmann::ordered_json> out;
        const QDir dir(m_dir.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                auto record = nlohmann::ordered_json::parse(line.toStdString());
                if (!op.isEmpty() && record.value("op", "") != op.toStdString())
                    continue;
                if (!msg.isEmpty() && record.value("msg", "") != msg.toStdString())
                    continue;
                out.push_back(std::move(record));
            }
        }
        return out;
    }

    // "op msg" of every record, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& record : records())
            out.push_back(record.value("op", "") + " " + record.value("msg", ""));
        return out;
    }

    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

} // namespace vantrel::diagnostics::testing
