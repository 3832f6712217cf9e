#pragma once

#include <QString>

#include <stdexcept>

namespace vantrel::foundation {

// A failure whose text is the final Russian message for the user, shown
// unchanged. A screen catches this one type at the edge of an action and
// shows it with showUserFacingError (messages.h); anything else passes on to
// the guard.
class UserFacingError : public std::runtime_error
{
public:
    explicit UserFacingError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }

    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace vantrel::foundation
