/*
 * Runs the server's start-up and lifetime in the server thread. init() fixes the program
 * directory, opens the log, reads Server.ini and starts the servers, and it starts the observer
 * even when start-up failed. startServers() creates the manager and agent listeners and the
 * WebSocket relay thread, then opens the default database, starts the ingestion threads and an
 * optional exchange pool, and binds the TCP ports only after the database is open. Failed
 * statements on the default connection reach checkDatabase(), which probes the connection and, if
 * it is gone, retries on a timer until reconnectDatabase() succeeds. Agent documents go through
 * ingest() to a worker chosen by machine, and a ticket table routes each completion back to its
 * requester.
 */
#include "masterserver.h"

#include "agentserver.h"
#include "agentserverreceiver.h"
#include "credentialstable.h"
#include "exchangepool.h"
#include "ingestionworker.h"
#include "managerserver.h"
#include "openfilelimit.h"
#include "parseinventoryxml.h"
#include "servercertificate.h"
#include "serverlog.h"
#include "sqltext.h"
#include "trustedagentlistener.h"
#include "webclientrelay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace
{

const QString kProductName = QStringLiteral("Kelvarix");
const QString kLogFileName = QStringLiteral("Server.log");
const QString kConfigFileName = QStringLiteral("Server.ini");
const QString kPostgresDriver = QStringLiteral("QPSQL");
const QString kSqliteDriver = QStringLiteral("QSQLITE");

// The database product named in start-up failures. Every other driver name is reported as
// MySQL, the only other server the configuration ever named.
QString databaseKind(const QString &driver)
{
    if (driver == kPostgresDriver)
        return QStringLiteral("PostgreSQL");
    if (driver == kSqliteDriver)
        return QStringLiteral("SQLite");
    return QStringLiteral("MySQL");
}

// A port outside the TCP range would otherwise be cut to 16 bits and bind some other port.
bool isTcpPort(int port)
{
    // Checked before the 16-bit cast in listenAt: 70000 is refused here instead of binding 4464.
    // Port 0 passes and lets the system choose.
    return port >= 0 && port <= 65535;
}

// Binds IPv4 on every interface only. A port out of range fails just like a port in use, so
// callers log it and emit listenFailed the same way.
bool listenAt(QTcpServer &listener, int port)
{
    return isTcpPort(port) && listener.listen(QHostAddress::AnyIPv4, quint16(port));
}

} // namespace

// Only the override is kept here. programDir is settled in init(), so programDirectory() returns
// an empty string until then.
MasterServer::MasterServer(const QString &programDir, QObject *parent)
    : QObject(parent), programDirOverride(programDir)
{
    registerCommandMetaType();
    registerJobMetaTypes();
}

// The failure watcher's lambda holds this, so it is cleared before the default connection closes.
// Ingestion stops before that, so documents already queued are stored first.
MasterServer::~MasterServer()
{
    // Exchanges first: none may hand a document over or be told of one after this.
    exchangePool.reset();
    stopWebSocketServer();
    stopIngestion();
    SqlText::setFailureWatcher(nullptr);
    dbConnection.closeAndRemove();
}

void MasterServer::setEchoToStandardOutput(bool echo)
{
    echoToStandardOutput = echo;
}

const ServerSettings &MasterServer::serverSettings() const
{
    return settings;
}

QString MasterServer::programDirectory() const
{
    return programDir;
}

void MasterServer::init()
{
    // Must be set before openLogFile() and readConfiguration(), which both build their paths from
    // it.
    programDir =
        programDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : programDirOverride;
    openLogFile();
    writeLog(tr("%1 Server initialization ....").arg(kProductName));

    // Resets to defaults so that values missing from Server.ini do not keep those of an earlier
    // init().
    settings = ServerSettings();
    readConfiguration();

    if (startServers()) {
        writeLog(tr("%1 Server initialization completed successfully").arg(kProductName));
        writeLog(tr("%1 Server is running .....").arg(kProductName));
    } else {
        writeLog(tr("%1 Server initialization not completed successfully").arg(kProductName));
    }

    // Runs even when startServers() failed. Its first observeMachines() queries the default
    // connection straight away.
    startObserver();
}

