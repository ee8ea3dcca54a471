#include "agenttestutil.h"
#include "command.h"
#include "integrationsystem.h"
#include "pgcluster.h"
#include "testports.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

namespace
{

const QByteArray kEnrolmentSecret("fleet-enrolment-7f3a9c");
const QString kInventoryRows = QStringLiteral("FROM os_details WHERE mid=%1");

// An agent played by the test on a raw connection, plain or TLS (trusting any server: the
// agent program's own checks are tested with the program).
class RawAgent
{
public:
    bool connectTo(int port, bool tls)
    {
        if (tls) {
            socket.setPeerVerifyMode(QSslSocket::VerifyNone);
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port));
            return socket.waitForEncrypted(IntegrationSystem::kWaitMs);
        }
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(IntegrationSystem::kWaitMs);
    }
    void send(const Command &command)
    {
        socket.write(encodeHeader(command) + payloadBytes(command));
        socket.flush();
    }
    void sendCredential(int machine, quint8 kind, const QByteArray &secret)
    {
        Command credential;
        initCommand(credential, machine, CommandType::Credential, 0);
        credential.flag = kind;
        credential.payload = QString::fromLatin1(secret);
        credential.payloadLength = secret.size();
        send(credential);
    }
    void sendHello(int machine, int agentPort = 6722)
    {
        Command hello;
        initCommand(hello, machine, CommandType::Hello, 0);
        hello.payload = QStringLiteral("raw-agent");
        hello.payloadLength = hello.payload.size();
        hello.value = quint16(agentPort);
        hello.flag = 1;
        send(hello);
    }
    // The server's next message; false when the connection ends first.
    bool receive(Command *command)
    {
        QByteArray bytes;
        while (bytes.size() < kHeaderSize) {
            if (!readMore(&bytes))
                return false;
        }
        if (!decodeHeader(bytes.left(kHeaderSize), *command))
            return false;
        bytes.remove(0, kHeaderSize);
        while (bytes.size() < command->payloadLength) {
            if (!readMore(&bytes))
                return false;
        }
        command->payload = QString::fromLatin1(bytes.left(command->payloadLength));
        return true;
    }
    bool waitClosed()
    {
        return QTest::qWaitFor(
            [this] { return socket.state() == QAbstractSocket::UnconnectedState; },
            IntegrationSystem::kWaitMs);
    }

    QSslSocket socket;

private:
    bool readMore(QByteArray *bytes)
    {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(IntegrationSystem::kWaitMs))
            return false;
        bytes->append(socket.readAll());
        return true;
    }
};

// A loopback relay that keeps every byte a client sent through it, as an attacker on the
// path would. It runs on a thread of its own, since the test's client waits blocking.
class Recorder : public QThread
{
public:
    explicit Recorder(int target) : target(target)
    {
        start();
        // The test checks port() before it uses the relay.
        (void)QTest::qWaitFor([this] { return port() > 0; }, IntegrationSystem::kWaitMs);
    }
    ~Recorder() override
    {
        quit();
        wait();
    }
    int port() const { return listening.loadAcquire(); }
    QByteArray captured() const
    {
        QMutexLocker locker(&lock);
        return bytes;
    }

protected:
    void run() override
    {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener] {
            QTcpSocket *client = listener.nextPendingConnection();
            auto *server = new QTcpSocket(client);
            server->connectToHost(QHostAddress::LocalHost, quint16(target));
            connect(client, &QTcpSocket::readyRead, server, [this, client, server] {
                const QByteArray read = client->readAll();
                {
                    QMutexLocker locker(&lock);
                    bytes += read;
                }
                server->write(read);
            });
            connect(server, &QTcpSocket::readyRead, client,
                    [client, server] { client->write(server->readAll()); });
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        });
        listening.storeRelease(listener.serverPort());
        exec();
    }

private:
    int target;
    QAtomicInt listening;
    mutable QMutex lock;
    QByteArray bytes;
};

} // namespace

