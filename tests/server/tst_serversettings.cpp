/*
 * Tests how ServerSettings reads Server.ini text and how MasterServer starts up and logs with it.
 * Parsing rows feed a QBuffer to applyAll or single lines to applyLine and check the resulting
 * fields, pinning down how keys, values, ports and thread counts are matched. The start-up tests
 * run MasterServer::init in a temporary directory, capture each writeUILog emission with a
 * QSignalSpy and compare that list to the entries parsed back out of Server.log. Helpers write a
 * Server.ini with a free WebSocket port, run one start-up, and strip timestamps from log lines.
 */
#include "masterserver.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "testports.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestServerSettings : public QObject
{
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void lastOccurrenceWins();
    void portKeys_data();
    void portKeys();
    void exchangeThreads_data();
    void exchangeThreads();
    void missingFileKeepsDefaults();
    void logAppendsAcrossRestarts();
    void unopenableLogStillReachesWindow();

private:
    static bool writeFreeWebSocketPort(const QString &dir);
    static QStringList runInit(const QString &dir);
    static QStringList logMessages(const QString &dir);
};

void TestServerSettings::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dbServer");
    QTest::addColumn<QString>("dbPassword");
    QTest::addColumn<int>("ServerManagerPort");
    QTest::addColumn<int>("AgentPort");

    const QString host = QStringLiteral("db.example.lan");
    // The defaults asserted in every row are ServerManagerPort 6717 and AgentPort 6722.
    QTest::addRow("plain") << "dbServer=db.example.lan" << host << "" << 6717 << 6722;
    QTest::addRow("blanks around value")
        << "dbServer = db.example.lan  " << host << "" << 6717 << 6722;
    // A key counts only at the very start of a line; leading blanks or a tab make the line match
    // nothing.
    QTest::addRow("blanks before key ignored") << "  dbServer=db.example.lan"
                                               << ""
                                               << "" << 6717 << 6722;
    QTest::addRow("tab before key ignored") << "\tdbServer=db.example.lan"
                                            << ""
                                            << "" << 6717 << 6722;
    // The value ends at the next '=', so "se=cret" stores "se".
    QTest::addRow("second equals cuts value") << "dbPassword=se=cret"
                                              << ""
                                              << "se" << 6717 << 6722;
    // A bare key with no '=' changes nothing, while "key=" with nothing after it clears the value.
    QTest::addRow("key without equals keeps setting")
        << "dbServer=db.example.lan\ndbServer" << host << "" << 6717 << 6722;
    QTest::addRow("empty value") << "dbServer=db.example.lan\ndbServer="
                                 << ""
                                 << "" << 6717 << 6722;
    QTest::addRow("port") << "ServerManagerPort=7001"
                          << ""
                          << "" << 7001 << 6722;
    QTest::addRow("port with blanks") << "ServerManagerPort = 7001 "
                                      << ""
                                      << "" << 7001 << 6722;
    // A port value that is not plain decimal, including hex, sets the port to 0 rather than
    // keeping the default.
    QTest::addRow("unparsable port gives 0") << "ServerManagerPort=70x1"
                                             << ""
                                             << "" << 0 << 6722;
    QTest::addRow("hex port gives 0") << "ServerManagerPort=0x1b5d"
                                      << ""
                                      << "" << 0 << 6722;
    QTest::addRow("AgentPort") << "AgentPort=7002"
                               << ""
                               << "" << 6717 << 7002;
    QTest::addRow("key is case-sensitive") << "dbserver=db.example.lan"
                                           << ""
                                           << "" << 6717 << 6722;
    // Section headers and lines starting with ';' or '#' begin with no key, so they are skipped.
    QTest::addRow("comments and sections ignored")
        << "[Database]\n; dbServer=x\n# comment\ndbServer=db.example.lan" << host << "" << 6717
        << 6722;
    QTest::addRow("windows line ends") << "dbServer=db.example.lan\r\ndbPassword=pw\r\n"
                                       << host << "pw" << 6717 << 6722;
    // Keys are matched as a prefix of the line, so "dbServerName=" sets dbServer, and "dbServer ="
    // with a blank before '=' works the same way.
    QTest::addRow("prefix of a longer word still matches")
        << "dbServerName=db.example.lan" << host << "" << 6717 << 6722;
}