bool MasterServer::openLogFile()
{
    logFile.setFileName(programDir + QLatin1Char('/') + kLogFileName);
    // On failure the log still reaches the window and, in headless mode, standard output, because
    // writeLogFile() skips the file while it is not open.
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        writeLog(tr("[ERROR] Unable to open log file: ") + kLogFileName);
        return false;
    }
    return true;
}

void MasterServer::readConfiguration()
{
    writeLog(tr("Read parameters from configuration file: ") + kConfigFileName);
    QFile file(programDir + QLatin1Char('/') + kConfigFileName);
    // A missing or unreadable file leaves every setting at its default.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        writeLog(tr("[ERROR] Unable to open configuration file: ") + kConfigFileName);
        return;
    }
    settings.applyAll(file);
    file.close();
}

bool MasterServer::startServers()
{
    // Both are created before the database opens, but neither listens until it is open.
    managerServer = new ManagerServer(this, this);
    agentServer = new AgentServer(this, this);
    // Started before the database, so browsers can connect even when the database fails to open.
    startWebSocketServer();
    connect(this, &MasterServer::addPendingJobMachineId, agentServer,
            &AgentServer::addPendingJobMachineId);
    connect(this, &MasterServer::cleanPendingJobMachineId, agentServer,
            &AgentServer::cleanPendingJobMachineId);

    dbConnection.setBaseDir(programDir);
    dbConnection.setPort(settings.dbPort);
    // Installed before openDefault(), but checkDatabase() ignores failures until databaseOpened is
    // set, so statements that fail during start-up never start the retry timer.
    SqlText::setFailureWatcher(
        [this](const QSqlDatabase &db, const QSqlError &error) { statementFailed(db, error); });
    // On failure nothing binds a TCP port, and init() logs that initialization did not complete.
    if (!dbConnection.openDefault(settings.dbType, settings.dbServer, settings.dbUsername,
                                  settings.dbPassword, settings.dbName)) {
        writeLog(dbConnection.lastErrorText());
        writeLog(tr("Unable to connect to %1 Server @ %2")
                     .arg(databaseKind(settings.dbType), settings.dbServer));
        return false;
    }

    // From here on, a failing statement on the default connection can mark the database lost.
    databaseOpened = true;
    startIngestion();

    // Every connection costs a descriptor: the listeners start with as many as allowed.
    const long long openFiles = raiseOpenFileLimit();
    writeLog(tr("Open file limit: %1")
                 .arg(openFiles > 0    ? QString::number(openFiles)
                      : openFiles == 0 ? tr("unlimited")
                                       : tr("unknown")));
    const int exchangeThreads = settings.exchangeThreadCount();
    // With zero threads there is no pool: agentServer is given none, and exchangePool stays null.
    if (exchangeThreads > 0) {
        exchangePool = std::make_unique<ExchangePool>(settings, programDir, exchangeThreads, this);
        agentServer->setPool(exchangePool.get());
        writeLog(tr("Agent exchanges on %1 threads").arg(exchangeThreads));
    }
    // The TCP listeners start only with the database open: managers first, then agents.
    if (!listenAt(*managerServer, settings.ServerManagerPort)) {
        writeLog(tr("Another application is using the same port: ") +
                 QString::number(settings.ServerManagerPort));
        emit listenFailed(settings.ServerManagerPort);
        return false;
    }
    writeLog(tr("Start Manager Server on port: ") + QString::number(settings.ServerManagerPort));
    if (!listenAt(*agentServer, settings.ServerAgentPort)) {
        writeLog(tr("Another application is using the same port: ") +
                 QString::number(settings.ServerAgentPort));
        emit listenFailed(settings.ServerAgentPort);
        return false;
    }
    writeLog(tr("Start Agent Server on port: ") + QString::number(settings.ServerAgentPort));
    // The trusted listener is tried only in trusted mode, and only after both plain listeners are
    // bound.
    return !settings.trustedMode() || startTrustedAgentServer();
}

