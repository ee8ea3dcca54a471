#pragma once

#include "job.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the observer knows of one machine row.
struct PresenceRow {
    int id = 0;
    QString peerip;
    int port = 0;
    int agentType = 0;
};

// What one observer tick does with the machines: which turn offline, whose addresses are
// shown as present, which listening agents are woken, and who counts as online afterwards.
struct PresenceDecision {
    QList<int> markOffline;
    QStringList seenAddresses;
    QList<Job> wakeUps;
    QList<int> online;
};

// Machines online before the tick (at the first tick: every machine) that sent nothing during
// the period go offline; the agents heard from this period are the online ones from now on.
// Every agent that listens (agentType not 0) is woken at its own port.
PresenceDecision decidePresence(const QList<PresenceRow> &machines, const QList<int> &onlineBefore,
                                const QList<int> &seenThisPeriod, bool firstRun);