// The trusted agent link through the real programs against PostgreSQL: enrolment over TLS,
// the credential in every later exchange, and what an impostor on the network can no longer
// do. Each case has its own server with a trusted port beside the plain one.
class TestIntegrationTrusted : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enrolmentThenJobsBesidePlainAgents();
    void impostorChangesNothing();
    void reportForAnotherMachineIsRefused();
    void replayedExchangeIsRefused();
    void pinMismatchIsRefusedByTheAgent();
    void caFileTrustsOnlyWhatItSigned();
    void reenrolmentAfterLostCredential();
    void plainAgentsRefusedOnceTheFleetMoved();

private:
    bool startSystem(const QStringList &extraLines = QStringList());
    AgentProcess &addTrustedAgent(const QString &fingerprint);
    // Enrols a machine on a raw connection; its id and credential.
    bool enrolRaw(int *machine, QByteArray *credential);
    IntegrationSystem &sys() { return *system; }

    PgCluster pg;
    std::unique_ptr<IntegrationSystem> system;
    int trustedPort = 0;
    int plainPort = 0;
    QString fingerprint;
};

void TestIntegrationTrusted::initTestCase()
{
    registerCommandMetaType();
    KELVARIX_REQUIRE_PG(pg);
    QVERIFY(QSslSocket::supportsSsl());
}

void TestIntegrationTrusted::init()
{
    system = std::make_unique<IntegrationSystem>(pg);
}

void TestIntegrationTrusted::cleanup()
{
    system.reset();
}

bool TestIntegrationTrusted::startSystem(const QStringList &extraLines)
{
    trustedPort = freeTcpPort();
    if (!sys().start(QStringList{QStringLiteral("TrustedAgentPort=%1").arg(trustedPort),
                                 QStringLiteral("EnrolmentSecret=") +
                                     QString::fromLatin1(kEnrolmentSecret)} +
                     extraLines))
        return false;
    plainPort = sys().serverAgentPort();
    static const QRegularExpression created(
        QStringLiteral("^Created a self-signed certificate for the trusted agent port: .*, "
                       "SHA-256 fingerprint ([0-9A-F:]{95})$"));
    for (const QString &line : sys().server().messages()) {
        const QRegularExpressionMatch match = created.match(line);
        if (match.hasMatch())
            fingerprint = match.captured(1);
    }
    const bool ownPair = extraLines.filter(QStringLiteral("TlsCertificate=")).isEmpty();
    return (!ownPair || !fingerprint.isEmpty()) &&
           sys().server().waitForMessage(
               QStringLiteral("Start Trusted Agent Server on port: %1").arg(trustedPort));
}

AgentProcess &TestIntegrationTrusted::addTrustedAgent(const QString &pin)
{
    AgentProcess &agent = sys().addAgent();
    agent.setServerPort(trustedPort);
    agent.setExtraIni("TrustedLink=1\nServerFingerprint=" + pin.toLatin1() +
                      "\nEnrolmentSecret=" + kEnrolmentSecret + "\n");
    return agent;
}

bool TestIntegrationTrusted::enrolRaw(int *machine, QByteArray *credential)
{
    RawAgent raw;
    if (!raw.connectTo(trustedPort, true))
        return false;
    raw.sendCredential(0, CredentialKind::Enrolment, kEnrolmentSecret);
    raw.sendHello(0);
    Command identity;
    if (!raw.receive(&identity) || identity.type != CommandType::Identity)
        return false;
    *machine = identity.agentId;
    *credential = identity.payload.toLatin1();
    Command report;
    initCommand(report, 0, CommandType::Identity, 0);
    report.value = ResultCode::Succeeded;
    raw.send(report);
    return raw.waitClosed() && *machine > 0 && credential->size() == 64;
}