bool MasterServer::startTrustedAgentServer()
{
    // The credentials table needs a statement in the SQLite dialect on SQLite and in the
    // PostgreSQL dialect on every other driver.
    const QString create = dbConnection.database().driverName() == kSqliteDriver
                               ? CredentialsTable::kCreateSqlite
                               : CredentialsTable::kCreatePostgres;
    if (!SqlText(create).exec().isActive()) {
        writeLog(tr("[ERROR] Unable to create the table of machine credentials"));
        return false;
    }
    ServerCertificate certificate;
    bool created = false;
    QString error;
    // Loads the configured certificate or makes one. created tells the log which of the two
    // happened.
    if (!certificate.load(settings, programDir, &created, &error)) {
        writeLog(tr("[ERROR] No certificate for the trusted agent port: ") + error);
        return false;
    }
    writeLog((created ? tr("Created a self-signed certificate for the trusted agent port: %1, "
                           "SHA-256 fingerprint %2")
                      : tr("Certificate of the trusted agent port: %1, SHA-256 fingerprint %2"))
                 .arg(certificate.certificatePath,
                      ServerCertificate::fingerprint(certificate.certificate)));
    if (settings.EnrolmentSecret.isEmpty())
        writeLog(tr("No EnrolmentSecret in Server.ini: agents that are not enrolled cannot "
                    "enrol"));
    trustedAgentServer = new TrustedAgentListener(this, agentServer, certificate, this);
    // Given the same pool as the plain agent server, which is null when no exchange threads are
    // configured.
    trustedAgentServer->setPool(exchangePool.get());
    if (!listenAt(*trustedAgentServer, settings.TrustedAgentPort)) {
        writeLog(tr("Another application is using the same port: ") +
                 QString::number(settings.TrustedAgentPort));
        emit listenFailed(settings.TrustedAgentPort);
        return false;
    }
    writeLog(tr("Start Trusted Agent Server on port: ") +
             QString::number(settings.TrustedAgentPort));
    if (!settings.PlainAgents)
        writeLog(tr("Plain agents are refused on port %1").arg(settings.ServerAgentPort));
    return true;
}

// Browsers are told of changes here; without it the server still serves agents and managers.
void MasterServer::startWebSocketServer()
{
    // The thread is parented to this object, but the relay has none so that it can move to the
    // thread. The relay is deleted through deleteLater once the thread finishes.
    webThread = new QThread(this);
    webThread->setObjectName(QStringLiteral("web pages"));
    webRelay = new WebClientRelay;
    webRelay->moveToThread(webThread);
    connect(webThread, &QThread::finished, webRelay, &QObject::deleteLater);
    connect(this, &MasterServer::noticeForWebClients, webRelay, &WebClientRelay::send);
    connect(webRelay, &WebClientRelay::writeLog, this, &MasterServer::writeLog);
    // Kept here so webClientCount() can answer without crossing threads.
    connect(webRelay, &WebClientRelay::clientCountChanged, this,
            [this](int count) { webClients = count; });
    connect(webRelay, &WebClientRelay::refused, this, [this](QString peer, QString reason) {
        // Thinned out per address: each connection of one address comes from another port.
        const int portAt = peer.lastIndexOf(QLatin1Char(':'));
        QString address = portAt > 0 ? peer.left(portAt) : peer;
        address.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        logRefusal(address, QStringLiteral("WebSocket client %1 refused: %2").arg(peer, reason));
    });
    webThread->start();

    const int port = settings.WebSocketPort;
    quint16 served = 0;
    QString error;
    WebClientRelay *relay = webRelay;
    // listen() runs in the relay's thread. The blocking call returns only after it has run, which
    // keeps the references to served and error valid.
    QMetaObject::invokeMethod(
        webRelay, [relay, port, &served, &error] { served = relay->listen(port, &error); },
        Qt::BlockingQueuedConnection);
    // 0 means listening failed. Otherwise this is the bound port, which differs from the
    // configured one when that was 0.
    if (served != 0) {
        // Port 0 lets the system choose; the log names the port browsers must use.
        writeLog(tr("Server is listening port ") + QString::number(served));
        return;
    }
    writeLog(tr("Error: Can't launch websockect server"));
    writeLog(tr("Unable to listen on WebSocket port %1: %2").arg(port).arg(error));
    // The caller does not look at the outcome, so start-up continues without web notices unless
    // listenFailed ends the process.
    emit listenFailed(port);
}

