/*
 * Qt Test cases that start a MasterServer through ServerHarness against a test database and check
 * the observer's work from outside: offline marking and blind packets at start-up, agent and
 * manager presence across ticks, pending jobs on a tick, notices to UDP managers and websocket
 * browsers, coalesced "Machine" texts, and discovery of loopback ranges. Each test inserts rows,
 * starts a harness, binds loopback UDP sockets on ports the server sends to, and reads them back
 * with takeDatagram or typesUntilTick. Ticks happen only where a test calls harness.tick(). Shared
 * state is only the database, which init empties before every test.
 */
#include "agentserver.h"
#include "browserclient.h"
#include "masterserver.h"
#include "pgcluster.h"
#include "serverharness.h"
#include "servertestdatabase.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

namespace
{

// Address that managers(), and the address field of connection-log entries, are expected to hold
// for sockets bound by bindLoopback.
const QString kLocalhost = QStringLiteral("127.0.0.1");

// Port 0 lets the system pick a free port, read back with localPort() and written into machine or
// discovery rows so the server's packets land here. Passing harness.managerPort() instead makes
// the socket receive what the server sends to managers.
bool bindLoopback(QUdpSocket &socket, int port = 0)
{
    return socket.bind(QHostAddress(QHostAddress::LocalHost), quint16(port));
}

} // namespace

class TestObserver : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void startupMarksEveryMachineOffline();
    void agentPresenceOverTicks();
    void managerPresenceOverTicks_data();
    void managerPresenceOverTicks();
    void tickForgetsPendingThenChecksJobs();
    void notices_data();
    void notices();
    void browsersShareWhatOneSends();
    void machineNoticesCoalesced();
    void discoveryWakesLoopbackRanges();

private:
    // Returns false on a failed statement, so callers wrap it in QVERIFY.
    bool sql(const QString &statement) { return database.exec(statement); }
    // Ordered by id, so index i holds the status of machine i + 1 in every test here.
    static QList<int> statuses()
    {
        return ServerHarness::column(QStringLiteral("SELECT status FROM machines ORDER BY id"));
    }
    // Must stay declared before database: members are built in declaration order and database is
    // built from pg.
    PgCluster pg;
    ServerTestDatabase database{pg};
};

void TestObserver::initTestCase()
{
    KELVARIX_REQUIRE_DATABASE(database);
}

void TestObserver::init()
{
    // Runs before each test function and each data row. Clearing these tables and re-adding user 1
    // gives each test the same start; user 1 is the id most managerRequest calls and job rows use.
    QVERIFY2(
        database.clear({QStringLiteral("users"), QStringLiteral("machines"), QStringLiteral("jobs"),
                        QStringLiteral("job_machines"), QStringLiteral("job_groups"),
                        QStringLiteral("applications"), QStringLiteral("discoveries")}),
        qPrintable(database.errorText()));
    QVERIFY(sql(QStringLiteral("INSERT INTO users (id, username) VALUES (1, 'admin')")));
}