// A trusted agent enrols, keeps its credential owner-readable beside Agent.key, and does
// its jobs over TLS; a plain agent beside it works as it always did.
void TestIntegrationTrusted::enrolmentThenJobsBesidePlainAgents()
{
    QVERIFY(startSystem());
    AgentProcess &trusted = addTrustedAgent(fingerprint.toLower().remove(QLatin1Char(':')));
    AgentProcess &plain = sys().addAgent();
    QVERIFY(sys().registerAgents({&trusted, &plain}));

    const QString secretPath = trusted.filePath(QStringLiteral("Agent.secret"));
    const QByteArray secret = readTextFile(secretPath).trimmed();
    QCOMPARE(secret.size(), 64);
    QCOMPARE(QFileInfo(secretPath).permissions() & 0x0777,
             QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(!QFileInfo::exists(plain.filePath(QStringLiteral("Agent.secret"))));
    // Only a salted hash is stored, and only for the trusted machine.
    QCOMPARE(sys().count(QStringLiteral("FROM machine_credentials")), 1);
    const QString stored =
        sys()
            .value(QStringLiteral("SELECT credential FROM machine_credentials WHERE machine=%1")
                       .arg(trusted.machineId()))
            .toString();
    QVERIFY(stored.startsWith(QLatin1String("sha256$")));
    QVERIFY(!stored.contains(QString::fromLatin1(secret)));
    QVERIFY(sys().server().waitForMessage(
        QStringLiteral("Machine %1 enrolled from 127.0.0.1").arg(trusted.machineId())));

    for (AgentProcess *agent : {&trusted, &plain}) {
        const int assignment = sys().runJob({QStringLiteral("--cmd"), QStringLiteral("inventory")},
                                            agent->machineId());
        QVERIFY(assignment > 0);
        QCOMPARE(sys().manager().waitForResult(assignment, IntegrationSystem::kWaitMs), 236);
        QCOMPARE(sys().count(kInventoryRows.arg(agent->machineId())), 1);
    }
    // The worker's alarm reports travel the trusted link too (the fixture machine's memory is
    // at 75 %).
    QCOMPARE(sys()
                 .manager()
                 .addJob({QStringLiteral("--cmd"), QStringLiteral("memory-rule"),
                          QStringLiteral("--prm2"), QStringLiteral("50")},
                         {trusted.machineId()})
                 .size(),
             1);
    QCOMPARE(sys().manager().tool({QStringLiteral("job-check")}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sys().count(QStringLiteral("FROM alarms WHERE alarm_id=24 AND mid=%1")
                                             .arg(trusted.machineId())) >= 1,
                             IntegrationSystem::kWaitMs);
    // The later exchanges kept the credential they had.
    QCOMPARE(readTextFile(secretPath).trimmed(), secret);
}

// The impostor of the plain protocol: it claims an enrolled machine that has an inventory
// job pending. Every way in is refused and logged, and the victim's rows stay as they were;
// the real agent then takes the job.
void TestIntegrationTrusted::impostorChangesNothing()
{
    QVERIFY(startSystem());
    AgentProcess &victim = addTrustedAgent(fingerprint);
    QVERIFY(sys().registerAgents({&victim}));
    const int id = victim.machineId();
    int other = 0;
    QByteArray otherCredential;
    QVERIFY(enrolRaw(&other, &otherCredential));
    QVERIFY(victim.stop());
    const int assignment = sys().runJob({QStringLiteral("--cmd"), QStringLiteral("inventory")}, id);
    QVERIFY(assignment > 0);
    const QString updated = QStringLiteral("SELECT updated_at FROM machines WHERE id=%1").arg(id);
    const QVariant updatedBefore = sys().value(updated);

    struct Attempt {
        const char *name;
        int port; // 0: trusted
        bool tls;
        int credentialMachine;
        quint8 kind;
        QByteArray secret;
        quint8 request;
        int claimed;
        QString refusal;
    };
    const QString peer = QStringLiteral("127.0.0.1");
    const QList<Attempt> attempts = {
        {"plain hello for the machine", plainPort, false, 0, 0, QByteArray(), CommandType::Hello,
         id,
         QStringLiteral("Refused plain hello from %1 for machine %2: the machine is enrolled on "
                        "the trusted port")
             .arg(peer)
             .arg(id)},
        {"plain alarm report for the machine", plainPort, false, 0, 0, QByteArray(),
         CommandType::AlarmReport, id,
         QStringLiteral("Refused plain alarm report from %1 for machine %2: the machine is "
                        "enrolled on the trusted port")
             .arg(peer)
             .arg(id)},
        {"guessed credential", 0, true, id, CredentialKind::Machine, QByteArray(64, 'a'),
         CommandType::Hello, id,
         QStringLiteral("Refused agent %1: wrong credential for machine %2").arg(peer).arg(id)},
        {"another machine's credential", 0, true, other, CredentialKind::Machine, otherCredential,
         CommandType::Hello, id,
         QStringLiteral("Refused hello from %1: it claims machine %2 with the credential of "
                        "machine %3")
             .arg(peer)
             .arg(id)
             .arg(other)},
        {"enrolment secret for an enrolled machine", 0, true, id, CredentialKind::Enrolment,
         kEnrolmentSecret, CommandType::Hello, id,
         QStringLiteral("Refused enrolment from %1 as machine %2: the machine is enrolled; an "
                        "administrator can allow it to enrol again")
             .arg(peer)
             .arg(id)},
        {"wrong enrolment secret", 0, true, 0, CredentialKind::Enrolment, "guess",
         CommandType::Hello, 0,
         QStringLiteral("Refused enrolment from %1: wrong enrolment secret").arg(peer)},
        {"alarm report for a machine that does not exist", 0, true, 999, CredentialKind::Machine,
         otherCredential, CommandType::AlarmReport, 999,
         QStringLiteral("Refused agent %1: machine 999 is not enrolled").arg(peer)},
        {"alarm report on an enrolment", 0, true, 0, CredentialKind::Enrolment, kEnrolmentSecret,
         CommandType::AlarmReport, id,
         QStringLiteral("Refused alarm report from %1 for machine %2: the agent is not enrolled")
             .arg(peer)
             .arg(id)},
        {"plain connection on the trusted port", 0, false, 0, 0, QByteArray(), CommandType::Hello,
         id,
         QStringLiteral("Refused connection from %1 on the trusted port %2: no TLS handshake")
             .arg(peer)
             .arg(trustedPort)},
    };
    for (const Attempt &attempt : attempts) {
        RawAgent raw;
        QVERIFY2(raw.connectTo(attempt.port ? attempt.port : trustedPort, attempt.tls),
                 attempt.name);
        if (attempt.tls)
            raw.sendCredential(attempt.credentialMachine, attempt.kind, attempt.secret);
        Command request;
        initCommand(request, attempt.claimed, attempt.request, 0);
        request.payload = attempt.request == CommandType::AlarmReport ? QStringLiteral("<alarms/>")
                                                                      : QStringLiteral("impostor");
        request.payloadLength = request.payload.size();
        request.value = 6722;
        raw.send(request);
        Command answer;
        QVERIFY2(!raw.receive(&answer), attempt.name);
        QVERIFY2(raw.waitClosed(), attempt.name);
        const auto logged = [&] {
            for (const QString &line : sys().server().messages()) {
                if (line.startsWith(attempt.refusal))
                    return true;
            }
            return false;
        };
        QVERIFY2(QTest::qWaitFor(logged, IntegrationSystem::kWaitMs),
                 qPrintable(QString::fromLatin1(attempt.name) + QStringLiteral(": no line ") +
                            attempt.refusal));
    }

    QCOMPARE(sys().value(updated), updatedBefore);
    QCOMPARE(
        sys()
            .value(QStringLiteral("SELECT status FROM job_machines WHERE id=%1").arg(assignment))
            .toInt(),
        int(ResultCode::Pending));
    QCOMPARE(sys().count(kInventoryRows.arg(id)), 0);
    QCOMPARE(sys().count(QStringLiteral("FROM alarms")), 0);
    QCOMPARE(sys().count(QStringLiteral("FROM machines")), 2);

    QVERIFY(victim.start(true));
    QCOMPARE(sys().manager().waitForResult(assignment, IntegrationSystem::kWaitMs), 236);
    QCOMPARE(sys().count(kInventoryRows.arg(id)), 1);
}

// An enrolled agent that takes its own job and reports it as another machine's: the report is
// refused, and the assignment stays as it was.
void TestIntegrationTrusted::reportForAnotherMachineIsRefused()
{
    QVERIFY(startSystem());
    int id = 0, other = 0;
    QByteArray credential, unused;
    QVERIFY(enrolRaw(&id, &credential));
    QVERIFY(enrolRaw(&other, &unused));
    const int assignment = sys().runJob({QStringLiteral("--cmd"), QStringLiteral("command-line"),
                                         QStringLiteral("--text"), QStringLiteral("true"),
                                         QStringLiteral("--schedule"), QStringLiteral("online")},
                                        id);
    QVERIFY(assignment > 0);
    const QString status =
        QStringLiteral("SELECT status FROM job_machines WHERE id=%1").arg(assignment);
    QCOMPARE(sys().value(status).toInt(), int(ResultCode::Pending));

    // The raw agent answers no wake-ups, so the server may think it offline: a hello that
    // finds nothing has made it online again, and a job check follows before the next try.
    std::unique_ptr<RawAgent> raw;
    Command job;
    bool fetched = false;
    QDeadlineTimer deadline(IntegrationSystem::kWaitMs);
    while (!fetched && !deadline.hasExpired()) {
        raw = std::make_unique<RawAgent>();
        QVERIFY(raw->connectTo(trustedPort, true));
        raw->sendCredential(id, CredentialKind::Machine, credential);
        raw->sendHello(id);
        fetched = raw->receive(&job);
        if (!fetched)
            QCOMPARE(sys().manager().tool({QStringLiteral("job-check")}), 0);
    }
    QVERIFY(fetched);
    QCOMPARE(int(job.type), int(CommandType::CommandLine));
    Command report;
    initCommand(report, other, CommandType::JobResult, 0);
    report.value = ResultCode::Succeeded;
    report.payload = QStringLiteral("done");
    report.payloadLength = report.payload.size();
    raw->send(report);
    QVERIFY(raw->waitClosed());
    QVERIFY(sys().server().waitForMessage(
        QStringLiteral("Refused report from 127.0.0.1: it names machine %1 in the exchange of "
                       "machine %2")
            .arg(other)
            .arg(id)));
    QCOMPARE(sys().value(status).toInt(), int(ResultCode::Pending));
    QCOMPARE(sys().count(QStringLiteral("FROM job_machines WHERE reportData='done'")), 0);
}

// Bytes of a valid exchange, captured on the path and sent again on a new connection, are
// refused by TLS itself: the new handshake has keys the recording does not match.
void TestIntegrationTrusted::replayedExchangeIsRefused()
{
    QVERIFY(startSystem());
    int id = 0;
    QByteArray credential;
    QVERIFY(enrolRaw(&id, &credential));
    const QString port = QStringLiteral("SELECT port FROM machines WHERE id=%1").arg(id);
    // The recorded exchange says the agent listens on 7001, a later one on 6722 again: had
    // the replay been taken, the machine would listen on 7001.
    const auto exchange = [&](int viaPort, int agentPort) {
        RawAgent raw;
        if (!raw.connectTo(viaPort, true))
            return false;
        raw.sendCredential(id, CredentialKind::Machine, credential);
        raw.sendHello(id, agentPort);
        Command answer;
        // Nothing is pending: the server ends the exchange without a response.
        return !raw.receive(&answer) && raw.waitClosed();
    };
    Recorder recorder(trustedPort);
    QVERIFY(recorder.port() > 0);
    QVERIFY(exchange(recorder.port(), 7001));
    QCOMPARE(sys().value(port).toInt(), 7001);
    QVERIFY(exchange(trustedPort, 6722));
    QCOMPARE(sys().value(port).toInt(), 6722);
    const QByteArray captured = recorder.captured();
    QVERIFY(captured.size() > 2 * kHeaderSize);

    QTcpSocket replay;
    replay.connectToHost(QHostAddress::LocalHost, quint16(trustedPort));
    QVERIFY(replay.waitForConnected(IntegrationSystem::kWaitMs));
    replay.write(captured);
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QString &line : sys().server().messages()) {
                if (line.startsWith(
                        QStringLiteral("Refused connection from 127.0.0.1 on the trusted port %1: "
                                       "no TLS handshake")
                            .arg(trustedPort)))
                    return true;
            }
            return false;
        },
        IntegrationSystem::kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return replay.state() == QAbstractSocket::UnconnectedState; },
                            IntegrationSystem::kWaitMs));
    QCOMPARE(sys().value(port).toInt(), 6722);
}

