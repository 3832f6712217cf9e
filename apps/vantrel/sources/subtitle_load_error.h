#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vantrel::sources {

// A failed subtitle load; the message is final Russian text shown unchanged.
class SubtitleLoadError : public std::exception
{
public:
    explicit SubtitleLoadError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A cancelled extraction: nothing is shown for it.
class SubtitleLoadCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "subtitle load cancelled"; }
};

} // namespace vantrel::sources
