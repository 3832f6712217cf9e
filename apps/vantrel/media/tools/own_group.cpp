#include "media/tools/own_group.h"

#include "media/tools/tool_group.h"

#include <QObject>
#include <QProcess>

namespace vantrel::media {

namespace {

// A child of the process object: it goes after the process has been killed and reaped.
class GroupOfProcess : public QObject
{
public:
    explicit GroupOfProcess(QProcess* process) : QObject(process) {}
    platform::ProcessGroup group;
};

} // namespace

void startInOwnGroup(QProcess& process)
{
    auto* holder = new GroupOfProcess(&process);
    Internal::startInGroup(process, holder->group);
    QObject::connect(&process, &QProcess::started, holder,
                     [holder, &process] { holder->group.setLeader(process.processId()); });
}

} // namespace vantrel::media
