/*
 * AgentServer gives each agent socket its own AgentServerReceiver and keeps the pending list of
 * assignments for woken agents. Every change to that list goes through countPending, which
 * republishes the list's size into the atomic counter that other threads read.
 */
#include "agentserver.h"

#include "agentserverreceiver.h"

#include <QSet>
#include <QTcpSocket>

AgentServer::AgentServer(MasterServer *masterServer, QObject *parent)
    : ConnectionListener(masterServer, parent)
{
}

Receiver *AgentServer::createHandler(QTcpSocket *socket)
{
    return new AgentServerReceiver(socket, masterServer, this);
}

// Scans in list order, so with two entries for one machine the earlier one is handed out first and
// the later one waits for the agent's next connection.
int AgentServer::takePendingJob(int machineId)
{
    for (int i = 0; i < pendingJobs.size(); ++i) {
        if (pendingJobs.at(i).machineId == machineId) {
            const int jobMachineId = pendingJobs.takeAt(i).jobMachineId;
            countPending();
            return jobMachineId;
        }
    }
    return 0;
}

void AgentServer::addPendingJobMachineId(QList<Job> jobList)
{
    // An entry whose jobMachineId is already pending is not appended again.
    QSet<int> known;
    for (const Job &job : qAsConst(pendingJobs))
        known.insert(job.jobMachineId);
    for (const Job &job : qAsConst(jobList)) {
        if (!known.contains(job.jobMachineId))
            pendingJobs.append(job);
    }
    countPending();
}

void AgentServer::cleanPendingJobMachineId()
{
    pendingJobs.clear();
    countPending();
}