void TestObserver::startupMarksEveryMachineOffline()
{
    // Listeners: a machine's own port, the configured agent port for port 0, a machine that
    // does not listen, and one more listening machine after it in row order.
    QUdpSocket own, defaultPort, silent, last;
    // All four sockets must bind before their ports are written into the rows.
    QVERIFY(bindLoopback(own) && bindLoopback(defaultPort) && bindLoopback(silent) &&
            bindLoopback(last));
    // Every row starts at status 1, so the zeros checked after start() come from start-up itself.
    // pc2's port 0 makes it use the AgentPort setting, and pc3 has agentType 0.
    QVERIFY(sql(QStringLiteral("INSERT INTO machines (id, name, peerip, port, agentType, status) "
                               "VALUES (1, 'pc1', '127.0.0.1', %1, 1, 1), "
                               "(2, 'pc2', '127.0.0.1', 0, 1, 1), "
                               "(3, 'pc3', '127.0.0.1', %2, 0, 1), "
                               "(4, 'pc4', '127.0.0.1', %3, 2, 1)")
                    .arg(own.localPort())
                    .arg(silent.localPort())
                    .arg(last.localPort())));

    ServerHarness harness(database);
    QVERIFY(harness.start({QStringLiteral("AgentPort=%1").arg(defaultPort.localPort())}));
    QCOMPARE(statuses(), (QList<int>{0, 0, 0, 0}));
    QVERIFY(harness.server()->onlineMachines().isEmpty());

    QSet<quint16> senderPorts;
    for (QUdpSocket *socket : {&own, &defaultPort, &last}) {
        Command packet;
        quint16 senderPort = 0;
        // Each listening machine gets exactly one BlindPacket with agent id 1, reference 0 and the
        // fixed payload.
        QVERIFY(ServerHarness::takeDatagram(*socket, &packet, &senderPort));
        QCOMPARE(int(packet.type), int(CommandType::BlindPacket));
        QCOMPARE(packet.agentId, 1);
        QCOMPARE(packet.reference, 0);
        QCOMPARE(packet.payload, QStringLiteral("BPacket"));
        QVERIFY(!socket->hasPendingDatagrams());
        senderPorts.insert(senderPort);
    }
    // Sent in row order in one pass: the last machine has its packet, pc3 never gets one.
    QVERIFY(!silent.hasPendingDatagrams());
    // One sender port means every blind packet left through the same server socket.
    QCOMPARE(senderPorts.size(), 1);
}

void TestObserver::agentPresenceOverTicks()
{
    QVERIFY(sql(QStringLiteral("INSERT INTO machines (id, name, peerip, uuid, status) VALUES "
                               "(1, 'pc1', '127.0.0.1', 1, 0), (2, 'pc2', '127.0.0.1', 2, 0), "
                               "(3, 'pc3', '127.0.0.1', 3, 0)")));
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QUdpSocket manager;
    QVERIFY(bindLoopback(manager, harness.managerPort()));
    // Registers the bound socket as a manager so MachinesChanged and ObserverTick notices reach
    // it.
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    Command notice;

    // Each machine that comes online is announced once.
    QVERIFY(harness.agentHello(1, QStringLiteral("pc1")));
    QVERIFY(ServerHarness::takeDatagram(manager, &notice));
    QCOMPARE(int(notice.type), int(CommandType::MachinesChanged));
    QVERIFY(harness.agentHello(2, QStringLiteral("pc2")));
    QVERIFY(ServerHarness::takeDatagram(manager, &notice));
    QCOMPARE(int(notice.type), int(CommandType::MachinesChanged));
    QVERIFY(harness.agentHello(3, QStringLiteral("pc3")));
    QVERIFY(ServerHarness::takeDatagram(manager, &notice));
    QCOMPARE(int(notice.type), int(CommandType::MachinesChanged));
    QCOMPARE(statuses(), (QList<int>{1, 1, 1}));

    // typesUntilTick yields the types read up to and including the ObserverTick, so each list is
    // what one tick sent.
    const QList<int> tickOnly{CommandType::ObserverTick};
    const QList<int> offlineAndTick{CommandType::MachinesChanged, CommandType::ObserverTick};

    // All three machines were heard since start-up, so this tick marks nobody offline.
    harness.tick();
    QCOMPARE(ServerHarness::typesUntilTick(manager), tickOnly);
    QCOMPARE(statuses(), (QList<int>{1, 1, 1}));

    // pc1 keeps polling, pc2 and pc3 have stopped: one notice for both.
    QVERIFY(harness.agentHello(1, QStringLiteral("pc1")));
    // The manager must be renewed every period or it is dropped, as managerPresenceOverTicks
    // shows.
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    harness.tick();
    QCOMPARE(ServerHarness::typesUntilTick(manager), offlineAndTick);
    QCOMPARE(statuses(), (QList<int>{1, 0, 0}));
    QCOMPARE(harness.server()->onlineMachines(), QList<int>{1});

    // pc1 did not poll this time, so it alone goes offline.
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    harness.tick();
    QCOMPARE(ServerHarness::typesUntilTick(manager), offlineAndTick);
    QCOMPARE(statuses(), (QList<int>{0, 0, 0}));

    // Nobody is online any more, so only the tick notice arrives: offline machines are not marked
    // again.
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    harness.tick();
    QCOMPARE(ServerHarness::typesUntilTick(manager), tickOnly);

    // Back online: announced again.
    QVERIFY(harness.agentHello(2, QStringLiteral("pc2")));
    QVERIFY(ServerHarness::takeDatagram(manager, &notice));
    QCOMPARE(int(notice.type), int(CommandType::MachinesChanged));
    QCOMPARE(statuses(), (QList<int>{0, 1, 0}));
}

