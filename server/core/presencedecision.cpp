/*
 * Turns one observer tick into a decision in one pass over the machine rows, then takes the ids
 * heard this period out of the online set to find who goes offline.
 */
#include "presencedecision.h"

PresenceDecision decidePresence(const QList<PresenceRow> &machines, const QList<int> &onlineBefore,
                                const QList<int> &seenThisPeriod, bool firstRun)
{
    PresenceDecision decision;
    QList<int> online = onlineBefore;
    for (const PresenceRow &row : machines) {
        if (seenThisPeriod.contains(row.id))
            decision.seenAddresses.append(row.peerip);
        // At start-up every machine stored as it was counts as online until it stays silent.
        if (firstRun && !online.contains(row.id))
            online.append(row.id);
        if (row.agentType != 0)
            decision.wakeUps.append(Job(row.peerip, row.port, 0, 0));
    }
    // removeAll drops every copy of an id, so an id listed twice in onlineBefore cannot stay
    // behind as offline.
    for (int id : seenThisPeriod)
        online.removeAll(id);
    decision.markOffline = online;
    decision.online = seenThisPeriod;
    return decision;
}
