#pragma once

#include <QString>

#include <stdexcept>

namespace vantrel::sources {

// A failure of the recognition worker whose text is final: it goes out as the "message" of the
// worker's "error"; the detail (a program's own words) goes to the log only.
class SpeechFailure : public std::runtime_error
{
public:
    explicit SpeechFailure(const QString& message, QString detail = {})
        : std::runtime_error(message.toStdString())
        , m_message(message)
        , m_detail(std::move(detail))
    {
    }
    const QString& message() const { return m_message; }
    const QString& detail() const { return m_detail; }

private:
    QString m_message;
    QString m_detail;
};

namespace Internal {

// Runs one call into a native library; a C++ exception escaping it (sherpa-onnx lets
// ONNX Runtime's through) becomes a SpeechFailure with the given message for the user, the call's
// name and the library's own words kept as its detail.
template <typename F>
decltype(auto) guardedCall(const char* what, const QString& message, F&& call)
{
    try {
        return call();
    } catch (const std::exception& error) {
        throw SpeechFailure(message, QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(error.what())));
    } catch (...) {
        throw SpeechFailure(message, QStringLiteral("%1: неизвестная ошибка").arg(QLatin1String(what)));
    }
}

} // namespace Internal

} // namespace vantrel::sources
