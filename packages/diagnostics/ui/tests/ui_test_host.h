#pragma once

#include "diagnostics/ui/report_ui_host.h"

#include <QPromise>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace vantrel::diagnostics::ui::testing {

// Records what the dialog and the screen ask of the shell.
class RecordingHost : public ReportUiHost
{
public:
    struct Persistent {
        QString text, actionLabel;
        std::function<void()> action;
    };

    void showSnack(QWidget*, const QString& text, bool closeIcon) override
    {
        snacks << text;
        snackCloseIcons << closeIcon;
    }
    void showPersistentSnack(QWidget*, const QString& text, const QString& actionLabel, std::function<void()> action) override
    {
        persistent.push_back({text, actionLabel, std::move(action)});
    }
    QFuture<void> pushPage(QWidget*, QWidget* page) override
    {
        pushed.push_back(page);
        return QtFuture::makeReadyFuture();
    }
    QFuture<bool> askQuestion(QWidget*, const QString& title, const QString&, const QString&) override
    {
        questions << title;
        QPromise<bool> promise;
        promise.start();
        promise.addResult(answer);
        promise.finish();
        return promise.future();
    }
    QFuture<void> revealFile(const QString& path) override
    {
        revealed << path;
        return QtFuture::makeReadyFuture();
    }

    QStringList snacks;
    QList<bool> snackCloseIcons;
    std::vector<Persistent> persistent;
    std::vector<QWidget*> pushed;
    QStringList questions;
    QStringList revealed;
    bool answer = true;
};

} // namespace vantrel::diagnostics::ui::testing
