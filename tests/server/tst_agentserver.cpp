/*
 * Exercises the agent side of an in-process MasterServer backed by a real database: tests seed
 * machines, jobs and assignments with SQL, talk to the agent port over loopback TCP through
 * AgentLink, and then check both the server's replies and the rows it left behind. One server
 * serves the whole test case; initTestCase builds it in a temporary directory that also becomes
 * the working directory, and cleanupTestCase deletes it. init empties the four tables, the
 * listener's pending list and the collected log before every test, so each test starts with no
 * machines and nothing queued.
 */
#include "agentserver.h"
#include "masterserver.h"
#include "pgcluster.h"
#include "receiver.h"
#include "serverprocess.h"
#include "servertestdatabase.h"
#include "sqltext.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

// An agent played over a real loopback connection to the in-process server.
class AgentLink
{
public:
    // Connecting starts here but is not awaited; send waits for it.
    explicit AgentLink(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool send(const Command &c)
    {
        // Waits up to 5 s for the connection; on timeout nothing is written and false is returned.
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                             5000))
            return false;
        socket.write(encodeHeader(c) + payloadBytes(c));
        return true;
    }
    // Waits for a whole response, or for the server to close without one.
    bool response(Command *out, QByteArray *payload = nullptr)
    {
        // Bytes accumulate in the received member, so a response split over several reads is put
        // back together.
        QByteArray &buffer = received;
        auto complete = [&] {
            buffer += socket.readAll();
            // Once the header is in, its payloadLength says how much more to wait for; for the
            // 250000-byte installer the lambda keeps reading until kHeaderSize + 250000 bytes have
            // arrived.
            if (buffer.size() >= kHeaderSize) {
                Command c;
                decodeHeader(buffer, c);
                if (buffer.size() >= kHeaderSize + c.payloadLength)
                    return true;
            }
            // A closed connection also ends the wait, so a server that answers nothing does not
            // cost the full 10 s.
            return socket.state() == QAbstractSocket::UnconnectedState;
        };
        (void)QTest::qWaitFor(complete, 10000);
        // Fewer bytes than a header means no response at all; a partly received payload still
        // counts as a response.
        if (buffer.size() < kHeaderSize)
            return false;
        decodeHeader(buffer, *out);
        if (payload)
            *payload = buffer.mid(kHeaderSize);
        return true;
    }
    bool closedByServer()
    {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               10000);
    }
    QTcpSocket socket;
    // Filled only by response().
    QByteArray received;
};

class TestAgentServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void newMachineGetsIdentity();
    void unknownUuidCreatesRow();
    void knownUuidUpdatesRow();
    void semicolonInName();
    void sameNameTwoIdentities();
    void pendingHandedOutInOrder();
    void jobCheckFiltersAndEncodes();
    void immediateJobOnOfflineMachine();
    void deploymentSendsInstallerBytes();
    void missingInstaller_data();
    void missingInstaller();
    void newMachineGetsItsJobs();
    void handlersAreReleased();

private:
    // The listening port travels in value and the flag in flag; newMachineGetsIdentity shows them
    // stored as the machine's port and agentType.
    Command hello(int uuid, const QString &name, quint16 port = 6722, quint8 flag = 0) const;
    // Built with id 0 and reference 0; value holds the result code.
    Command report(quint8 type, quint16 value, const QString &payload) const;
    int insertMachine(const QString &name, int status, int port = 0);
    int insertJob(int creator, int cmd, int prm, int prm2, const QString &prm3, int scheduleType);
    int assign(int job, int machine, int creator = 1);
    QVariant value(const QString &sql);
    Command exchange(const Command &request, QByteArray *payload = nullptr);

    // pg is declared before database because database is built from it and members are initialised
    // in declaration order.
    PgCluster pg;
    ServerTestDatabase database{pg};
    // Holds Server.ini and, as the working directory, the upload tree used by the deployment
    // tests.
    QTemporaryDir dir;
    // Owned raw and deleted in cleanupTestCase.
    MasterServer *master = nullptr;
    QStringList log;
    // Read back from the server settings, since freePortLines chooses the ports.
    quint16 agentPort = 0;
};

