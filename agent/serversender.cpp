/*
 * Carries one exchange with the server from construction to close. The constructor wires a hello
 * connection's signals to its Agent, prepares the credential on a trusted link, opens the socket
 * and arms a watchdog. The overridden Sender hooks supply the socket, the credential ahead of the
 * request, and the hello or alarm report. processResponse routes the reply: identities are stored
 * and acknowledged, alarm rules go to the Agent and wait for the server to close, and the rest go
 * to the JobRunner. Reports are written out before finishExchange closes the socket and cuts every
 * connection.
 */
#include "serversender.h"

#include "agent.h"
#include "agentlog.h"
#include "agentsettings.h"
#include "jobrunner.h"

#include <QHostInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

// Shared by every ServerSender in the process; setTimeouts changes them for every watchdog started
// afterwards.
static int responseIdleTimeout = kResponseIdleTimeoutMs;
static int serverCloseGrace = kServerCloseGraceMs;

ServerSender::ServerSender(quint32 uuid, const QString &serverAddress, int serverPort,
                           const QString &document, int agentPort, bool noPolling, Agent *agent,
                           QObject *parent)
    : Sender(serverAddress, serverPort, parent), uuid(uuid), agent(agent), agentPort(agentPort),
      noPolling(noPolling), document(document), link(AgentLink::current())
{
    // Set before startUp opens the connection, so the link's configured server name is in place
    // when the socket is made.
    tlsPeerName = link.serverName;
    registerCommandMetaType();
    startUp();
}

// For host "pc1": the default port gives "pc1", and port 4100 (when not the default) gives
// "pc1-4100".
QString ServerSender::helloPayload(const QString &hostName, int agentPort)
{
    if (agentPort == kDefaultAgentPort)
        return hostName;
    return hostName + QLatin1Char('-') + QString::number(agentPort);
}

void ServerSender::setTimeouts(int responseIdleMs, int serverCloseGraceMs)
{
    // Zero or negative falls back: setTimeouts(0, 500) keeps the 60000 ms idle limit and sets a
    // 500 ms grace.
    responseIdleTimeout = responseIdleMs > 0 ? responseIdleMs : kResponseIdleTimeoutMs;
    serverCloseGrace = serverCloseGraceMs > 0 ? serverCloseGraceMs : kServerCloseGraceMs;
}

void ServerSender::startUp()
{
    // Created before the early return below, so jobRunner is set even on an exchange that is
    // cancelled.
    jobRunner = new JobRunner(this);
    // An alarm connection has no ties to an Agent.
    if (document.isEmpty() && agent) {
        connect(this, &ServerSender::readKeyFile, agent, &Agent::readKeyFile);
        connect(this, &ServerSender::writeLog, agent, &Agent::writeLog);
        connect(this, &ServerSender::queryServerForPendingJobs, agent,
                &Agent::queryServerForPendingJobs);
        // The Agent can end this exchange at any time through discFromServer.
        connect(agent, &Agent::discFromServer, this, &Sender::close);
        connect(this, &ServerSender::alarmJob, agent, &Agent::alarmJobSlot);
    }
    if (link.trusted) {
        // A configuration problem or a failed credential message cancels the exchange before any
        // socket is opened; close is queued so it runs from the event loop once the constructor
        // has returned.
        QString why = link.configurationProblem();
        if (why.isEmpty())
            link.credentialMessage(uuid, document.isEmpty(), &credential, &why);
        if (!why.isEmpty()) {
            logMessage(why);
            QMetaObject::invokeMethod(this, &Sender::close, Qt::QueuedConnection);
            return;
        }
    }
    // socket exists only after openConnection, so the readyRead hook below must be connected after
    // it.
    openConnection();
    // A server that accepts and then stays silent must not keep this exchange alive.
    watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, &ServerSender::watchdogExpired);
    // Each arrival restarts the idle wait while the response is still awaited, so the limit
    // measures silence rather than total time; after processResponse, incoming bytes no longer
    // extend it.
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        if (awaitingResponse)
            watchdog->start(responseIdleTimeout);
    });
    watchdog->start(responseIdleTimeout);
}

QTcpSocket *ServerSender::createSocket()
{
    if (!link.trusted)
        return Sender::createSocket();
    return link.createSocket(this, [this](const QString &line) { logMessage(line); });
}

void ServerSender::beforeRequest()
{
    if (link.trusted)
        writeCommand(credential, socket);
}

