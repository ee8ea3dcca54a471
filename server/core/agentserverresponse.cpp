// The job side of an agent connection: which job goes out, how it is encoded, and how the
// agent's result is recorded.
#include "agentserver.h"
#include "agentserverreceiver.h"
#include "applicationstable.h"
#include "datetimetext.h"
#include "jobstable.h"
#include "masterserver.h"
#include "safename.h"
#include "schedulerule.h"
#include "sqltext.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>

// One-shot schedules: their assignment row is closed as soon as the job is sent, and their result
// is written with the closing statement. Other schedule types keep the row open and record only
// the report.
static bool closesOnDispatch(int scheduleType)
{
    return scheduleType == ScheduleType::Immediately || scheduleType == ScheduleType::WhenOnline ||
           scheduleType == ScheduleType::NewMachine;
}

// Depends on the alarm-rule codes being consecutive from CpuRule to ChangesRule, with both ends
// included.
static bool isAlarmRule(int cmd)
{
    return cmd >= CommandType::CpuRule && cmd <= CommandType::ChangesRule;
}

void AgentServerReceiver::buildResponse(Command &response)
{
    // An identity goes out in place of any job. Assignments already waiting for this machine are
    // left for its next connection.
    if (newMachine || issueCredential) {
        initCommand(response, machineId, CommandType::Identity, 0);
        if (trustedLink)
            attachCredential(response);
        return;
    }

    // The entry is removed from the pending list here. If the lookup below finds no row, that
    // assignment is not offered again.
    jobMachineId = takePendingJob();
    // Without a pending assignment there is nothing to look up: no row has id 0.
    if (jobMachineId == 0) {
        initCommand(response, -1, CommandType::NoJob, 0);
        return;
    }
    QSqlQuery query = SqlText(JobsTable::kSelectAssignmentJob).number(jobMachineId).exec();
    if (!query.next()) {
        initCommand(response, -1, CommandType::NoJob, 0);
        return;
    }
    const QSqlRecord row = query.record();
    scheduleType = row.value(QStringLiteral("scheduleType")).toInt();
    const int cmd = row.value(QStringLiteral("cmd")).toInt();
    const int prm = row.value(QStringLiteral("prm")).toInt();
    const int prm2 = row.value(QStringLiteral("prm2")).toInt();

    initCommand(response, 0, quint8(cmd), 0);
    // Alarm rules carry their own code as the rule id that a later removal matches.
    response.value = quint16(isAlarmRule(cmd) ? cmd : prm);
    response.flag = quint8(prm2 & 0xFF);
    setCommandText(response, row.value(QStringLiteral("prm3")).toString());

    // This runs before the agent has run anything. recordResult later fills in the status and
    // report of the row closed here.
    if (closesOnDispatch(scheduleType))
        SqlText(JobsTable::kCloseOnDispatch).number(jobMachineId).exec();

    if (cmd == CommandType::Deploy || cmd == CommandType::DeployWithSwitches ||
        cmd == CommandType::Undeploy || cmd == CommandType::UndeployWithSwitches)
        fillApplicationResponse(response, cmd);
}

// Looks up the application whose id is in response.flag; when there is no row, every column reads
// empty. An undeploy sends "uninstallname<tag>[switches]". A deploy sends
// "fileName<tag>execName<tag>[switches]" and also opens the installer, whose size becomes the
// payload length.
void AgentServerReceiver::fillApplicationResponse(Command &response, int cmd)
{
    QSqlQuery query = SqlText(ApplicationsTable::kSelectById).number(response.flag).exec();
    const bool found = query.next();
    const QSqlRecord row = query.record();
    auto column = [&](const char *name) {
        return found ? row.value(QLatin1String(name)).toString() : QString();
    };
    const QString name = column("name");

    if (cmd == CommandType::Undeploy || cmd == CommandType::UndeployWithSwitches) {
        QString text = column("uninstallname") + QLatin1String(kSplitTag);
        if (cmd == CommandType::UndeployWithSwitches)
            text += column("uninstallSwitches");
        setCommandText(response, text);
        return;
    }

    const QString fileName = column("fileName");
    QString text =
        fileName + QLatin1String(kSplitTag) + column("execName") + QLatin1String(kSplitTag);
    if (cmd == CommandType::DeployWithSwitches)
        text += column("installSwitches");
    setCommandText(response, text);

    bool opened = false;
    if (locateInstaller(name, fileName)) {
        sendFile.setFileName(installerPath);
        opened = QFileInfo(installerPath).isFile() && sendFile.open(QIODevice::ReadOnly);
    }
    // When the installer cannot be opened, the command becomes InstallerMissing. answerRequest
    // records that result locally as a JobResult, and nothing is sent to the agent.
    if (!opened) {
        initCommand(response, -1, CommandType::InstallerMissing, 0);
        response.value = ResultCode::InstallerNotFound;
        return;
    }
    response.payloadLength = qint32(sendFile.size());
}

