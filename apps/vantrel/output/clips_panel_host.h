#pragma once

#include <QString>

class QObject;

namespace vantrel::output {

// What the clips panel's actions need of the panel that runs them.
class ClipsPanelHost
{
public:
    virtual ~ClipsPanelHost() = default;
    // False once the panel is off the screen; a late result then shows nothing.
    virtual bool isShown() const = 0;
    virtual void showSnack(const QString& text) = 0;
    // An object destroyed with the host; results that arrive after that are dropped.
    virtual QObject* lifetime() = 0;
};

} // namespace vantrel::output
