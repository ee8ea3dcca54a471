#include "agentserver.h"
#include "documentguard.h"
#include "managerserver.h"
#include "masterserver.h"
#include "pgcluster.h"
#include "receiver.h"
#include "serverharness.h"
#include "servertestdatabase.h"
#include "sqltext.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <sys/resource.h>

// What a peer on the network can make the server do: announce files it has no business
// sending, hold memory and connections, stall, flood the log, or meet a lost database.
class TestHostilePeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void filePayloadsOnlyWhereExpected_data();
    void filePayloadsOnlyWhereExpected();
    void textPayloadBudget();
    void stalledPeersAreClosed_data();
    void stalledPeersAreClosed();
    void connectionsPerAddress();
    void refusalsAreThinnedOut();
    void webSocketRefusalsReachTheLog();
    void reportDoesNotStallOthers();
    void openFileLimitIsRaised();
    void databaseLossIsLogged();

private:
    QTcpSocket *connectTo(int port);
    // A new machine's hello; true once its row is stored.
    bool registers(int port, const QString &name);
    static Command header(quint8 type, qint32 agentId, qint32 payloadLength);
    static QStringList filesBelow(const QString &dir);

    PgCluster pg;
    ServerTestDatabase database{pg};
    QList<QTcpSocket *> sockets;
};

void TestHostilePeers::initTestCase()
{
    KELVARIX_REQUIRE_DATABASE(database);
}

void TestHostilePeers::init()
{
    QVERIFY2(database.clear({QStringLiteral("users"), QStringLiteral("machines"),
                             QStringLiteral("jobs"), QStringLiteral("job_machines")}),
             qPrintable(database.errorText()));
    QVERIFY(database.exec(QStringLiteral("INSERT INTO users (id, username) VALUES (7, 'admin')")));
}

void TestHostilePeers::cleanup()
{
    qDeleteAll(sockets);
    sockets.clear();
    Receiver::setDeadlines(0, 0);
}

QTcpSocket *TestHostilePeers::connectTo(int port)
{
    auto *socket = new QTcpSocket;
    sockets.append(socket);
    socket->connectToHost(QHostAddress::LocalHost, quint16(port));
    socket->waitForConnected(5000);
    return socket;
}

bool TestHostilePeers::registers(int port, const QString &name)
{
    Command hello = header(CommandType::Hello, 0, 0);
    hello.payload = name;
    hello.payloadLength = name.size();
    connectTo(port)->write(encodeHeader(hello) + payloadBytes(hello));
    const QString count =
        QStringLiteral("SELECT COUNT(*) FROM machines WHERE name=%1").arg(SqlText::literal(name));
    return QTest::qWaitFor([&] { return ServerHarness::column(count) == QList<int>{1}; }, 10000);
}

Command TestHostilePeers::header(quint8 type, qint32 agentId, qint32 payloadLength)
{
    Command command;
    initCommand(command, agentId, type, 3);
    command.payloadLength = payloadLength;
    return command;
}

QStringList TestHostilePeers::filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

