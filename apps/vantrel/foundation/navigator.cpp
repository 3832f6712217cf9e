/*
 * Keeps a list of page entries in step with the widgets shown, and finishes a pushed page's future
 * when that page goes. A push records the focus of the page below, then puts the new page on top;
 * closing pops entries from the top and hands that focus back. The free functions find the stack
 * through the widget's parents, and pushPage falls back to the root key's stack.
 */
#include "foundation/navigator.h"

#include "ui/page.h"
#include "ui/app_bar.h"
#include "ui/enter_keys.h"

#include <QApplication>
#include <QPromise>

namespace vantrel::foundation {

struct PageStack::Entry {
    QPointer<QWidget> page;
    QPromise<void> closed;
    QPointer<QWidget> focus; // what had the focus in this page when one was pushed over it
};

PageStack::PageStack(QWidget* firstPage, QWidget* parent) : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("pageStack"));
    // Every page's buttons answer Enter, not only Space.
    ui::pressFocusedOnEnter(this);
    auto entry = std::make_unique<Entry>();
    entry->page = firstPage;
    entry->closed.start();
    m_pages.push_back(std::move(entry));
    addWidget(firstPage);
    if (auto* page = qobject_cast<ui::Page*>(firstPage))
        page->appBar()->setBackVisible(false);
}

PageStack::~PageStack()
{
    // The pages die after this body, with the widget: none may reach m_pages then.
    for (auto& entry : m_pages) {
        if (entry->page)
            disconnect(entry->page, nullptr, this, nullptr);
        // Finished explicitly: a QPromise destroyed unfinished cancels its future, and a plain
        // .then() would not run.
        entry->closed.finish();
    }
}

QFuture<void> PageStack::push(QWidget* page)
{
    auto entry = std::make_unique<Entry>();
    entry->page = page;
    entry->closed.start();
    QFuture<void> future = entry->closed.future();

    m_pages.back()->focus = focusWidget();
    if (auto* uiPage = qobject_cast<ui::Page*>(page)) {
        uiPage->appBar()->setBackVisible(true);
        connect(uiPage, &ui::Page::backRequested, this, [this, uiPage] { close(uiPage); });
    }
    // A page deleted by someone else counts as closed.
    connect(page, &QObject::destroyed, this, [this, page] {
        for (std::size_t i = 1; i < m_pages.size(); ++i) {
            // QPointers are cleared before destroyed is emitted, so the null test finds the entry.
            // The search starts at 1: the first entry stays, which keeps m_pages.back() valid.
            if (m_pages[i]->page.isNull() || m_pages[i]->page == page) {
                m_pages[i]->closed.finish();
                m_pages.erase(m_pages.begin() + std::ptrdiff_t(i));
                emit currentPageChanged(currentPage());
                return;
            }
        }
    });
    m_pages.push_back(std::move(entry));
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    emit currentPageChanged(page);
    return future;
}

bool PageStack::close(QWidget* page)
{
    std::size_t index = 1;
    while (index < m_pages.size() && m_pages[index]->page != page)
        ++index;
    if (index >= m_pages.size())
        return false;
    // With four pages and the target at index 2, this closes index 3, then 2, and leaves two.
    while (m_pages.size() > index)
        closeTop();
    return true;
}

void PageStack::closeTop()
{
    // The entry leaves the list first, so handlers of the signals below see the stack without it;
    // the local keeps its promise alive until the end.
    std::unique_ptr<Entry> top = std::move(m_pages.back());
    m_pages.pop_back();
    if (top->page) {
        // Otherwise the deferred delete would run the destroyed handler for a page already taken
        // off.
        disconnect(top->page, nullptr, this, nullptr);
        removeWidget(top->page);
        if (auto* uiPage = qobject_cast<ui::Page*>(top->page.data()))
            emit uiPage->closed();
        // The close may come from this page's own backRequested, so the page must outlive the
        // call.
        top->page->deleteLater();
    }
    QWidget* current = currentPage();
    setCurrentWidget(current);
    if (QPointer<QWidget> focus = m_pages.back()->focus; focus && current->isAncestorOf(focus))
        focus->setFocus();
    emit currentPageChanged(current);
    top->closed.finish();
}

QWidget* PageStack::currentPage() const
{
    return m_pages.back()->page;
}

PageStack* PageStack::of(const QWidget* widget)
{
    // Tests parents only, so a PageStack passed in finds the stack around it, not itself.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* stack = qobject_cast<PageStack*>(w->parentWidget()))
            return stack;
    return nullptr;
}

NavigatorKey& rootNavigatorKey()
{
    static NavigatorKey key;
    return key;
}

QFuture<void> pushPage(QWidget* caller, QWidget* page)
{
    PageStack* stack = PageStack::of(caller);
    if (!stack)
        stack = rootNavigatorKey().stack();
    if (!stack) {
        delete page;
        return QtFuture::makeReadyFuture();
    }
    return stack->push(page);
}

void closePage(QWidget* page)
{
    if (PageStack* stack = PageStack::of(page))
        stack->close(page);
}

} // namespace vantrel::foundation
