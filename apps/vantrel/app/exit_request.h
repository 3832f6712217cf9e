#pragma once

#include <QObject>

namespace vantrel::app {

// The platform asking the program to end: SIGTERM and SIGINT on Linux; a
// console close, logoff or shutdown on Windows. One per process.
class ExitRequestHook : public QObject
{
    Q_OBJECT

public:
    explicit ExitRequestHook(QObject* parent = nullptr);
    ~ExitRequestHook() override;

signals:
    void exitRequested();
};

} // namespace vantrel::app