void TestAgentServer::initTestCase()
{
    KELVARIX_REQUIRE_DATABASE(database);
    QVERIFY(ServerProcess::writeServerIni(dir.path(), database.serverIniLines() +
                                                          ServerProcess::freePortLines()));
    // Installers are looked up below the working directory.
    QVERIFY(QDir::setCurrent(dir.path()));
    master = new MasterServer(dir.path());
    // Connected before init() so the startup messages checked next are captured.
    connect(master, &MasterServer::writeUILog, this, [this](const QString &m) { log << m; });
    master->init();
    QVERIFY2(log.contains(QStringLiteral("Kelvarix Server is running .....")),
             qPrintable(log.join(QLatin1Char('\n'))));
    agentPort = quint16(master->serverSettings().ServerAgentPort);
    QVERIFY(log.contains(QStringLiteral("Start Agent Server on port: %1").arg(agentPort)));
}

void TestAgentServer::cleanupTestCase()
{
    delete master;
}

void TestAgentServer::init()
{
    // Assignments are removed before the jobs and machines they name; applications rows are
    // cleared too, while files under upload/ stay from test to test.
    for (const char *table : {"job_machines", "jobs", "machines", "applications"})
        SqlText(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))).exec();
    // The pending list lives in the listener, not the database, so it needs its own reset.
    master->agentListener()->cleanPendingJobMachineId();
    log.clear();
}

Command TestAgentServer::hello(int uuid, const QString &name, quint16 port, quint8 flag) const
{
    Command c;
    initCommand(c, uuid, CommandType::Hello, 0);
    c.value = port;
    c.flag = flag;
    c.payload = name;
    c.payloadLength = name.size();
    return c;
}

Command TestAgentServer::report(quint8 type, quint16 value, const QString &payload) const
{
    Command c;
    initCommand(c, 0, type, 0);
    c.value = value;
    c.payload = payload;
    c.payloadLength = payload.size();
    return c;
}

QVariant TestAgentServer::value(const QString &sql)
{
    QSqlQuery q = SqlText(sql).exec();
    // The first column of the first row, or a null QVariant when the query gives no row, which
    // toInt turns into 0.
    return q.next() ? q.value(0) : QVariant();
}

int TestAgentServer::insertMachine(const QString &name, int status, int port)
{
    // port defaults to 0; the UDP test passes a real port here so blind packets reach its socket.
    const int id = value(SqlText(QStringLiteral("INSERT INTO machines (name, peerip, port, "
                                                "status) VALUES ('%1', '127.0.0.1', %2, %3) "
                                                "RETURNING id"))
                             .text(name)
                             .number(port)
                             .number(status)
                             .toString())
                       .toInt();
    // uuid is set to the new id, so a hello with uuid equal to id finds this row as a known
    // machine.
    SqlText(QStringLiteral("UPDATE machines SET uuid=%1 WHERE id=%1")).number(id).exec();
    return id;
}

int TestAgentServer::insertJob(int creator, int cmd, int prm, int prm2, const QString &prm3,
                               int scheduleType)
{
    // Each job is scheduled at the database's current time with scheduleCount 1.
    return value(SqlText(QStringLiteral("INSERT INTO jobs (creator, cmd, prm, prm2, prm3, "
                                        "scheduleType, scheduleDate, scheduleCount) VALUES (%1, "
                                        "%2, %3, %4, '%5', %6, %7, 1) RETURNING id"))
                     .number(creator)
                     .number(cmd)
                     .number(prm)
                     .number(prm2)
                     .text(prm3)
                     .number(scheduleType)
                     .fragment(ServerTestDatabase::now())
                     .toString())
        .toInt();
}

int TestAgentServer::assign(int job, int machine, int creator)
{
    // New assignments start with active 0 and status 235.
    return value(SqlText(QStringLiteral("INSERT INTO job_machines (creator, machine, job, active, "
                                        "status) VALUES (%1, %2, %3, 0, 235) RETURNING id"))
                     .number(creator)
                     .number(machine)
                     .number(job)
                     .toString())
        .toInt();
}

// One request on a fresh connection; an empty Command (version 0) when the server closed.
Command TestAgentServer::exchange(const Command &request, QByteArray *payload)
{
    // A fresh connection per call; the link closes when it goes out of scope.
    AgentLink link(agentPort);
    Command response;
    if (!link.send(request) || !link.response(&response, payload))
        return Command();
    return response;
}