static bool closedByServer(QTcpSocket *socket, int timeoutMs = 10000)
{
    return QTest::qWaitFor(
        [socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void TestHostilePeers::filePayloadsOnlyWhereExpected_data()
{
    QTest::addColumn<bool>("agentPort");
    QTest::addColumn<int>("firstType");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("declared");
    QTest::addColumn<QString>("refusal");

    // firstType 0: the file is the connection's first message.
    QTest::addRow("file as an agent's first message")
        << true << 0 << int(CommandType::FileUpload) << 32 * 1024 * 1024
        << "Refused file payload of type 5 from agent 127.0.0.1";
    QTest::addRow("file as an agent's report")
        << true << int(CommandType::Hello) << int(CommandType::FileTransfer) << 4 * 1024 * 1024
        << "Refused file payload of type 9 from agent 127.0.0.1";
    QTest::addRow("file after a manager's request")
        << false << int(CommandType::ManagerHello) << int(CommandType::FileUpload)
        << 4 * 1024 * 1024 << "Refused file payload of type 5 from manager 127.0.0.1";
    QTest::addRow("upload of an unknown administrator")
        << false << 0 << int(CommandType::FileUpload) << 4 * 1024 * 1024
        << "Refused file upload from 127.0.0.1: 99 is no known administrator";
}

// A file-carrying type where none is expected is refused at its header: nothing reaches
// upload/, however much of it the peer sends, and the refusal is logged.
void TestHostilePeers::filePayloadsOnlyWhereExpected()
{
    QFETCH(bool, agentPort);
    QFETCH(int, firstType);
    QFETCH(int, fileType);
    QFETCH(int, declared);
    QFETCH(QString, refusal);

    ServerHarness harness(database);
    QVERIFY(harness.start());
    QTcpSocket *socket =
        connectTo(agentPort ? harness.serverAgentPort() : harness.serverManagerPort());
    QVERIFY(socket->state() == QAbstractSocket::ConnectedState);
    if (firstType != 0) {
        // A new machine's hello is answered with its identity; then a report is expected.
        Command first = header(quint8(firstType), agentPort ? 0 : 7, 0);
        if (agentPort) {
            first.payload = QStringLiteral("pc1");
            first.payloadLength = 3;
        }
        socket->write(encodeHeader(first) + payloadBytes(first));
        QVERIFY(harness.waitForMessage(QStringLiteral("Receive request from: 127.0.0.1")));
    }
    socket->write(encodeHeader(header(quint8(fileType), agentPort ? 1 : 99, declared)));
    socket->write(QByteArray(256 * 1024, 'x'));
    QVERIFY(closedByServer(socket));
    QVERIFY2(harness.waitForMessage(refusal), qPrintable(harness.messages.join(QLatin1Char('\n'))));
    QCOMPARE(filesBelow(harness.path() + QLatin1String("/upload")), QStringList());
}

// Declared text lengths are held against one budget for all connections: past it a message is
// refused at its header, small hellos still pass, and closing gives the budget back.
void TestHostilePeers::textPayloadBudget()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    constexpr qint32 kLarge = 60 * 1024 * 1024;
    const int fit = int(kTextPayloadBudget / kLarge);
    QList<QTcpSocket *> holders;
    for (int i = 0; i <= fit; ++i) {
        QTcpSocket *socket = connectTo(harness.serverAgentPort());
        socket->write(encodeHeader(header(CommandType::Hello, 0, kLarge)) + "pc");
        holders << socket;
    }
    // Connections may be read in another order than they were made (exchanges run on several
    // threads): whichever header comes last is refused.
    const auto closed = [&] {
        return int(std::count_if(holders.begin(), holders.end(), [](QTcpSocket *socket) {
            return socket->state() != QAbstractSocket::ConnectedState;
        }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(closed(), 1, 30000);
    QVERIFY(harness.waitForMessage(
        QStringLiteral("Refused %1-byte payload of type 12 from 127.0.0.1: the %2-byte budget "
                       "for payloads in memory is in use")
            .arg(kLarge)
            .arg(kTextPayloadBudget)));
    QCOMPARE(Receiver::budgetInUse(), qint64(fit) * kLarge);
    QCOMPARE(closed(), 1);

    QVERIFY(registers(harness.serverAgentPort(), QStringLiteral("small")));
    for (QTcpSocket *socket : qAsConst(holders))
        socket->abort();
    QTRY_COMPARE(Receiver::budgetInUse(), qint64(0));
}

void TestHostilePeers::stalledPeersAreClosed_data()
{
    QTest::addColumn<bool>("agentPort");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");

    Command hello = header(CommandType::Hello, 0, 100);
    QTest::addRow("silent") << true << QByteArray()
                            << "Connection from 127.0.0.1 closed: no complete header within";
    QTest::addRow("half a header") << true << encodeHeader(hello).left(kHeaderSize / 2)
                                   << "Connection from 127.0.0.1 closed: no complete header within";
    QTest::addRow("hello that stops")
        << true << encodeHeader(hello) + "pc"
        << "Connection from 127.0.0.1 closed: no complete message of 100 bytes within";
    QTest::addRow("manager idle after its request")
        << false << encodeHeader(header(CommandType::ManagerHello, 7, 0))
        << "Connection from 127.0.0.1 closed: no report within";
}

// Each stage of a connection has its deadline; a peer that misses it is closed and logged.
void TestHostilePeers::stalledPeersAreClosed()
{
    QFETCH(bool, agentPort);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    Receiver::setDeadlines(300, 300);
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QTcpSocket *socket =
        connectTo(agentPort ? harness.serverAgentPort() : harness.serverManagerPort());
    socket->write(bytes);
    QVERIFY(closedByServer(socket));
    QVERIFY2(!harness.messages.filter(line).isEmpty(),
             qPrintable(harness.messages.join(QLatin1Char('\n'))));
    QTRY_COMPARE(Receiver::liveCount(), 0);
}

// One address holds at most MaxConnectionsPerAddress connections; the excess is closed at
// once with one log line however often it knocks, and a freed place can be used again.
void TestHostilePeers::connectionsPerAddress()
{
    ServerHarness harness(database);
    QVERIFY(harness.start({QStringLiteral("MaxConnectionsPerAddress=3")}));
    const PeerConnectionLimit &limit = harness.server()->agentListener()->peerLimit();
    QList<QTcpSocket *> held;
    for (int i = 0; i < 3; ++i)
        held << connectTo(harness.serverAgentPort());
    QTRY_COMPARE(limit.openFrom(QStringLiteral("127.0.0.1")), 3);
    for (int i = 0; i < 10; ++i)
        QVERIFY(closedByServer(connectTo(harness.serverAgentPort())));
    const QString refused = QStringLiteral("Refused connection from 127.0.0.1 on port %1: it "
                                           "already holds 3 connections")
                                .arg(harness.serverAgentPort());
    QCOMPARE(harness.messages.count(refused), 1);
    // The manager port counts on its own.
    QVERIFY(harness.managerRequest(CommandType::ManagerHello, 7));

    held.first()->abort();
    QTRY_COMPARE(limit.openFrom(QStringLiteral("127.0.0.1")), 2);
    QVERIFY(registers(harness.serverAgentPort(), QStringLiteral("after")));
}

// Malformed headers from one peer: one line in the log for the lot, in the file as well.
void TestHostilePeers::refusalsAreThinnedOut()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    Command bad = header(CommandType::Hello, 0, 0);
    bad.version = 2;
    for (int i = 0; i < 30; ++i) {
        QTcpSocket *socket = connectTo(harness.serverAgentPort());
        socket->write(encodeHeader(bad));
        QVERIFY(closedByServer(socket));
    }
    const QString line = QStringLiteral("Received Command Error: 28");
    QCOMPARE(harness.messages.count(line), 1);
    QFile log(harness.path() + QLatin1String("/Server.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count(line.toLatin1()), 1);
}

// The browsers' listener reports its refusals to the same log, thinned out per address.
void TestHostilePeers::webSocketRefusalsReachTheLog()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    for (int i = 0; i < 5; ++i) {
        QTcpSocket *socket = connectTo(harness.webSocketPort());
        // A handshake that never ends its headers is refused and dropped at its size cap.
        socket->write("GET / HTTP/1.1\r\nX-Padding: " + QByteArray(32 * 1024, 'a'));
        QVERIFY(closedByServer(socket));
    }
    const QStringList lines =
        harness.messages.filter(QStringLiteral("WebSocket client 127.0.0.1:"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QLatin1String(" refused: ")), qPrintable(lines.first()));
}

// A costly report is stored off the thread that answers agents: another agent's hello is
// served while it is read, and the report's own exchange ends once it is done.
void TestHostilePeers::reportDoesNotStallOthers()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    // A template that fails (two computer names) makes the reader try smaller groups, each
    // a new pass over half a million elements, until the evaluation budget is spent.
    QByteArray document = "<document><hardware><pcName>a</pcName><pcName>b</pcName></hardware>";
    document += QByteArray("<i>0123456789012345678901</i>").repeated(450000) + "</document>";
    QVERIFY(document.size() < kMaxDocumentBytes);

    Command hello = header(CommandType::Hello, 0, 0);
    hello.payload = QStringLiteral("reporter");
    hello.payloadLength = hello.payload.size();
    QTcpSocket *reporter = connectTo(harness.serverAgentPort());
    reporter->write(encodeHeader(hello) + payloadBytes(hello));
    // A new machine is answered with its identity; an inventory report follows.
    // The server runs in this thread: wait by turning its event loop, never by blocking.
    QTRY_VERIFY_WITH_TIMEOUT(reporter->bytesAvailable() >= kHeaderSize, 10000);
    reporter->readAll();
    reporter->write(encodeHeader(header(CommandType::InventoryResult, 0, document.size())) +
                    document);
    QVERIFY(harness.waitForMessage(QStringLiteral("Receive report from: 127.0.0.1")));

    QVERIFY(registers(harness.serverAgentPort(), QStringLiteral("meanwhile")));
    QCOMPARE(reporter->state(), QAbstractSocket::ConnectedState);
    QVERIFY(closedByServer(reporter, 120000));
    QCOMPARE(harness.messages.filter(QStringLiteral(" refused: its templates fail")).size(), 1);
}

void TestHostilePeers::openFileLimitIsRaised()
{
    ServerHarness harness(database);
    QVERIFY(harness.start());
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(limit.rlim_cur, limit.rlim_max);
    const QString expected = limit.rlim_cur == RLIM_INFINITY
                                 ? QStringLiteral("unlimited")
                                 : QString::number(qulonglong(limit.rlim_cur));
    QVERIFY(harness.messages.contains(QStringLiteral("Open file limit: ") + expected));
}

// The database going away and coming back is in the log file, and reports are stored again
// once it is back, without restarting the server.
void TestHostilePeers::databaseLossIsLogged()
{
    if (ServerTestDatabase::sqliteChosen())
        QSKIP("an embedded database file does not go away");
    ServerHarness harness(database);
    QVERIFY(harness.start());
    QVERIFY(pg.stop());
    QVERIFY(harness.agentHello(0, QStringLiteral("while-lost")));
    const QStringList lost = harness.messages.filter(QStringLiteral("Database connection lost: "));
    // The same port again, as a restarted database server has.
    QVERIFY(pg.restart());
    QCOMPARE(lost.size(), 1);
    QVERIFY(harness.waitForMessage(QStringLiteral("Database connection restored"), 1, 30000));
    QVERIFY(registers(harness.serverAgentPort(), QStringLiteral("after-restart")));
    QFile log(harness.path() + QLatin1String("/Server.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains(lost.first().toUtf8()));
    QVERIFY(text.contains("Database connection restored"));
}

QTEST_GUILESS_MAIN(TestHostilePeers)
#include "tst_hostilepeers.moc"