void MasterServer::stopWebSocketServer()
{
    // A second call, or a call when the relay was never started, returns at once.
    if (!webThread)
        return;
    // quit() ends the relay's event loop, and wait() returns once the thread has finished. By then
    // the relay's deleteLater has been queued.
    webThread->quit();
    webThread->wait();
    webThread = nullptr;
    webRelay = nullptr;
}

void MasterServer::logRefusal(QString peer, QString line)
{
    // Figures vary between refusals of one kind; the kind is the line without them.
    static const QRegularExpression figures(QStringLiteral("[0-9]+"));
    // "stalled for 30 s" and "stalled for 45 s" from one peer share the kind "stalled for  s", so
    // they are thinned together.
    QString kind = line;
    kind.remove(figures);
    // The clock is static, so it is shared by every MasterServer in the process and starts at the
    // first refusal.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    int heldBack = 0;
    // The key joins peer and kind. heldBack counts the lines suppressed since the last one
    // written, and those are noted on the line that gets through.
    if (refusals.allow(peer + QLatin1Char('|') + kind, clock.elapsed(), &heldBack))
        writeLog(line + RateLimiter::heldBackText(heldBack));
}

void MasterServer::statementFailed(const QSqlDatabase &db, const QSqlError &error)
{
    // Other threads' connections (the ingestion threads') have their own watch.
    if (db.connectionName() != QLatin1String(QSqlDatabase::defaultConnection))
        return;
    checkDatabase(error.text());
}

void MasterServer::checkDatabase(QString error)
{
    // Ignores failures before the start-up open and while a loss is already being retried, so a
    // loss is logged once.
    if (!databaseOpened || databaseLost)
        return;
    // One statement's own fault leaves the connection working; a lost database does not.
    const QSqlDatabase db = dbConnection.database();
    QSqlQuery probe(db);
    // A working probe means that only the failed statement was at fault, and nothing changes.
    if (db.isOpen() && probe.exec(QStringLiteral("SELECT 1")))
        return;
    databaseLost = true;
    writeLog(tr("Database connection lost: %1").arg(error));
    // The timer is made on the first loss and reused for later ones. start() restarts it if it is
    // already running.
    if (!databaseRetryTimer) {
        databaseRetryTimer = new QTimer(this);
        connect(databaseRetryTimer, &QTimer::timeout, this, &MasterServer::reconnectDatabase);
    }
    databaseRetryTimer->start(kDatabaseRetryMs);
}

void MasterServer::startIngestion()
{
    // The count depends on the database type and may be 0, in which case ingest() stores documents
    // in this thread.
    const int workers = IngestionWorker::workerCount(settings.dbType);
    for (int i = 0; i < workers; ++i) {
        auto *thread = new QThread(this);
        thread->setObjectName(QStringLiteral("ingestion-%1").arg(i));
        // Created without a parent so it can move to its thread. It is deleted through deleteLater
        // when that thread finishes.
        auto *worker = new IngestionWorker(settings, programDir);
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        connect(worker, &IngestionWorker::stored, this, &MasterServer::documentStored);
        connect(worker, &IngestionWorker::writeLog, this, &MasterServer::writeLog);
        thread->start();
        ingestionThreads << thread;
        ingestionWorkers << worker;
    }
}

void MasterServer::stopIngestion()
{
    // Queued behind the documents already handed over, so those are stored before it ends.
    for (int i = 0; i < ingestionThreads.size(); ++i) {
        // ingestionThreads and ingestionWorkers are filled together, so index i pairs each worker
        // with its own thread.
        QThread *thread = ingestionThreads.at(i);
        QMetaObject::invokeMethod(
            ingestionWorkers.at(i), [thread] { thread->quit(); }, Qt::QueuedConnection);
    }
    // Waits for every thread, so the lists are cleared only once no worker can still emit stored.
    for (QThread *thread : qAsConst(ingestionThreads))
        thread->wait();
    ingestionThreads.clear();
    ingestionWorkers.clear();
}

