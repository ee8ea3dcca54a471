// The job check of the server: which assignments are due now.
#include "datetimetext.h"
#include "jobstable.h"
#include "masterserver.h"
#include "schedulerule.h"
#include "sqltext.h"

#include <QSqlQuery>
#include <QSqlRecord>

// At most this many assignments are examined per check.
constexpr int kJobCheckRowLimit = 10000;

void MasterServer::jobCheck()
{
    jobCheck(0);
}

void MasterServer::jobCheck(int uid)
{
    // The observer passes -1 and jobCheck() passes 0, so both check every creator's assignments. A
    // positive uid limits the check to that creator's assignments.
    const QString base = JobsTable::kSelectWaitingAssignments;
    // Managers check only their own assignments; the observer checks all of them.
    QSqlQuery query = uid < 1 ? SqlText(base + QStringLiteral(" LIMIT %1"))
                                    .number(kJobCheckRowLimit)
                                    .exec(dbConnection.database())
                              : SqlText(base + QStringLiteral(" AND jm.creator=%1 LIMIT %2"))
                                    .number(uid)
                                    .number(kJobCheckRowLimit)
                                    .exec(dbConnection.database());

    const QDateTime now = QDateTime::currentDateTime();
    QList<Job> list;
    bool anyRow = false;
    while (query.next()) {
        anyRow = true;
        const QSqlRecord row = query.record();
        const int id = row.value(0).toInt();
        const QString peerip = row.value(QStringLiteral("peerip")).toString();
        int port = row.value(QStringLiteral("port")).toInt();
        // A port of 0 in the row means the configured agent port.
        if (port == 0)
            port = settings.AgentPort;
        // The decision weighs the schedule type, date and count and the last update against now
        // and the status. An assignment can be closed as offline, sent or left waiting.
        const DueDecision decision =
            decideDue(row.value(QStringLiteral("scheduleType")).toInt(),
                      DateTimeText::parse(row.value(QStringLiteral("scheduleDate"))),
                      row.value(QStringLiteral("scheduleCount")).toInt(),
                      DateTimeText::parse(row.value(QStringLiteral("updated_at"))), now,
                      row.value(QStringLiteral("status")).toInt());
        // Closing an assignment also sends a JobResult notice to managers and browsers.
        if (decision == DueDecision::CloseOffline)
            updateJobMachineState(id, kStatusClosedOffline, 1);
        else if (decision == DueDecision::Due)
            list.append(Job(peerip, port, id, row.value(QStringLiteral("mid")).toInt()));
    }
    // With no rows, nothing is signalled. With rows but none due, an empty list is still emitted.
    if (!anyRow)
        return;
    emit addPendingJobMachineId(list);
    sendBPList(list);
}

// The notice carries id 0, so managers learn only that some job changed. Browsers receive
// "JobStateChanged" through informAdmins().
void MasterServer::updateJobMachineState(int jobMachineId, int status, int active)
{
    SqlText(JobsTable::kUpdateAssignmentState)
        .number(status)
        .number(active)
        .number(jobMachineId)
        .exec(dbConnection.database());
    Command notice;
    initCommand(notice, 0, CommandType::JobResult, 0);
    informAdmins(&notice);
}