// An agent pinned to another certificate refuses the server before it sends anything.
void TestIntegrationTrusted::pinMismatchIsRefusedByTheAgent()
{
    QVERIFY(startSystem());
    const QString wrongPin = QString(64, QLatin1Char('A'));
    AgentProcess &agent = addTrustedAgent(wrongPin);
    QVERIFY(agent.start(true));
    const QString expected =
        QStringLiteral("Refused server 127.0.0.1:%1: its certificate's SHA-256 fingerprint %2 is "
                       "not the pinned %3")
            .arg(trustedPort)
            .arg(fingerprint.remove(QLatin1Char(':')), wrongPin);
    QVERIFY2(QTest::qWaitFor([&] { return agent.log().contains(expected.toLatin1()); },
                             IntegrationSystem::kWaitMs),
             agent.log().constData());
    QCOMPARE(agent.machineId(), 0);
    QVERIFY(!QFileInfo::exists(agent.filePath(QStringLiteral("Agent.secret"))));
    QCOMPARE(sys().count(QStringLiteral("FROM machines")), 0);
}

// With a CA file the agent trusts a certificate that CA signed for the server's address, and
// refuses one another CA signed, before it sends anything.
void TestIntegrationTrusted::caFileTrustsOnlyWhatItSigned()
{
    QTemporaryDir pki;
    const auto openssl = [&](const QStringList &arguments) {
        QProcess process;
        process.setWorkingDirectory(pki.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        const bool ok = process.waitForFinished(IntegrationSystem::kWaitMs) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok)
            qWarning().noquote() << process.readAll();
        return ok;
    };
    const auto makeCa = [&](const QString &name) {
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=") + name, QStringLiteral("-keyout"),
                        name + QStringLiteral(".key"), QStringLiteral("-out"),
                        name + QStringLiteral(".pem")});
    };
    QVERIFY(makeCa(QStringLiteral("ca")));
    QVERIFY(makeCa(QStringLiteral("other-ca")));
    QVERIFY(openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                     QStringLiteral("-nodes"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=kelvarix-server"), QStringLiteral("-keyout"),
                     QStringLiteral("server.key"), QStringLiteral("-out"),
                     QStringLiteral("server.csr")}));
    QVERIFY(
        writeTextFile(pki.filePath(QStringLiteral("san.ext")), "subjectAltName=IP:127.0.0.1\n"));
    QVERIFY(openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.ext"),
                     QStringLiteral("-out"), QStringLiteral("server.crt")}));
    QVERIFY(
        startSystem({QStringLiteral("TlsCertificate=") + pki.filePath(QStringLiteral("server.crt")),
                     QStringLiteral("TlsKey=") + pki.filePath(QStringLiteral("server.key"))}));
    QVERIFY(!QFileInfo::exists(sys().serverFilePath(QStringLiteral("ServerTls.crt"))));

    const auto trustingCa = [&](const QString &caFile) -> AgentProcess & {
        AgentProcess &agent = sys().addAgent();
        agent.setServerPort(trustedPort);
        agent.setExtraIni("TrustedLink=1\nServerCaFile=" + pki.filePath(caFile).toLatin1() +
                          "\nEnrolmentSecret=" + kEnrolmentSecret + "\n");
        return agent;
    };
    AgentProcess &trusting = trustingCa(QStringLiteral("ca.pem"));
    QVERIFY(sys().registerAgents({&trusting}));
    QVERIFY(QFileInfo::exists(trusting.filePath(QStringLiteral("Agent.secret"))));

    AgentProcess &stranger = trustingCa(QStringLiteral("other-ca.pem"));
    QVERIFY(stranger.start(true));
    const QByteArray refusal = "Refused server 127.0.0.1:" + QByteArray::number(trustedPort) + ": ";
    QVERIFY2(QTest::qWaitFor([&] { return stranger.log().contains(refusal); },
                             IntegrationSystem::kWaitMs),
             stranger.log().constData());
    QCOMPARE(stranger.machineId(), 0);
    QCOMPARE(sys().count(QStringLiteral("FROM machines")), 1);
}