void MasterServer::ingest(int kind, int machineId, const QByteArray &document,
                          AgentServerReceiver *requester)
{
    // Without workers the document is stored synchronously before the requester is told.
    if (ingestionWorkers.isEmpty()) {
        const auto log = [this](const QString &line) { writeLog(line); };
        // Any kind other than Inventory is stored as alarms.
        if (kind == IngestionWorker::Inventory)
            ParseInventoryXml::storeInventory(machineId, document, log);
        else
            ParseInventoryXml::storeAlarms(machineId, document, log);
        // AutoConnection calls the requester directly when it lives in this thread, and queues the
        // call when it lives on an exchange thread.
        QMetaObject::invokeMethod(
            requester, [requester] { requester->documentStored(); }, Qt::AutoConnection);
        return;
    }
    // Tickets start at 1 and only grow, so each ticket maps to one waiting requester.
    const quint64 ticket = ++lastTicket;
    awaitingIngestion.insert(ticket, requester);
    // One machine's documents always go to the same worker, so they are stored in order.
    IngestionWorker *worker =
        ingestionWorkers.at(int(uint(machineId) % uint(ingestionWorkers.size())));
    QMetaObject::invokeMethod(
        worker,
        [worker, ticket, kind, machineId, document] {
            worker->store(ticket, kind, machineId, document);
        },
        Qt::QueuedConnection);
}

void MasterServer::documentStored(quint64 ticket)
{
    // The requester waits suspended, so it is still there; it may live on an exchange thread.
    AgentServerReceiver *requester = awaitingIngestion.take(ticket);
    if (requester)
        QMetaObject::invokeMethod(
            requester, [requester] { requester->documentStored(); }, Qt::AutoConnection);
}

void MasterServer::informAdminsOf(Command notice)
{
    informAdmins(&notice);
}

void MasterServer::reconnectDatabase()
{
    // On failure the timer keeps running, so the next try comes kDatabaseRetryMs later.
    if (!dbConnection.openDefault(settings.dbType, settings.dbServer, settings.dbUsername,
                                  settings.dbPassword, settings.dbName))
        return;
    databaseLost = false;
    // Stopped only once the connection is open again.
    databaseRetryTimer->stop();
    writeLog(tr("Database connection restored"));
}

void MasterServer::writeLog(QString msg)
{
    writeLogFile(msg);
    emit writeUILog(msg);
}

void MasterServer::writeLogFile(const QString &msg)
{
    // Each entry is the local date and time, " - ", the message and a newline, written as UTF-8.
    const QByteArray entry =
        (QDateTime::currentDateTime().toString() + QLatin1String(" - ") + msg + QLatin1Char('\n'))
            .toUtf8();
    if (logFile.isOpen()) {
        logFile.write(entry);
        // Entries reach the file in order even if the process ends abruptly.
        logFile.flush();
    }
    if (echoToStandardOutput) {
        std::fwrite(entry.constData(), 1, size_t(entry.size()), stdout);
        std::fflush(stdout);
    }
}

void MasterServer::checkDB()
{
    // A separate connection under its own name, so the test leaves the default connection
    // untouched.
    DatabaseConnection probe;
    probe.setBaseDir(programDir);
    probe.setPort(settings.dbPort);
    // The current time in milliseconds serves as the connection name.
    const QString name = QString::number(QDateTime::currentMSecsSinceEpoch());
    if (probe.openNamed(settings.dbType, settings.dbServer, settings.dbUsername,
                        settings.dbPassword, settings.dbName, name))
        writeLog(tr("Connection to DB successful"));
    else
        writeLog(tr("Connection to DB failed"));
    // Removed whether or not the open succeeded.
    probe.closeAndRemove();
}
