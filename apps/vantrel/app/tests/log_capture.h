#pragma once

#include "diagnostics/log.h"
#include "diagnostics/log_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <vector>

namespace vantrel::app::testing {

// A work log of its own in a temporary folder, read back as records.
class LogCapture
{
public:
    LogCapture()
    {
        diagnostics::Internal::resetLogWriter();
        diagnostics::startLogWriter(m_dir.path(), QStringLiteral("test-session"), {});
    }
    ~LogCapture() { diagnostics::Internal::resetLogWriter(); }

    std::vector<nlohmann::ordered_json> records(const QString& op = {}) const
    {
        diagnostics::flushLog();
        std::vector<nlohmann::ordered_json> result;
        const QDir dir(m_dir.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (line.trimmed().isEmpty())
                    continue;
                auto record = nlohmann::ordered_json::parse(line.toStdString());
                if (op.isEmpty() || record.value("op", "") == op.toStdString())
                    result.push_back(record);
            }
        }
        return result;
    }

    // "op msg" of every record, in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        for (const auto& record : records())
            result.push_back(record.value("op", "") + " " + record.value("msg", ""));
        return result;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace vantrel::app::testing