Command ServerSender::buildRequest()
{
    Command request;
    // A non-empty document becomes an alarm report carrying it; otherwise a hello with the port in
    // value and flag 1 when the agent does not poll.
    if (!document.isEmpty()) {
        initCommand(request, qint32(uuid), CommandType::AlarmReport, 0);
        request.payload = document;
    } else {
        initCommand(request, qint32(uuid), CommandType::Hello, 0);
        request.payload = helloPayload(QHostInfo::localHostName(), agentPort);
        request.value = quint16(agentPort);
        request.flag = noPolling ? 1 : 0;
    }
    request.payloadLength = request.payload.size();
    return request;
}

void ServerSender::processResponse(Command response)
{
    currentType = response.type;
    // The watchdog stops before routing: the alarm-rule branch restarts it with the grace period,
    // and the other branches end or hand over the exchange.
    awaitingResponse = false;
    watchdog->stop();
    switch (response.type) {
    case CommandType::Identity:
    case CommandType::Discovery:
        assignIdentity(response);
        return;
    case CommandType::CpuRule:
    case CommandType::DiskRule:
    case CommandType::MemoryRule:
    case CommandType::ProcessRule:
    case CommandType::ChangesRule:
    case CommandType::RemoveRule:
        // The rule needs no report; the server ends the exchange.
        emit alarmJob(response);
        lingerForServerClose();
        return;
    default:
        break;
    }
    if (!jobRunner->run(response))
        rejectResponse();
}

void ServerSender::assignIdentity(const Command &response)
{
    logMessage(QStringLiteral("Discovery CMD"));
    if (link.trusted) {
        // The identity is kept only with its credential: one without the other would lock the
        // machine out until an administrator lets it enrol again.
        const QByteArray secret = response.payload.toLatin1().trimmed();
        QString error = QStringLiteral("the server sent no credential");
        if (secret.isEmpty() || !link.storeCredential(secret, &error)) {
            logMessage(QStringLiteral("[ERROR] Identity %1 not taken: %2")
                           .arg(response.agentId)
                           .arg(error));
            sendReport(makeCommand(response.type, ResultCode::Failed));
            finishExchange(false);
            return;
        }
        logMessage(
            QStringLiteral("Enrolled on the trusted link as machine %1").arg(response.agentId));
    }
    // On a link that is not trusted the identity is taken at once, with no credential.
    emit readKeyFile(true, quint32(response.agentId));
    sendReport(makeCommand(response.type, ResultCode::Succeeded));
    finishExchange(true);
}

void ServerSender::rejectResponse()
{
    sendReport(makeCommand(CommandType::JobResult, ResultCode::NotUnderstood));
    finishExchange(false);
}

void ServerSender::sendReport(Command report)
{
    logMessage(QStringLiteral("Send report to: %1").arg(host));
    writeReport(report);
}

void ServerSender::writeReport(const Command &report)
{
    // Once the exchange is closed, later reports are dropped.
    if (isClosed())
        return;
    writeCommand(report, socket);
    // close() follows at once; a large report must have left the process before that.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(kReportWriteTimeoutMs)) {
            qCWarning(lcAgent) << "report not written within" << kReportWriteTimeoutMs << "ms";
            break;
        }
    }
}

void ServerSender::finishExchange(bool success)
{
    // Emitted before disconnect() below, which would otherwise keep it from reaching the Agent.
    emit queryServerForPendingJobs(success);
    close();
    // Child processes still running lose their connections, so a late finish or error reaches no
    // handler of a closed exchange.
    const QList<QProcess *> processes = findChildren<QProcess *>();
    for (QProcess *process : processes)
        process->disconnect();
    disconnect();
}

void ServerSender::lingerForServerClose()
{
    // awaitingResponse is already false here, so expiry logs only a debug line before closing.
    watchdog->start(serverCloseGrace);
}

void ServerSender::watchdogExpired()
{
    if (isClosed())
        return;
    if (awaitingResponse)
        logMessage(QStringLiteral("No response from server within %1 ms; connection closed")
                       .arg(responseIdleTimeout));
    else
        qCDebug(lcAgent) << "server left the connection open; closing it";
    close();
}

Command ServerSender::makeCommand(quint8 type, quint16 value)
{
    Command command;
    initCommand(command, qint32(uuid), type, 0);
    command.value = value;
    return command;
}

void ServerSender::logMessage(const QString &message)
{
    // writeLog reaches the Agent only on a hello connection; an alarm connection logs to the debug
    // category alone.
    qCDebug(lcAgent) << message;
    emit writeLog(message);
}

void ServerSender::fileUploadStatusSlot(int) {}
