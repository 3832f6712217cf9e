#pragma once

#include <QString>

#include <stdexcept>

namespace vantrel::project {

// A failure about a project file whose text is the final message for the user.
class ProjectFileError : public std::runtime_error
{
public:
    explicit ProjectFileError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace vantrel::project