void TestServerSettings::lines()
{
    QFETCH(QString, text);
    QByteArray bytes = text.toUtf8();
    QBuffer buffer(&bytes);
    // Text mode makes the buffer hand "\r\n" to the parser as "\n".
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ServerSettings settings;
    settings.applyAll(buffer);
    // QTEST compares the field with the column of that name in the current row.
    QTEST(settings.dbServer, "dbServer");
    QTEST(settings.dbPassword, "dbPassword");
    QTEST(settings.ServerManagerPort, "ServerManagerPort");
    QTEST(settings.AgentPort, "AgentPort");
    // No row sets these two ports, so they must keep their defaults.
    QCOMPARE(settings.ServerAgentPort, 6720);
    QCOMPARE(settings.ManagerPort, 6718);
}

void TestServerSettings::lastOccurrenceWins()
{
    // Each later line overwrites an earlier one for the same key, and keys in between do not
    // disturb it.
    QByteArray bytes(
        "dbName=first\ndbType=QPSQL\ndbName=second\nServerAgentPort=1\nServerAgentPort=2\n"
        "ManagerPort=9\ndbUsername=kx\n");
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    ServerSettings settings;
    settings.applyAll(buffer);
    QCOMPARE(settings.dbName, QStringLiteral("second"));
    QCOMPARE(settings.dbType, QStringLiteral("QPSQL"));
    QCOMPARE(settings.dbUsername, QStringLiteral("kx"));
    QCOMPARE(settings.ServerAgentPort, 2);
    QCOMPARE(settings.ManagerPort, 9);
}

void TestServerSettings::portKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("ports");
    // The defaults in the same order as the list built from the settings below.
    const QList<int> defaults{6717, 6720, 6718, 6722, 1337};
    QTest::addRow("defaults") << "" << defaults;
    QTest::addRow("every key") << "ServerManagerPort=1\nServerAgentPort=2\nManagerPort=3\n"
                                  "AgentPort=4\nWebSocketPort=5"
                               << QList<int>{1, 2, 3, 4, 5};
    QTest::addRow("WebSocketPort alone")
        << "[Ports]\nWebSocketPort = 8080" << QList<int>{6717, 6720, 6718, 6722, 8080};
    // An unparsable value gives 0, whereas the bare key in the next row keeps 1337.
    QTest::addRow("unparsable WebSocketPort gives 0")
        << "WebSocketPort=80a" << QList<int>{6717, 6720, 6718, 6722, 0};
    QTest::addRow("WebSocketPort without value keeps default") << "WebSocketPort" << defaults;
}

// Each port key sets its own port and no other.
void TestServerSettings::portKeys()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, ports);
    QByteArray bytes = text.toUtf8();
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly | QIODevice::Text));
    ServerSettings settings;
    settings.applyAll(buffer);
    QCOMPARE((QList<int>{settings.ServerManagerPort, settings.ServerAgentPort, settings.ManagerPort,
                         settings.AgentPort, settings.WebSocketPort}),
             ports);
}

// Runs that need no particular configuration still keep off the default WebSocket port,
// which a real server on this machine may hold.
bool TestServerSettings::writeFreeWebSocketPort(const QString &dir)
{
    // Server.ini gets a single line naming a port that freeTcpPort reports as free.
    return ServerProcess::writeServerIni(dir,
                                         {QStringLiteral("WebSocketPort=%1").arg(freeTcpPort())});
}

QStringList TestServerSettings::runInit(const QString &dir)
{
    // A fresh MasterServer each call, so two calls on one directory act as two starts of the
    // server.
    MasterServer server(dir);
    QSignalSpy spy(&server, &MasterServer::writeUILog);
    server.init();
    QStringList messages;
    // Each emission's first argument is the message text.
    for (const QList<QVariant> &arguments : qAsConst(spy))
        messages << arguments.at(0).toString();
    return messages;
}

QStringList TestServerSettings::logMessages(const QString &dir)
{
    QFile log(dir + QStringLiteral("/Server.log"));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList messages;
    // An entry is a timestamp such as "Mon Jan  5 09:03:07 2026" followed by " - " and the
    // message, captured as group 1.
    const QRegularExpression entry(
        QStringLiteral("^\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4} - (.*)$"));
    for (const QString &line :
         QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = entry.match(line);
        // Lines that do not fit keep a visible marker, so a comparison failure shows them.
        messages << (match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + line);
    }
    return messages;
}

void TestServerSettings::exchangeThreads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("threads");
    // With no ExchangeThreads key the count depends on dbType: kDefaultExchangeThreads for QPSQL,
    // 0 for QSQLITE.
    QTest::addRow("PostgreSQL by default") << "dbType=QPSQL" << kDefaultExchangeThreads;
    QTest::addRow("the embedded database by default") << "dbType=QSQLITE" << 0;
    QTest::addRow("set") << "dbType=QPSQL\nExchangeThreads=2" << 2;
    QTest::addRow("0 keeps the server thread") << "dbType=QPSQL\nExchangeThreads=0" << 0;
    QTest::addRow("set with the embedded database") << "dbType=QSQLITE\nExchangeThreads=3" << 3;
    // Unlike the port keys, a value that is not a number keeps the default here instead of giving
    // 0.
    QTest::addRow("not a number keeps the default")
        << "dbType=QPSQL\nExchangeThreads=many" << kDefaultExchangeThreads;
    // Large values are clamped to kMaxExchangeThreads.
    QTest::addRow("capped") << "dbType=QPSQL\nExchangeThreads=100000" << kMaxExchangeThreads;
}

