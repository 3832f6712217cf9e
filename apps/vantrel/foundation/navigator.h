#pragma once

#include <QFuture>
#include <QPointer>
#include <QStackedWidget>

#include <memory>
#include <vector>

namespace vantrel::foundation {

// The main shell's page stack, the window's central widget. The first page
// (the home screen) stays; every other page is pushed over the page below and
// closed by its back arrow (a ui::Page's app bar) or by closePage. A closed
// page is deleted; the page beneath gets back the focus it had.
class PageStack : public QStackedWidget
{
    Q_OBJECT

public:
    explicit PageStack(QWidget* firstPage, QWidget* parent = nullptr);
    ~PageStack() override;

    // Shows the page on top and takes it. The future finishes when the page
    // has been closed, or at once when the stack is going away.
    QFuture<void> push(QWidget* page);
    // Closes the page and every page above it, the topmost first; the first
    // page is never closed. Answers whether the page was on this stack.
    bool close(QWidget* page);

    QWidget* currentPage() const;
    int depth() const { return int(m_pages.size()); }

    // The stack that shows the widget (or one of its ancestors), else nullptr.
    static PageStack* of(const QWidget* widget);

signals:
    void currentPageChanged(QWidget* page);

private:
    struct Entry;
    void closeTop();

    std::vector<std::unique_ptr<Entry>> m_pages; // m_pages[0] is the first page
};

// One process-wide key of the main shell's navigator: it gives the current
// page to code that runs outside a screen (dialogs, snacks, start-up steps).
class NavigatorKey
{
public:
    void attach(PageStack* stack) { m_stack = stack; }
    PageStack* stack() const { return m_stack; }
    // The top page of the attached stack, or nullptr without one.
    QWidget* currentPage() const { return m_stack ? m_stack->currentPage() : nullptr; }

private:
    QPointer<PageStack> m_stack;
};

NavigatorKey& rootNavigatorKey();

// Opens the page over the stack that shows the caller (the root navigator's
// when the caller is on none) and finishes when the page has been closed.
// Without any stack the page is deleted and the future finishes at once.
// Continue with .then(caller, ...) so nothing runs once the caller is gone.
QFuture<void> pushPage(QWidget* caller, QWidget* page);

// Closes the page (and the pages above it) on the stack that shows it.
void closePage(QWidget* page);

} // namespace vantrel::foundation
