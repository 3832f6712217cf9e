/*
 * Shows one line on whether the project is on disk, coloured as an error after a failed write.
 * Three document notifiers lead to the same redraw(), which reads the whole state afresh, so the
 * order in which they fire does not matter. The constructor calls it once for the first text.
 */
#include "screens/save_status.h"

#include "project/project_document.h"
#include "ui/theme.h"

namespace vantrel::screens {

namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

SaveStatus::SaveStatus(project::ProjectDocument& document, QWidget* parent) : QLabel(parent), m_document(&document)
{
    setObjectName(QStringLiteral("saveStatus"));
    setFont(ui::font(ui::TextRole::Small));
    setWordWrap(false);
    using Doc = project::ProjectDocument;
    connect(&document, &Doc::dirtyNotifierChanged, this, &SaveStatus::redraw);
    connect(&document, &Doc::savedAtChanged, this, &SaveStatus::redraw);
    connect(&document, &Doc::lastWriteFailedChanged, this, &SaveStatus::redraw);
    redraw();
}

void SaveStatus::redraw()
{
    // The QPointer turns null once the document is destroyed; the last text then stays.
    if (!m_document)
        return;
    const project::ProjectDocument& doc = *m_document;
    // A failed write leaves the dirty mark as it was; the failure is what the user must see.
    m_error = doc.lastWriteFailed();
    if (m_error) {
        setText(QStringLiteral("Проект не записан — изменения пока только в памяти"));
    } else if (doc.dirtyNotifier()) {
        setText(QStringLiteral("Изменения запишутся через несколько секунд"));
    } else if (const auto& at = doc.savedAt()) {
        // Whole seconds, cut and not rounded: 3 723 900 000 becomes 3723, shown as 01:02:03 (3723
        // / 3600, 62 % 60, 3723 % 60).
        const qint64 seconds = at->microsOfDay() / 1'000'000;
        setText(QStringLiteral("Сохранено в %1:%2:%3")
                    .arg(twoDigits(seconds / 3600), twoDigits(seconds / 60 % 60), twoDigits(seconds % 60)));
    } else {
        setText(QStringLiteral("Проект открыт, изменений нет"));
    }
    ui::setTextColor(this, m_error ? ui::colors().error : ui::colors().onSurfaceVariant);
}

} // namespace vantrel::screens
