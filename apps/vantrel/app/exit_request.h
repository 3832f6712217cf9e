#pragma once

#include <QObject>

namespace vantrel::app {

// The platform asking the program to end: SIGTERM, SIGINT and SIGHUP (a closed terminal) on
// Linux; Ctrl+C, Ctrl+Break or a closed console on Windows. (The end of a Windows session is
// the application's aboutToQuit, which AppRootState handles.) One per process.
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