void TestServerSettings::exchangeThreads()
{
    QFETCH(QString, text);
    QFETCH(int, threads);
    ServerSettings settings;
    for (const QString &line : text.split(QLatin1Char('\n')))
        settings.applyLine(line);
    QCOMPARE(settings.exchangeThreadCount(), threads);
}

void TestServerSettings::missingFileKeepsDefaults()
{
    // The directory is empty, so no Server.ini can be found.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MasterServer server(dir.path());
    // The spy is attached before init so the very first message is captured.
    QSignalSpy spy(&server, &MasterServer::writeUILog);
    server.init();
    const ServerSettings &settings = server.serverSettings();
    QCOMPARE(settings.ServerManagerPort, 6717);
    QCOMPARE(settings.ServerAgentPort, 6720);
    QCOMPARE(settings.ManagerPort, 6718);
    QCOMPARE(settings.AgentPort, 6722);
    QCOMPARE(settings.WebSocketPort, 1337);
    // Without the file the database fields stay empty.
    QVERIFY(settings.dbServer.isEmpty() && settings.dbName.isEmpty() && settings.dbType.isEmpty());

    QStringList messages;
    for (const QList<QVariant> &arguments : qAsConst(spy))
        messages << arguments.at(0).toString();
    // Without a driver name the database cannot open, so start-up stops there.
    QCOMPARE(messages.value(0), QStringLiteral("Kelvarix Server initialization ...."));
    QCOMPARE(messages.value(1),
             QStringLiteral("Read parameters from configuration file: Server.ini"));
    QCOMPARE(messages.value(2),
             QStringLiteral("[ERROR] Unable to open configuration file: Server.ini"));
    // The browsers' listener starts before the database; it names the default port whether
    // or not another program holds it.
    QVERIFY2(!messages.filter(QStringLiteral("port 1337")).isEmpty(),
             qPrintable(messages.join(QLatin1Char('\n'))));
    // The last-but-one message names an empty host after "@ ", since dbServer was never set.
    QCOMPARE(messages.value(messages.size() - 2),
             QStringLiteral("Unable to connect to MySQL Server @ "));
    QCOMPARE(messages.last(),
             QStringLiteral("Kelvarix Server initialization not completed successfully"));
    // Every window message is also written to the log file, in the same order.
    QCOMPARE(logMessages(dir.path()), messages);
}

void TestServerSettings::logAppendsAcrossRestarts()
{
    QTemporaryDir dir;
    QVERIFY(writeFreeWebSocketPort(dir.path()));
    const QStringList first = runInit(dir.path());
    const QStringList second = runInit(dir.path());
    // A real start-up emits at least four messages, so the comparison below cannot pass on two
    // empty runs.
    QVERIFY(first.size() >= 4);
    // Both runs, whole and in order; entries of one second keep their order too.
    QCOMPARE(logMessages(dir.path()), first + second);

    // A third start appends again; entries passed to writeLog afterwards land at the very end.
    MasterServer server(dir.path());
    server.init();
    server.writeLog(QStringLiteral("entry one"));
    server.writeLog(QStringLiteral("entry two"));
    const QStringList all = logMessages(dir.path());
    QCOMPARE(all.mid(all.size() - 2), QStringList({"entry one", "entry two"}));
}

void TestServerSettings::unopenableLogStillReachesWindow()
{
    QTemporaryDir dir;
    QVERIFY(writeFreeWebSocketPort(dir.path()));
    // A directory where the log file should be makes it impossible to open.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Server.log")));
    const QStringList messages = runInit(dir.path());
    // The log file is opened before the start-up banner, so its failure is the first message;
    // start-up still runs on and reports through the signal.
    QCOMPARE(messages.value(0), QStringLiteral("[ERROR] Unable to open log file: Server.log"));
    QCOMPARE(messages.value(1), QStringLiteral("Kelvarix Server initialization ...."));
    QCOMPARE(messages.last(),
             QStringLiteral("Kelvarix Server initialization not completed successfully"));
}

QTEST_GUILESS_MAIN(TestServerSettings)
#include "tst_serversettings.moc"