void TestAgentServer::newMachineGetsIdentity()
{
    AgentLink link(agentPort);
    // uuid 0 with flag 1: the server answers Identity with the id of a newly inserted row, and the
    // apostrophe in the name is matched below with the SQL-doubled quote.
    QVERIFY(link.send(hello(0, QStringLiteral("O'Brien-PC"), 6722, 1)));
    Command response;
    QVERIFY(link.response(&response));
    QCOMPARE(response.type, quint8(CommandType::Identity));
    const int id =
        value(QStringLiteral("SELECT id FROM machines WHERE name='O''Brien-PC'")).toInt();
    QVERIFY(id > 0);
    QCOMPARE(response.agentId, id);

    // The new row's uuid equals its id, status is 1, and peer address, port 6722 and agentType 1
    // come from the connection and the hello.
    QSqlQuery row = SqlText(QStringLiteral("SELECT * FROM machines WHERE id=%1")).number(id).exec();
    QVERIFY(row.next());
    QCOMPARE(row.value(QStringLiteral("uuid")).toInt(), id);
    QCOMPARE(row.value(QStringLiteral("status")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("peerip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(row.value(QStringLiteral("port")).toInt(), 6722);
    QCOMPARE(row.value(QStringLiteral("agentType")).toInt(), 1);
    QVERIFY(qAbs(row.value(QStringLiteral("created_at"))
                     .toDateTime()
                     .secsTo(QDateTime::currentDateTime())) < 60);

    // A snapshot of the fields an acknowledgement could touch, compared after the server closes.
    const QString before =
        value(QStringLiteral("SELECT name || peerip || status || coalesce(updated_at::text,'') "
                             "FROM machines WHERE id=%1")
                  .arg(id))
            .toString();
    Command ack = report(CommandType::Identity, ResultCode::Succeeded, QString());
    // An Identity acknowledgement with agentId 0 must only end the exchange: the row stays
    // unchanged and, with no jobs defined, no assignment appears.
    ack.agentId = 0;
    QVERIFY(link.send(ack));
    QVERIFY(link.closedByServer());
    QCOMPARE(value(QStringLiteral("SELECT name || peerip || status || "
                                  "coalesce(updated_at::text,'') FROM machines WHERE id=%1")
                       .arg(id))
                 .toString(),
             before);
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM job_machines")).toInt(), 0);
}

void TestAgentServer::unknownUuidCreatesRow()
{
    // 999999 has no row, so the server issues a fresh identity instead of adopting the agent's
    // uuid.
    const Command response = exchange(hello(999999, QStringLiteral("PC-GONE")));
    QCOMPARE(response.type, quint8(CommandType::Identity));
    QVERIFY(response.agentId != 999999);
    QCOMPARE(value(QStringLiteral("SELECT uuid FROM machines WHERE name='PC-GONE'")).toInt(),
             response.agentId);
}

void TestAgentServer::knownUuidUpdatesRow()
{
    const int id = insertMachine(QStringLiteral("OLD"), 0, 1);
    // A stale peer address and status are set up front so the hello visibly overwrites them.
    SqlText(QStringLiteral("UPDATE machines SET peerip='10.9.9.9', status=7 WHERE id=%1"))
        .number(id)
        .exec();
    const Command response = exchange(hello(id, QStringLiteral("O'Neil;PC-7000"), 7000, 1));
    QCOMPARE(response.version, quint8(0)); // nothing pending: closed without a response
    QSqlQuery row = SqlText(QStringLiteral("SELECT * FROM machines WHERE id=%1")).number(id).exec();
    QVERIFY(row.next());
    // Unlike semicolonInName, where a new machine's name is cut at the semicolon, a known uuid
    // keeps the whole name.
    QCOMPARE(row.value(QStringLiteral("name")).toString(), QStringLiteral("O'Neil;PC-7000"));
    QCOMPARE(row.value(QStringLiteral("peerip")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(row.value(QStringLiteral("port")).toInt(), 7000);
    QCOMPARE(row.value(QStringLiteral("agentType")).toInt(), 1);
    QCOMPARE(row.value(QStringLiteral("status")).toInt(), 1);
    QVERIFY(qAbs(row.value(QStringLiteral("updated_at"))
                     .toDateTime()
                     .secsTo(QDateTime::currentDateTime())) < 60);
    // Updated in place: there is still exactly one machine row.
    QCOMPARE(value(QStringLiteral("SELECT count(*) FROM machines")).toInt(), 1);
}

void TestAgentServer::semicolonInName()
{
    // A new machine's name is stored up to the first semicolon: "PC9;extra" becomes "PC9".
    const Command response = exchange(hello(0, QStringLiteral("PC9;extra")));
    QCOMPARE(response.type, quint8(CommandType::Identity));
    QCOMPARE(value(QStringLiteral("SELECT name FROM machines WHERE id=%1").arg(response.agentId))
                 .toString(),
             QStringLiteral("PC9"));
}

void TestAgentServer::sameNameTwoIdentities()
{
    // Identical names do not merge: each hello with uuid 0 gets its own row, and each row's uuid
    // equals its id.
    const Command first = exchange(hello(0, QStringLiteral("TWIN")));
    const Command second = exchange(hello(0, QStringLiteral("TWIN")));
    QCOMPARE(first.type, quint8(CommandType::Identity));
    QCOMPARE(second.type, quint8(CommandType::Identity));
    QVERIFY(first.agentId != second.agentId);
    for (int id : {first.agentId, second.agentId})
        QCOMPARE(value(QStringLiteral("SELECT uuid FROM machines WHERE id=%1").arg(id)).toInt(),
                 id);
}

void TestAgentServer::pendingHandedOutInOrder()
{
    const int m = insertMachine(QStringLiteral("PC-ORDER"), 1);
    // a1 uses scheduleType 6 and a2 scheduleType 2; both are queued for the same machine in that
    // order.
    const int a1 =
        assign(insertJob(1, CommandType::CommandLine, 0, 0, QStringLiteral("echo one"), 6), m);
    const int a2 =
        assign(insertJob(1, CommandType::CommandLine, 0, 0, QStringLiteral("echo two"), 2), m);
    master->agentListener()->addPendingJobMachineId(
        {Job(QStringLiteral("127.0.0.1"), 0, a1, m), Job(QStringLiteral("127.0.0.1"), 0, a2, m)});
    // A second announcement of a pending assignment does not add it twice.
    master->agentListener()->addPendingJobMachineId({Job(QStringLiteral("127.0.0.1"), 0, a1, m)});
    // Two entries, not three, confirm the repeated a1 was dropped.
    QCOMPARE(master->agentListener()->pendingJobList().size(), 2);

    {
        AgentLink link(agentPort);
        QVERIFY(link.send(hello(m, QStringLiteral("PC-ORDER"))));
        Command response;
        QVERIFY(link.response(&response));
        QCOMPARE(response.type, quint8(CommandType::CommandLine));
        QCOMPARE(commandText(response), QStringLiteral("echo one"));
        // Handing a job out sets its assignment's active to 1.
        QCOMPARE(
            value(QStringLiteral("SELECT active FROM job_machines WHERE id=%1").arg(a1)).toInt(),
            1);
        // 5 characters plus 1500 gives 1505; the stored reportData is expected to be cut to the
        // first 1000.
        QString output = QStringLiteral("one\n\n") + QString(1500, QLatin1Char('x'));
        QVERIFY(link.send(report(CommandType::JobResult, ResultCode::Succeeded, output)));
        QVERIFY(link.closedByServer());
        QSqlQuery row =
            SqlText(QStringLiteral("SELECT * FROM job_machines WHERE id=%1")).number(a1).exec();
        QVERIFY(row.next());
        // A successful result for a1 is expected to leave active 2 and status 236.
        QCOMPARE(row.value(QStringLiteral("active")).toInt(), 2);
        QCOMPARE(row.value(QStringLiteral("status")).toInt(), 236);
        QCOMPARE(row.value(QStringLiteral("reportData")).toString(), output.left(1000));
    }
    {
        AgentLink link(agentPort);
        QVERIFY(link.send(hello(m, QStringLiteral("PC-ORDER"))));
        Command response;
        QVERIFY(link.response(&response));
        // The next connection gets the second queued job, so each hello hands out one job.
        QCOMPARE(commandText(response), QStringLiteral("echo two"));
        QVERIFY(
            link.send(report(CommandType::JobResult, ResultCode::Failed, QStringLiteral("bad"))));
        QVERIFY(link.closedByServer());
        // A repeating assignment stays waiting for its next period.
        QSqlQuery row =
            SqlText(QStringLiteral("SELECT * FROM job_machines WHERE id=%1")).number(a2).exec();
        QVERIFY(row.next());
        QCOMPARE(row.value(QStringLiteral("active")).toInt(), 0);
        QCOMPARE(row.value(QStringLiteral("status")).toInt(), 237);
    }
    // Both jobs are taken, so a third hello is closed with nothing sent back.
    AgentLink link(agentPort);
    QVERIFY(link.send(hello(m, QStringLiteral("PC-ORDER"))));
    QVERIFY(link.closedByServer());
    QVERIFY(link.received.isEmpty());
}

void TestAgentServer::jobCheckFiltersAndEncodes()
{
    QUdpSocket agentUdp;
    // Port 0 lets the system pick a free port; the machine row stores it so blind packets from
    // jobCheck arrive here.
    QVERIFY(agentUdp.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const int m = insertMachine(QStringLiteral("PC-RULES"), 1, agentUdp.localPort());
    QString prm3;
    // 150 characters, A to Z repeated, longer than the 100 checked in the header.
    for (int i = 0; i < 150; ++i)
        prm3 += QChar(QLatin1Char(char('A' + i % 26)));
    // The two jobs have creators 7 and 8.
    const int mine = assign(insertJob(7, CommandType::MemoryRule, 80, 3, prm3, 6), m, 7);
    const int other =
        assign(insertJob(8, CommandType::CommandLine, 0, 0, QStringLiteral("ls"), 6), m, 8);

    // jobCheck(-1) and jobCheck(0) both queue the assignments of either creator; the list is
    // cleared after each so the next call starts empty.
    master->jobCheck(-1);
    QCOMPARE(master->agentListener()->pendingJobList().size(), 2);
    master->agentListener()->cleanPendingJobMachineId();
    master->jobCheck(0);
    QCOMPARE(master->agentListener()->pendingJobList().size(), 2);
    master->agentListener()->cleanPendingJobMachineId();
    // Datagrams sent by those calls are drained, so the one read below belongs to jobCheck(7).
    while (agentUdp.hasPendingDatagrams())
        agentUdp.receiveDatagram();

    // With 7, only the assignment of the job created by 7 is queued, and the machine is told over
    // UDP with a BlindPacket whose reference is that assignment id.
    master->jobCheck(7);
    QCOMPARE(master->agentListener()->pendingJobList().size(), 1);
    QCOMPARE(master->agentListener()->pendingJobList().first().jobMachineId, mine);
    QVERIFY(QTest::qWaitFor([&] { return agentUdp.hasPendingDatagrams(); }, 5000));
    Command packet;
    QVERIFY(decodeDatagram(agentUdp.receiveDatagram().data(), packet));
    QCOMPARE(packet.type, quint8(CommandType::BlindPacket));
    QCOMPARE(packet.reference, mine);
    QCOMPARE(packet.payload, QStringLiteral("BPacket"));

    AgentLink link(agentPort);
    QVERIFY(link.send(hello(m, QStringLiteral("PC-RULES"))));
    Command response;
    QVERIFY(link.response(&response));
    // The rule goes out with value equal to the command type and flag taken from prm2 (3); header
    // bytes 14 to 113 carry the first 100 characters of prm3.
    QCOMPARE(response.type, quint8(CommandType::MemoryRule));
    QCOMPARE(response.value, quint16(CommandType::MemoryRule));
    QCOMPARE(response.flag, quint8(3));
    QCOMPARE(encodeHeader(response).mid(14, 100), prm3.left(100).toLatin1());
    Q_UNUSED(other);
}

void TestAgentServer::immediateJobOnOfflineMachine()
{
    // The machine is offline (status 0); one job has scheduleType 5, the other 6.
    const int m = insertMachine(QStringLiteral("PC-OFF"), 0);
    const int immediate =
        assign(insertJob(1, CommandType::CommandLine, 0, 0, QStringLiteral("x"), 5), m);
    const int whenOnline =
        assign(insertJob(1, CommandType::CommandLine, 0, 0, QStringLiteral("y"), 6), m);
    // Neither is queued while offline: the type 5 assignment is expected to change to status 251
    // and active 1, while the type 6 one keeps active 0.
    master->jobCheck(-1);
    QVERIFY(master->agentListener()->pendingJobList().isEmpty());
    QSqlQuery row = SqlText(QStringLiteral("SELECT status, active FROM job_machines WHERE id=%1"))
                        .number(immediate)
                        .exec();
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), 251);
    QCOMPARE(row.value(1).toInt(), 1);
    QCOMPARE(value(QStringLiteral("SELECT active FROM job_machines WHERE id=%1").arg(whenOnline))
                 .toInt(),
             0);

    // Once the machine is online, only the type 6 assignment is queued, since the other no longer
    // has active 0.
    SqlText(QStringLiteral("UPDATE machines SET status=1 WHERE id=%1")).number(m).exec();
    master->jobCheck(-1);
    QCOMPARE(master->agentListener()->pendingJobList().size(), 1);
    QCOMPARE(master->agentListener()->pendingJobList().first().jobMachineId, whenOnline);
}

// Bytes follow (i * 31 + 7) & 0xFF: i = 0 gives 7, i = 1 gives 38, i = 9 gives 30; since 31 is
// odd, every 256 consecutive bytes hold each value once, so a dropped, shifted or text-converted
// byte shows up in the comparison.
static QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

void TestAgentServer::deploymentSendsInstallerBytes()
{
    // The directory name contains a space and matches the application's name, with setup.bin
    // inside.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("upload/App One")));
    const QByteArray content = pattern(250000);
    QFile installer(dir.filePath(QStringLiteral("upload/App One/setup.bin")));
    QVERIFY(installer.open(QIODevice::WriteOnly));
    installer.write(content);
    installer.close();
    // Application id 3 is what the job's prm2 points at below.
    SqlText(QStringLiteral("INSERT INTO applications (id, name, fileName, execName, "
                           "installSwitches) VALUES (3, 'App One', 'setup.bin', 'setup.bin', "
                           "'/quiet')"))
        .exec();
    const int m = insertMachine(QStringLiteral("PC-DEPLOY"), 1);
    // prm 1 and prm2 3 come back as the response's value and flag.
    const int a = assign(insertJob(1, CommandType::DeployWithSwitches, 1, 3, QString(), 5), m);
    master->agentListener()->addPendingJobMachineId({Job(QStringLiteral("127.0.0.1"), 0, a, m)});

    AgentLink link(agentPort);
    QVERIFY(link.send(hello(m, QStringLiteral("PC-DEPLOY"))));
    Command response;
    QByteArray payload;
    QVERIFY(link.response(&response, &payload));
    QCOMPARE(response.type, quint8(CommandType::DeployWithSwitches));
    QCOMPARE(response.value, quint16(1));
    QCOMPARE(response.flag, quint8(3));
    // fileName, execName and installSwitches joined by <SPLITAG>.
    QCOMPARE(commandText(response), QStringLiteral("setup.bin<SPLITAG>setup.bin<SPLITAG>/quiet"));
    // The installer travels whole as the payload: 250000 bytes, checked byte for byte.
    QCOMPARE(response.payloadLength, content.size());
    QCOMPARE(payload, content);
    QVERIFY(link.send(report(CommandType::JobResult, ResultCode::Succeeded, QString())));
    QVERIFY(link.closedByServer());
    QCOMPARE(value(QStringLiteral("SELECT status FROM job_machines WHERE id=%1").arg(a)).toInt(),
             236);
}

void TestAgentServer::missingInstaller_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("logged");
    // %1 is filled with the working directory by missingInstaller; an empty expectation skips the
    // log check.
    QTest::addRow("no application directory")
        << "Nowhere"
        << "setup.exe"
        << "Could not find installer in path: %1/upload/Nowhere";
    QTest::addRow("no installer file") << "Present"
                                       << "missing.exe"
                                       << "";
    // Both escaping rows name files that exist: outside/setup.exe is written as bait, and
    // upload/Present/../../Server.ini resolves to the Server.ini written in initTestCase, so
    // refusal rests on the path, not on absence.
    QTest::addRow("name leaving upload") << "../outside"
                                         << "setup.exe"
                                         << "Refused installer outside the upload directory: "
                                            "%1/upload/../outside/setup.exe";
    QTest::addRow("file name leaving upload") << "Present"
                                              << "../../Server.ini"
                                              << "Refused installer outside the upload directory: "
                                                 "%1/upload/Present/../../Server.ini";
}

void TestAgentServer::missingInstaller()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(QString, logged);
    // mkpath succeeds on directories left by earlier rows, since init does not remove files.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("upload/Present")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("outside")));
    QFile bait(dir.filePath(QStringLiteral("outside/setup.exe")));
    QVERIFY(bait.open(QIODevice::WriteOnly));
    bait.close();
    // Application id 9 matches the job's prm2 below; name and fileName come from the row under
    // test.
    SqlText(QStringLiteral("INSERT INTO applications (id, name, fileName, execName) VALUES (9, "
                           "'%1', '%2', 'setup.exe')"))
        .text(name)
        .text(fileName)
        .exec();
    const int m = insertMachine(QStringLiteral("PC-MISSING"), 1);
    const int a = assign(insertJob(1, CommandType::Deploy, 0, 9, QString(), 6), m);
    master->agentListener()->addPendingJobMachineId({Job(QStringLiteral("127.0.0.1"), 0, a, m)});

    AgentLink link(agentPort);
    QVERIFY(link.send(hello(m, QStringLiteral("PC-MISSING"))));
    // In every case the server sends nothing and closes, and the assignment is expected to end
    // with status 238 and active 2.
    QVERIFY(link.closedByServer());
    QVERIFY(link.received.isEmpty());
    QSqlQuery row = SqlText(QStringLiteral("SELECT status, active FROM job_machines WHERE id=%1"))
                        .number(a)
                        .exec();
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), 238);
    QCOMPARE(row.value(1).toInt(), 2);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged.arg(QDir::currentPath())), qPrintable(log.join('\n')));
}

