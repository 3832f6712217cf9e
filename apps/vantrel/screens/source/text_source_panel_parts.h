#pragma once

// What the text source panel's files share: small builders of its widgets and the flows' types.
#include "project/async_flow.h"
#include "project/text_source.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFuture>
#include <QString>

#include <initializer_list>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vantrel::screens::Internal {

// In the panel's coroutines every awaited future is named first: a co_await whose expression holds
// temporaries (call arguments, lambdas) is miscompiled by some compilers, which destroy them twice.
using project::Internal::Flow;
using project::TextSource;
using project::TextSourceKind;

// Hours, minutes and seconds as 01:23:45.
QString hhmmss(double seconds);
QFuture<bool> ready(bool value);
QLabel* small(const QString& text, const QString& objectName = {});
QPushButton* button(const QString& text, const QString& objectName, std::optional<ui::Icon> glyph = std::nullopt);
QWidget* column(QWidget* parent = nullptr, int spacing = ui::spacing::s);
void add(QWidget* box, QWidget* child);
// Buttons at the start of a row of their own, the rest of the width left empty.
void addButtonRow(QWidget* box, std::initializer_list<QWidget*> buttons);
QProgressBar* progressBar(const QString& objectName);
// Without a value the bar runs as a busy indicator.
void setBarValue(QProgressBar* bar, std::optional<double> fraction);
// Records an error the panel does not handle, as the program's guard does.
void recordUnexpected();

} // namespace vantrel::screens::Internal
