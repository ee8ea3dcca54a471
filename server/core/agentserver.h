#pragma once

#include "connectionlistener.h"
#include "job.h"

#include <QAtomicInt>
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
    // False when no assignment is pending: any thread may ask, so that an exchange thread
    // need not wait on the listener's thread for an empty list, as it nearly always is. The
    // list grows before wake-up packets go out, so a woken agent never misses its job.
    bool mayHavePendingJob() const { return pendingCount.loadAcquire() > 0; }
    const QList<Job> &pendingJobList() const { return pendingJobs; }

public slots:
    void addPendingJobMachineId(QList<Job> jobList);
    void cleanPendingJobMachineId();

protected:
    Receiver *createHandler(QTcpSocket *socket) override;

private:
    void countPending() { pendingCount.storeRelease(pendingJobs.size()); }

    QList<Job> pendingJobs;
    QAtomicInt pendingCount;
};