void TestObserver::managerPresenceOverTicks_data()
{
    QTest::addColumn<bool>("renew");
    QTest::addRow("request once") << false;
    QTest::addRow("request every period") << true;
}

void TestObserver::managerPresenceOverTicks()
{
    QFETCH(bool, renew);
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QUdpSocket manager;
    QVERIFY(bindLoopback(manager, harness.managerPort()));
    // Spy is attached before the hello so entry indices count from it. Entries are address, a
    // number and a flag.
    QSignalSpy connections(harness.server(), &MasterServer::writeConnectionsLog);
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    QCOMPARE(harness.server()->managers(), QStringList{kLocalhost});

    harness.tick();
    QCOMPARE(harness.server()->managers(), QStringList{kLocalhost});
    QCOMPARE(ServerHarness::typesUntilTick(manager), QList<int>{CommandType::ObserverTick});
    // The window's table is emptied, then the manager listed again.
    QCOMPARE(connections.at(1), (QVariantList{QString(), 0, true}));
    QCOMPARE(connections.at(2), (QVariantList{kLocalhost, 0, false}));

    if (renew)
        QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    // Without renewal this tick drops the manager before anything is sent to it, so no datagram
    // waits even after one more tick.
    harness.tick();
    QCOMPARE(harness.server()->managers(), renew ? QStringList{kLocalhost} : QStringList());
    if (renew) {
        QCOMPARE(ServerHarness::typesUntilTick(manager), QList<int>{CommandType::ObserverTick});
    } else {
        harness.tick();
        QVERIFY(harness.server()->managers().isEmpty());
        QVERIFY(!manager.hasPendingDatagrams());
    }
}

void TestObserver::tickForgetsPendingThenChecksJobs()
{
    QUdpSocket agent;
    QVERIFY(bindLoopback(agent));
    QVERIFY(sql(QStringLiteral("INSERT INTO users (id, username) VALUES (7, 'other')")));
    // Both machines share one agent socket, so any packet for either job arrives in it.
    QVERIFY(sql(QStringLiteral("INSERT INTO machines (id, name, peerip, port) VALUES "
                               "(1, 'pc1', '127.0.0.1', %1), (2, 'pc2', '127.0.0.1', %1)")
                    .arg(agent.localPort())));
    // An immediate job for an offline machine, and a new-machine job of administrator 7.
    QVERIFY(sql(QStringLiteral("INSERT INTO jobs (id, creator, cmd, prm3, scheduleType) VALUES "
                               "(1, 1, 4, 'hostname', 5), (2, 7, 4, 'hostname', 8)")));
    QVERIFY(sql(QStringLiteral("INSERT INTO job_machines (id, creator, machine, job, active) "
                               "VALUES (21, 1, 1, 1, 0), (22, 7, 2, 2, 0)")));
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QUdpSocket manager;
    QVERIFY(bindLoopback(manager, harness.managerPort()));
    BrowserClient browser;
    QVERIFY(browser.open(harness.webSocketPort()));
    QTRY_COMPARE(harness.server()->webClientCount(), 1);

    // A Hello from administrator 7 sends its new-machine job to pc2; the packet's reference is the
    // job_machines id, 22, and the job becomes pending.
    QVERIFY(harness.managerRequest(CommandType::Hello, 7));
    Command packet;
    QVERIFY(ServerHarness::takeDatagram(agent, &packet));
    QCOMPARE(packet.reference, 22);
    QCOMPARE(harness.server()->agentListener()->pendingJobList().size(), 1);
    // Fetched elsewhere in the meantime: the tick must not keep it pending.
    QVERIFY(sql(QStringLiteral("UPDATE job_machines SET active=1 WHERE id=22")));

    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 7));
    QSignalSpy connections(harness.server(), &MasterServer::writeConnectionsLog);
    // This one tick must empty the pending list, give immediate job 21 the status 251, tell the
    // manager with JobResult before the tick notice, send the browser JobStateChanged, and send
    // nothing to the agent.
    harness.tick();
    QCOMPARE(ServerHarness::typesUntilTick(manager),
             (QList<int>{CommandType::JobResult, CommandType::ObserverTick}));
    QVERIFY(harness.server()->agentListener()->pendingJobList().isEmpty());
    QCOMPARE(ServerHarness::column(QStringLiteral("SELECT status FROM job_machines WHERE id=21")),
             QList<int>{251});
    QCOMPARE(browser.takeText(), QStringLiteral("JobStateChanged"));
    // The first connection-log entry of a tick empties the window's table.
    QCOMPARE(connections.first(), (QVariantList{QString(), 0, true}));
    QVERIFY(!agent.hasPendingDatagrams());
}

