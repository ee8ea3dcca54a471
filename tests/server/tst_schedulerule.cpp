/*
 * Unit tests for two pure functions: decideDue, which turns a schedule type, start, count, last
 * report time, current time and machine status into a DueDecision, and subnetAddresses, which
 * lists the host addresses of a network given as an address and a mask. Each test is data-driven:
 * the _data slot builds named rows and the matching slot fetches one row and compares a single
 * call's result. The schedule rows sweep every repeating type and the once-only type across the
 * same boundaries, then add calendar-month, immediate and unknown-type cases.
 */
#include "schedulerule.h"
#include "subnetaddresses.h"

#include <QtTest>

// Lets QTest::addColumn<DueDecision> and QFETCH store the enum in the test data table.
Q_DECLARE_METATYPE(DueDecision)

class TestScheduleRule : public QObject
{
    Q_OBJECT
private slots:
    void decideDue_data();
    void decideDue();
    void subnetAddresses_data();
    void subnetAddresses();
};

namespace
{
// One fixed moment that every row is measured from, so results do not depend on the clock.
const QDateTime kNow(QDate(2026, 3, 15), QTime(12, 0, 0));
// Statuses other than these two are tested below with 3, 2 and -1.
constexpr int kOnline = kMachineOnline;
constexpr int kOffline = kMachineOffline;
const DueDecision Due = DueDecision::Due;
const DueDecision Wait = DueDecision::Wait;
} // namespace

void TestScheduleRule::decideDue_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<QDateTime>("lastReport");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("status");
    QTest::addColumn<DueDecision>("expected");

    const QDateTime hourAgo = kNow.addSecs(-3600);
    const QDateTime none;
    // Every repeating type and the once-only type around its start date and window.
    const struct {
        int type;
        const char *name;
        // The period of each type with a count of 5, in seconds: minutes 300, hours 18000, days
        // 432000, weeks 3024000; the once-only type has none.
        qint64 periodSecs;
    } repeating[] = {{0, "minutes", 5 * 60},
                     {1, "hours", 5 * 3600},
                     {2, "days", 5 * 86400},
                     {3, "weeks", 5 * 7 * 86400},
                     {7, "once", 0}};
    for (const auto &r : repeating) {
        // Three periods and an hour before now, so the start and its first window are long past
        // when the report rows run; for minutes that is 4500 s back.
        const QDateTime start = kNow.addSecs(-r.periodSecs * 3 - 3600);
        QTest::addRow("%s: before the start date", r.name)
            << r.type << kNow.addSecs(30) << 5 << none << kNow << kOnline << Wait;
        QTest::addRow("%s: at the start date", r.name)
            << r.type << kNow << 5 << none << kNow << kOnline << Due;
        QTest::addRow("%s: end of the first window", r.name)
            << r.type << kNow.addSecs(-60) << 5 << none << kNow << kOnline << Due;
        QTest::addRow("%s: window, machine offline", r.name)
            << r.type << kNow.addSecs(-10) << 5 << none << kNow << kOffline << Wait;
        if (r.type == 7) {
            // A once-only assignment 61 s past its start has missed its one-minute window; coming
            // online later, even with count 0, does not revive it.
            QTest::addRow("once: window passed")
                << 7 << kNow.addSecs(-61) << 5 << none << kNow << kOnline << Wait;
            QTest::addRow("once: window passed while offline, now online")
                << 7 << hourAgo << 0 << none << kNow << kOnline << Wait;
            continue;
        }
        // The period boundary is inclusive: for minutes a report 299 s ago waits and one 300 s ago
        // is due.
        QTest::addRow("%s: reported recently", r.name)
            << r.type << start << 5 << kNow.addSecs(-r.periodSecs + 1) << kNow << kOnline << Wait;
        QTest::addRow("%s: reported one period ago", r.name)
            << r.type << start << 5 << kNow.addSecs(-r.periodSecs) << kNow << kOnline << Due;
        QTest::addRow("%s: one period ago, offline", r.name)
            << r.type << start << 5 << kNow.addSecs(-r.periodSecs) << kNow << kOffline << Wait;
        // With no report at all and the first window over, the assignment is due at once.
        QTest::addRow("%s: never reported after its window", r.name)
            << r.type << start << 5 << none << kNow << kOnline << Due;
    }
    QTest::addRow("minutes: N=5, report 3 minutes ago")
        << 0 << hourAgo << 5 << kNow.addSecs(-180) << kNow << kOnline << Wait;
    QTest::addRow("minutes: N=5, report 5 minutes ago")
        << 0 << hourAgo << 5 << kNow.addSecs(-300) << kNow << kOnline << Due;

    // Calendar months: 31 January plus one month is the end of February.
    const QDateTime jan31(QDate(2026, 1, 31), QTime(9, 0));
    const QDateTime longAgo(QDate(2025, 6, 1), QTime(9, 0));
    // A report on the last day of a 31-day month with count 1 falls due on the last day of the
    // shorter month after it, not a day earlier; two months from the 15th still waits on the 14th.
    QTest::addRow("months: 31 Jan + 1 on 27 Feb")
        << 4 << longAgo << 1 << jan31 << QDateTime(QDate(2026, 2, 27), QTime(9, 0)) << kOnline
        << Wait;
    QTest::addRow("months: 31 Jan + 1 on 28 Feb")
        << 4 << longAgo << 1 << jan31 << QDateTime(QDate(2026, 2, 28), QTime(9, 0)) << kOnline
        << Due;
    QTest::addRow("months: 15 Jan + 2 on 14 Mar")
        << 4 << longAgo << 2 << QDateTime(QDate(2026, 1, 15), QTime(9, 0))
        << QDateTime(QDate(2026, 3, 14), QTime(9, 0)) << kOnline << Wait;

    // Types 5, 6 and 8 need no start or count and are due whenever the machine is online.
    for (int type : {5, 6, 8}) {
        QTest::addRow("type %d online", type)
            << type << QDateTime() << 0 << none << kNow << kOnline << Due;
    }
    // Offline, the three types part ways: 5 closes the assignment, 6 waits, 8 is sent anyway.
    QTest::addRow("immediately, offline: closed")
        << 5 << QDateTime() << 0 << none << kNow << kOffline << DueDecision::CloseOffline;
    QTest::addRow("when online, offline: waits")
        << 6 << QDateTime() << 0 << none << kNow << kOffline << Wait;
    QTest::addRow("new machine, offline: dispatched anyway")
        << 8 << QDateTime() << 0 << none << kNow << kOffline << Due;

    // Any other machine status makes every assignment due at once.
    QTest::addRow("other status: once, window long passed")
        << 7 << hourAgo << 0 << none << kNow << 3 << Due;
    QTest::addRow("other status: before the start date")
        << 0 << kNow.addSecs(600) << 5 << none << kNow << 2 << Due;
    QTest::addRow("other status: immediately")
        << 5 << QDateTime() << 0 << none << kNow << -1 << Due;
    // A type outside the handled set waits even online with its start in the past.
    QTest::addRow("unknown schedule type waits")
        << 9 << hourAgo << 1 << none << kNow << kOnline << Wait;
}

