#pragma once

#include <QLabel>
#include <QPointer>

namespace vantrel::project {
class ProjectDocument;
}

namespace vantrel::screens {

// The second line of the project screen's title: whether the changes are on disk. Follows the
// document's dirty, saved-at and failed-write notifiers.
class SaveStatus : public QLabel
{
    Q_OBJECT

public:
    explicit SaveStatus(project::ProjectDocument& document, QWidget* parent = nullptr);

    bool showsError() const { return m_error; }

private:
    void redraw();

    QPointer<project::ProjectDocument> m_document;
    bool m_error = false;
};

} // namespace vantrel::screens