// Uses <cwd>/upload, or <cwd>/kelvarix/upload if the first does not exist. Both names must pass
// isSafeFileName before they are joined into <dir>/<name>/<fileName>. Only the application's
// folder is checked here; the caller checks the file itself.
bool AgentServerReceiver::locateInstaller(const QString &name, const QString &fileName)
{
    const QString cwd = QDir::currentPath();
    QString dir = cwd + QLatin1String("/upload");
    if (!QFileInfo::exists(dir)) {
        dir = cwd + QLatin1String("/kelvarix/upload");
        if (!QFileInfo::exists(dir)) {
            logMessage(QStringLiteral("Could not find installer in path: ") + dir);
            return false;
        }
    }
    if (!isSafeFileName(name) || !isSafeFileName(fileName)) {
        logMessage(QStringLiteral("Refused installer outside the upload directory: ") + dir +
                   QLatin1Char('/') + name + QLatin1Char('/') + fileName);
        return false;
    }
    dir += QLatin1Char('/') + name;
    if (!QFileInfo::exists(dir)) {
        logMessage(QStringLiteral("Could not find installer in path: ") + dir);
        return false;
    }
    installerPath = dir + QLatin1Char('/') + fileName;
    return true;
}

// scheduleType and jobMachineId are the values that buildResponse set in this same exchange. The
// report's value is read as signed 16 bits, so 65535 is stored as -1, and the report text is cut
// to kReportDataLength characters.
void AgentServerReceiver::recordResult(const Command &report)
{
    const QString reportData = report.payload.left(kReportDataLength);
    const qint16 status = qint16(report.value);
    if (closesOnDispatch(scheduleType)) {
        SqlText(JobsTable::kRecordClosingResult)
            .number(2)
            .number(status)
            .text(reportData)
            .text(DateTimeText::now())
            .number(jobMachineId)
            .exec();
    } else {
        SqlText(JobsTable::kRecordResult)
            .text(reportData)
            .number(status)
            .text(DateTimeText::now())
            .number(jobMachineId)
            .exec();
    }
}

// Creates a Pending assignment for this machine for each job the NewMachine query returns; the
// alarm-rule codes are bound into that query. It then reads back this machine's waiting
// assignments and hands them to the listener, which skips any that are already pending.
void AgentServerReceiver::assignNewMachineJobs()
{
    const QString now = DateTimeText::now();
    QSqlQuery jobs = SqlText(JobsTable::kSelectNewMachineJobs)
                         .number(ScheduleType::NewMachine)
                         .number(CommandType::CpuRule)
                         .number(CommandType::MemoryRule)
                         .number(CommandType::DiskRule)
                         .number(CommandType::ProcessRule)
                         .number(CommandType::ChangesRule)
                         .exec();
    while (jobs.next()) {
        const QSqlRecord job = jobs.record();
        SqlText(JobsTable::kInsertAssignment)
            .number(job.value(QStringLiteral("creator")).toInt())
            .number(machineId)
            .number(job.value(QStringLiteral("id")).toInt())
            .number(0)
            .number(ResultCode::Pending)
            .text(now)
            .exec();
    }

    QSqlQuery assigned = SqlText(JobsTable::kSelectWaitingNewMachineAssignments)
                             .number(machineId)
                             .number(ScheduleType::NewMachine)
                             .exec();
    QList<Job> list;
    while (assigned.next())
        list.append(Job(peerText(), 0, assigned.value(0).toInt(), machineId));
    // AutoConnection calls the listener directly on its own thread and queues the call from any
    // other thread. The list is captured by value, so it stays valid when queued.
    QMetaObject::invokeMethod(
        agentServer, [server = agentServer, list] { server->addPendingJobMachineId(list); },
        Qt::AutoConnection);

    Command notice;
    // A JobResult notice with no payload is sent to the admins so they see that new assignments
    // exist.
    initCommand(notice, 0, CommandType::JobResult, 0);
    emit reportToManager(notice);
}
