// A user's hand for the program tests, loaded into the real program as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=vantreltestdriver:<marker file>): it opens the first recent project,
// changes the project's cut mode, an edit whose save waits for its delay, and then writes the
// marker file.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGenericPlugin>
#include <QPushButton>
#include <QTimer>

namespace {

class Driver : public QObject
{
public:
    explicit Driver(QString marker) : m_marker(std::move(marker))
    {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (step())
                timer->stop();
        });
        timer->start(50);
    }

private:
    template <typename T>
    static T* find(const char* name, bool visible)
    {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (found && found->objectName() == QLatin1String(name) && (!visible || found->isVisible()))
                return found;
        }
        return nullptr;
    }

    bool step()
    {
        if (!m_opened) {
            if (auto* recent = find<QPushButton>("recent", true)) {
                recent->click();
                m_opened = true;
            }
            return false;
        }
        // The clips tab need not be shown: its choice is there once the project screen is.
        auto* mode = find<QComboBox>("cutMode", false);
        if (!mode)
            return false;
        emit mode->activated(1); // "Быстро (по ключевым кадрам)"
        QFile marker(m_marker);
        if (marker.open(QIODevice::WriteOnly))
            marker.write("edited");
        return true;
    }

    QString m_marker;
    bool m_opened = false;
};

class DriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "test_driver_plugin.json")

public:
    QObject* create(const QString& key, const QString& markerPath) override
    {
        return key.compare(QLatin1String("vantreltestdriver"), Qt::CaseInsensitive) == 0 ? new Driver(markerPath)
                                                                                          : nullptr;
    }
};

} // namespace

#include "test_driver_plugin.moc"