void TestAgentServer::newMachineGetsItsJobs()
{
    // All three jobs have creator 5; only the scheduleType 8 job and the CpuRule job are expected
    // to reach a new machine, not the scheduleType 6 CommandLine job.
    const int onEveryNew =
        insertJob(5, CommandType::CommandLine, 0, 0, QStringLiteral("hostname"), 8);
    const int rule = insertJob(5, CommandType::CpuRule, 90, 90, QString(), 6);
    insertJob(5, CommandType::CommandLine, 0, 0, QStringLiteral("not for new machines"), 6);

    AgentLink first(agentPort);
    QVERIFY(first.send(hello(0, QStringLiteral("PC-NEW"))));
    Command identity;
    QVERIFY(first.response(&identity));
    QCOMPARE(identity.type, quint8(CommandType::Identity));
    const int m = identity.agentId;
    // The hello alone creates two assignments, each with creator 5, active 0 and status 235,
    // before the identity is acknowledged.
    QCOMPARE(
        value(QStringLiteral("SELECT count(*) FROM job_machines WHERE machine=%1").arg(m)).toInt(),
        2);
    for (int job : {onEveryNew, rule}) {
        QSqlQuery row = SqlText(QStringLiteral("SELECT creator, active, status FROM job_machines "
                                               "WHERE machine=%1 AND job=%2"))
                            .number(m)
                            .number(job)
                            .exec();
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toInt(), 5);
        QCOMPARE(row.value(1).toInt(), 0);
        QCOMPARE(row.value(2).toInt(), 235);
    }
    // Acknowledging the identity ends this first exchange.
    QVERIFY(first.send(report(CommandType::Identity, ResultCode::Succeeded, QString())));
    QVERIFY(first.closedByServer());

    // The new machine's own job waits for its next request, without a blind packet.
    const Command next = exchange(hello(m, QStringLiteral("PC-NEW")));
    QCOMPARE(next.type, quint8(CommandType::CommandLine));
    QCOMPARE(commandText(next), QStringLiteral("hostname"));
}

void TestAgentServer::handlersAreReleased()
{
    // Nothing is assigned, so each of the 100 hellos ends with the server closing and exchange
    // returning version 0.
    const int m = insertMachine(QStringLiteral("PC-MANY"), 1);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(exchange(hello(m, QStringLiteral("PC-MANY"))).version, quint8(0));
    // QTRY_COMPARE keeps processing events until the count Receiver::liveCount reports falls to 0,
    // so handlers left behind by the 100 connections fail the test.
    QTRY_COMPARE(Receiver::liveCount(), 0);
}

// Runs the tests under QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(TestAgentServer)
#include "tst_agentserver.moc"
