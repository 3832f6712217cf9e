#pragma once

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace vantrel::screens::testing {

// The question dialog that is open, if any.
inline QDialog* openQuestion()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w);
            dialog && dialog->objectName() == QLatin1String("vantrelQuestionDialog") && dialog->isVisible())
            return dialog;
    return nullptr;
}

} // namespace vantrel::screens::testing