void TestObserver::notices_data()
{
    // Row names give the numeric command type. An empty browserText means the notice must send no
    // browser text.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("browserText");
    QTest::addRow("7 machines changed") << int(CommandType::MachinesChanged) << "Machine";
    QTest::addRow("14 job result") << int(CommandType::JobResult) << "JobStateChanged";
    QTest::addRow("15 inventory result") << int(CommandType::InventoryResult) << "JobStateChanged";
    QTest::addRow("17 tick") << int(CommandType::ObserverTick) << "";
    QTest::addRow("8 identity report") << int(CommandType::Identity) << "";
}

void TestObserver::notices()
{
    QFETCH(int, type);
    QFETCH(QString, browserText);
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QUdpSocket manager;
    QVERIFY(bindLoopback(manager, harness.managerPort()));
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 1));
    BrowserClient browser;
    QVERIFY(browser.open(harness.webSocketPort()));
    QTRY_COMPARE(harness.server()->webClientCount(), 1);

    Command notice;
    // Agent id 42 and reference 17 are arbitrary values that must come back unchanged.
    initCommand(notice, 42, quint8(type), 17);
    harness.server()->informAdmins(&notice);
    Command received;
    QVERIFY(ServerHarness::takeDatagram(manager, &received));
    QCOMPARE(int(received.type), type);
    QCOMPARE(received.agentId, 42);
    QCOMPARE(received.reference, 17);

    // The browser's next text tells whether this notice produced one.
    harness.server()->refreshAgentListOnManager();
    if (!browserText.isEmpty())
        QCOMPARE(browser.takeText(), browserText);
    QCOMPARE(browser.takeText(), QStringLiteral("Machine"));
    QVERIFY(browser.received.size() == (browserText.isEmpty() ? 1 : 2));
}

void TestObserver::browsersShareWhatOneSends()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    // Held by pointer so the first browser can be destroyed while the server keeps running.
    auto first = std::make_unique<BrowserClient>();
    BrowserClient second;
    QVERIFY(first->open(harness.webSocketPort()));
    QVERIFY(second.open(harness.webSocketPort()));
    QTRY_COMPARE(harness.server()->webClientCount(), 2);
    QVERIFY(harness.waitForMessage(QStringLiteral("Web client connected from: 127.0.0.1"), 2));

    // Text from one browser is sent to every browser, the sender included.
    first->sendText("refresh machines");
    QCOMPARE(first->takeText(), QStringLiteral("refresh machines"));
    QCOMPARE(second.takeText(), QStringLiteral("refresh machines"));
    // UTF-8 bytes for "café" must arrive decoded as the same text.
    second.sendText(QByteArray("caf\xc3\xa9"));
    QCOMPARE(first->takeText(), QStringLiteral("caf\u00e9"));
    QCOMPARE(second.takeText(), QStringLiteral("caf\u00e9"));

    // After an abrupt disconnect the count drops to one and later sends reach only the remaining
    // browser.
    first->abort();
    QTRY_COMPARE(harness.server()->webClientCount(), 1);
    QVERIFY(harness.waitForMessage(QStringLiteral("Client disconnected")));
    first.reset();
    harness.server()->refreshAgentListOnManager();
    QCOMPARE(second.takeText(), QStringLiteral("Machine"));
}

