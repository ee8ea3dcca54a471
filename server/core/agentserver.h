#pragma once

#include "connectionlistener.h"
#include "job.h"

#include <QList>

class MasterServer;

// Listener for agents. The pending list holds the assignments whose agents were woken but have
// not fetched them yet.
class AgentServer : public ConnectionListener
{
    Q_OBJECT
public:
    explicit AgentServer(MasterServer *masterServer, QObject *parent = nullptr);

    // The jobMachineId of the first pending entry for the machine, removed; 0 when none.
    int takePendingJob(int machineId);
    const QList<Job> &pendingJobList() const { return pendingJobs; }

public slots:
    void addPendingJobMachineId(QList<Job> jobList);
    void cleanPendingJobMachineId();

protected:
    Receiver *createHandler(QTcpSocket *socket) override;

private:
    QList<Job> pendingJobs;
};