void TestScheduleRule::decideDue()
{
    QFETCH(int, type);
    QFETCH(QDateTime, start);
    QFETCH(int, count);
    QFETCH(QDateTime, lastReport);
    QFETCH(QDateTime, now);
    QFETCH(int, status);
    QFETCH(DueDecision, expected);
    // Both sides are compared as ints.
    QCOMPARE(int(::decideDue(type, start, count, lastReport, now, status)), int(expected));
}

void TestScheduleRule::subnetAddresses_data()
{
    QTest::addColumn<QString>("netIp");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    // The network and broadcast addresses are left out: 256 - 2 = 254 hosts.
    QTest::addRow("/24") << "192.168.1.0"
                         << "24" << 254 << "192.168.1.1"
                         << "192.168.1.254";
    // Host bits of the given address are masked off first, so .77 yields the same list as .0.
    QTest::addRow("/24 from a host address") << "192.168.1.77"
                                             << "24" << 254 << "192.168.1.1"
                                             << "192.168.1.254";
    // The mask is accepted either as a prefix length or in dotted form.
    QTest::addRow("dotted mask") << "10.1.2.0"
                                 << "255.255.255.0" << 254 << "10.1.2.1"
                                 << "10.1.2.254";
    QTest::addRow("/23 carries into the third octet") << "10.1.2.0"
                                                      << "23" << 510 << "10.1.2.1"
                                                      << "10.1.3.254";
    // 65536 - 2 = 65534, the widest network the function still expands.
    QTest::addRow("/16") << "172.16.0.0"
                         << "16" << 65534 << "172.16.0.1"
                         << "172.16.255.254";
    QTest::addRow("/30") << "10.0.0.8"
                         << "30" << 2 << "10.0.0.9"
                         << "10.0.0.10";
    // A /31 holds only its two excluded addresses, so nothing is listed; a /32 lists the one
    // address itself.
    QTest::addRow("/31 has no host") << "10.0.0.8"
                                     << "31" << 0 << ""
                                     << "";
    QTest::addRow("/32 is the address") << "10.0.0.8"
                                        << "32" << 1 << "10.0.0.8"
                                        << "10.0.0.8";
    QTest::addRow("loopback range") << "127.0.0.5"
                                    << "8" << 1 << "127.0.0.1"
                                    << "127.0.0.1";
    QTest::addRow("loopback, nonsense mask") << "127.0.0.0"
                                             << "x" << 1 << "127.0.0.1"
                                             << "127.0.0.1";
    // An address or mask that does not parse gives an empty list.
    QTest::addRow("unparsable address") << "10.0.0.300"
                                        << "24" << 0 << ""
                                        << "";
    QTest::addRow("unparsable mask") << "10.0.0.0"
                                     << "abc" << 0 << ""
                                     << "";
    // A /8 would give 16777214 addresses; it is refused with an empty list.
    QTest::addRow("wider than /16 refused") << "10.0.0.0"
                                            << "8" << 0 << ""
                                            << "";
}

void TestScheduleRule::subnetAddresses()
{
    QFETCH(QString, netIp);
    QFETCH(QString, mask);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const QStringList addresses = ::subnetAddresses(netIp, mask);
    QCOMPARE(addresses.size(), count);
    if (count > 0) {
        QCOMPARE(addresses.first(), first);
        QCOMPARE(addresses.last(), last);
        // Putting the list into a set proves no address appears twice.
        QCOMPARE(QSet<QString>(addresses.begin(), addresses.end()).size(), count);
    }
}

QTEST_GUILESS_MAIN(TestScheduleRule)
#include "tst_schedulerule.moc"
