/*
 * Builds PresenceRow lists from small id tables, calls decidePresence once per data row and
 * compares its four outputs. markOffline is compared after sorting, so its order is free; online,
 * seenAddresses and wakeUps are compared in order.
 */
#include "presencedecision.h"

#include <QtTest>

// The observer's presence decision over a table of ticks: who goes offline, who is shown as
// present, who counts as online afterwards, and which listening agents are woken.
class TestPresenceDecision : public QObject
{
    Q_OBJECT
private slots:
    void decide_data();
    void decide();
};

namespace
{

// Machine n is at 127.0.0.n, listening at port 7000 + n when it is in `listening`.
QList<PresenceRow> machineRows(const QList<int> &ids, const QList<int> &listening)
{
    QList<PresenceRow> rows;
    for (int id : ids) {
        PresenceRow row;
        row.id = id;
        row.peerip = QStringLiteral("127.0.0.%1").arg(id);
        row.port = 7000 + id;
        // agentType 1 marks a listening agent, 0 one that does not listen.
        row.agentType = listening.contains(id) ? 1 : 0;
        rows.append(row);
    }
    return rows;
}

// Takes its argument by value so the caller's list is left as it is.
QList<int> sorted(QList<int> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

void TestPresenceDecision::decide_data()
{
    using Ids = QList<int>;
    QTest::addColumn<Ids>("machines");
    QTest::addColumn<Ids>("listening");
    QTest::addColumn<Ids>("onlineBefore");
    QTest::addColumn<Ids>("seen");
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<Ids>("offline");
    QTest::addColumn<Ids>("online");
    QTest::addColumn<Ids>("shownPresent");

    QTest::addRow("start-up, nobody heard yet")
        << Ids{1, 2} << Ids{} << Ids{} << Ids{} << true << Ids{1, 2} << Ids{} << Ids{};
    // On the first run every machine not heard is marked offline, whatever onlineBefore holds.
    QTest::addRow("start-up, one agent already heard")
        << Ids{1, 2} << Ids{} << Ids{} << Ids{2} << true << Ids{1} << Ids{2} << Ids{2};
    QTest::addRow("a silent machine goes offline")
        << Ids{1, 2} << Ids{} << Ids{1, 2} << Ids{1} << false << Ids{2} << Ids{1} << Ids{1};
    // online keeps the order heard, {2, 1}, while the addresses shown follow row order.
    QTest::addRow("everyone heard, nobody goes offline")
        << Ids{1, 2} << Ids{} << Ids{1, 2} << Ids{2, 1} << false << Ids{} << Ids{2, 1} << Ids{1, 2};
    QTest::addRow("offline machines are not marked again")
        << Ids{1, 2, 3} << Ids{} << Ids{1} << Ids{} << false << Ids{1} << Ids{} << Ids{};
    QTest::addRow("a machine back after being offline")
        << Ids{1, 2} << Ids{} << Ids{} << Ids{2} << false << Ids{} << Ids{2} << Ids{2};
    // Id 9 has no row: it still counts as online but gets no address, since addresses come only
    // from rows.
    QTest::addRow("heard before its row is read")
        << Ids{1} << Ids{} << Ids{1} << Ids{1, 9} << false << Ids{} << Ids{1, 9} << Ids{1};
    // Machine 3 is woken though offline and unheard; waking depends only on listening.
    QTest::addRow("listening agents are woken, online or not")
        << Ids{1, 2, 3} << Ids{1, 3} << Ids{1} << Ids{1} << false << Ids{} << Ids{1} << Ids{1};
}

void TestPresenceDecision::decide()
{
    using Ids = QList<int>;
    QFETCH(Ids, machines);
    QFETCH(Ids, listening);
    QFETCH(Ids, onlineBefore);
    QFETCH(Ids, seen);
    QFETCH(bool, firstRun);
    QFETCH(Ids, offline);
    QFETCH(Ids, online);
    QFETCH(Ids, shownPresent);

    const PresenceDecision decision =
        decidePresence(machineRows(machines, listening), onlineBefore, seen, firstRun);
    QCOMPARE(sorted(decision.markOffline), sorted(offline));
    QCOMPARE(decision.online, online);
    QStringList addresses;
    for (int id : shownPresent)
        addresses << QStringLiteral("127.0.0.%1").arg(id);
    QCOMPARE(decision.seenAddresses, addresses);
    QList<int> woken;
    for (const Job &job : decision.wakeUps) {
        // Each wake-up targets its machine's own port, 7000 plus the last octet of its address.
        QCOMPARE(job.port, 7000 + job.ip.section(QLatin1Char('.'), 3).toInt());
        woken << job.ip.section(QLatin1Char('.'), 3).toInt();
    }
    // Woken ids must match listening exactly, in row order.
    QCOMPARE(woken, listening);
}

QTEST_APPLESS_MAIN(TestPresenceDecision)
#include "tst_presencedecision.moc"
