#pragma once

#include "media/setup/component_card_state.h"

#include <QFrame>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace vantrel::media {

// One component on the setup page: found or not, details, the address, progress, and the buttons
// to download, cancel, install from a file or point to a folder. Closing it cancels its download.
class ComponentCard : public QFrame
{
    Q_OBJECT
public:
    ComponentCard(const QString& title, SetupComponent component, ComponentCardEnv env, QWidget* parent = nullptr);
    ~ComponentCard() override;

    ComponentCardState& state() { return *m_state; }
    void setStatus(std::optional<QString> status);

    // "Скачано 1.5 из 20.0 МБ".
    static QString progressText(qint64 bytes, qint64 size);
    // "<title> · 20 МБ · лицензия <licence> · <source>", without the size when it is not known.
    static QString detailsText(const SetupComponent& component);

private:
    void addArchiveDetails(QVBoxLayout* column);
    void redraw();
    void showProgress(qint64 bytes);

    ComponentCardState* m_state = nullptr;
    std::optional<QString> m_status;
    QLabel* m_icon = nullptr;
    QLabel* m_statusLabel = nullptr;
    QWidget* m_downloadBlock = nullptr;
    QProgressBar* m_downloadBar = nullptr;
    QLabel* m_downloadText = nullptr;
    QWidget* m_installBlock = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_fromFile = nullptr;
    QPushButton* m_folder = nullptr;
};

} // namespace vantrel::media