// Exchanges in a burst give a page one "Machine" at once and one more when the interval
// ends, not one each.
void TestObserver::machineNoticesCoalesced()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    // Set before the browser connects so every notice below is subject to it.
    harness.server()->setMachineNoticeInterval(2000);
    BrowserClient browser;
    QVERIFY(browser.open(harness.webSocketPort()));
    QTRY_COMPARE(harness.server()->webClientCount(), 1);
    // The first call sends at once; the other 49 fold into the single text sent when the interval
    // ends.
    for (int i = 0; i < 50; ++i)
        harness.server()->refreshAgentListOnManager();
    QCOMPARE(browser.takeText(), QStringLiteral("Machine"));
    QCOMPARE(browser.takeText(), QStringLiteral("Machine"));
    // The second came at the interval's end; no third follows it.
    QCOMPARE(browser.takeText(3000), QString());
    QCOMPARE(browser.received.size(), 2);
}

void TestObserver::discoveryWakesLoopbackRanges()
{
    QUdpSocket ownPort, defaultPort, unused;
    // Ranges 3 to 5 use the unused port, so any packet from them would show up there.
    QVERIFY(bindLoopback(ownPort) && bindLoopback(defaultPort) && bindLoopback(unused));
    // Only loopback ranges send; the others are ranges that give no address at all.
    QVERIFY(sql(QStringLiteral("INSERT INTO discoveries (id, net_ip, mask, port) VALUES "
                               "(1, '127.0.0.5', '24', %1), (2, '127.0.0.0', 'x', 0), "
                               "(3, '10.0.0.0', '8', %2), (4, '10.0.0.8', '31', %2), "
                               "(5, '10.0.0.300', '24', %2)")
                    .arg(ownPort.localPort())
                    .arg(unused.localPort())));
    ServerHarness harness(database);
    QVERIFY(harness.start({QStringLiteral("AgentPort=%1").arg(defaultPort.localPort())}));
    BrowserClient browser;
    QVERIFY(browser.open(harness.webSocketPort()));
    QTRY_COMPARE(harness.server()->webClientCount(), 1);

    // An Identity request starts the discovery run and also registers the sender as a manager.
    QVERIFY(harness.managerRequest(CommandType::Identity, 1));
    Command packet;
    QVERIFY(ServerHarness::takeDatagram(ownPort, &packet));
    QCOMPARE(int(packet.type), int(CommandType::BlindPacket));
    // The reference carries the discovery row's id, 1 here and 2 for the default-port range.
    QCOMPARE(packet.reference, 1);
    QVERIFY(ServerHarness::takeDatagram(defaultPort, &packet));
    QCOMPARE(packet.reference, 2);
    QCOMPARE(browser.takeText(), QStringLiteral("DiscoveryExecute"));
    QVERIFY(!ownPort.hasPendingDatagrams());
    QVERIFY(!defaultPort.hasPendingDatagrams());
    QVERIFY(!unused.hasPendingDatagrams());

    const QStringList &log = harness.messages;
    // One subnet lookup is logged per discovery row, five in all, including rows that yield no
    // address.
    QCOMPARE(log.count(QStringLiteral("Get all Ip addresses from subnet")), 5);
    QVERIFY(log.contains(QStringLiteral("No address to scan in discovery range 10.0.0.0/8")));
    QVERIFY(log.contains(QStringLiteral("No address to scan in discovery range 10.0.0.8/31")));
    // Browsers are refreshed only after every range has been looked at.
    QVERIFY(log.indexOf(QStringLiteral("Send refresh message to web based managers")) >
            log.lastIndexOf(QStringLiteral("Get all Ip addresses from subnet")));
    QCOMPARE(harness.server()->managers(), QStringList{kLocalhost});
}

QTEST_GUILESS_MAIN(TestObserver)
#include "tst_observer.moc"