// A machine whose credential is lost is locked out until an administrator allows it to enrol
// again; it then keeps its identity and gets a new credential.
void TestIntegrationTrusted::reenrolmentAfterLostCredential()
{
    QVERIFY(startSystem());
    AgentProcess &agent = addTrustedAgent(fingerprint);
    QVERIFY(sys().registerAgents({&agent}));
    const int id = agent.machineId();
    const QString secretPath = agent.filePath(QStringLiteral("Agent.secret"));
    const QByteArray first = readTextFile(secretPath);
    QVERIFY(agent.stop());
    QVERIFY(QFile::remove(secretPath));

    QVERIFY(agent.start(true));
    const QString locked =
        QStringLiteral("Refused enrolment from 127.0.0.1 as machine %1: the machine is enrolled; "
                       "an administrator can allow it to enrol again")
            .arg(id);
    QVERIFY(sys().server().waitForMessage(locked, IntegrationSystem::kWaitMs));
    QVERIFY(!QFileInfo::exists(secretPath));
    QVERIFY(agent.stop());

    QString output;
    QCOMPARE(sys().manager().tool({QStringLiteral("reenrol"), QString::number(id)}, &output), 0);
    QCOMPARE(sys().count(QStringLiteral("FROM machine_credentials")), 0);
    QVERIFY(agent.start(true));
    QVERIFY(sys().server().waitForMessage(
        QStringLiteral("Machine %1 enrolled from 127.0.0.1").arg(id), IntegrationSystem::kWaitMs));
    QVERIFY(
        QTest::qWaitFor([&] { return QFileInfo::exists(secretPath); }, IntegrationSystem::kWaitMs));
    QCOMPARE(agent.machineId(), id);
    QVERIFY(readTextFile(secretPath) != first);
    QCOMPARE(sys().count(QStringLiteral("FROM machines")), 1);
}

// With PlainAgents=0 the plain port refuses every agent, and says so.
void TestIntegrationTrusted::plainAgentsRefusedOnceTheFleetMoved()
{
    QVERIFY(startSystem({QStringLiteral("PlainAgents=0")}));
    QVERIFY(sys().server().waitForMessage(
        QStringLiteral("Plain agents are refused on port %1").arg(plainPort)));
    RawAgent raw;
    QVERIFY(raw.connectTo(plainPort, false));
    raw.sendHello(0);
    Command answer;
    QVERIFY(!raw.receive(&answer));
    QVERIFY(sys().server().waitForMessage(
        QStringLiteral("Refused plain agent 127.0.0.1 (machine 0): this server takes agents on "
                       "its trusted port %1 only")
            .arg(trustedPort)));
    QCOMPARE(sys().count(QStringLiteral("FROM machines")), 0);
    AgentProcess &trusted = addTrustedAgent(fingerprint);
    QVERIFY(sys().registerAgents({&trusted}));
}

QTEST_GUILESS_MAIN(TestIntegrationTrusted)
#include "tst_integration_trusted.moc"
