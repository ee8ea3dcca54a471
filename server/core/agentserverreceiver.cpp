#include "agentserverreceiver.h"

#include "agentserver.h"
#include "datetimetext.h"
#include "machinestable.h"
#include "masterserver.h"
#include "sqltext.h"

#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>

AgentServerReceiver::AgentServerReceiver(QTcpSocket *socket, MasterServer *masterServer,
                                         AgentServer *agentServer, bool trustedLink)
    : Receiver(socket), masterServer(masterServer), agentServer(agentServer),
      trustedLink(trustedLink)
{
    connect(this, &AgentServerReceiver::writeLog, masterServer, &MasterServer::writeLog);
    connect(this, &AgentServerReceiver::reportToManager, masterServer,
            &MasterServer::informAdminsOf);
    connect(this, &AgentServerReceiver::agentConnectedSignal, masterServer,
            &MasterServer::agentConnected);
    connect(this, &AgentServerReceiver::refreshMachinesOnWebManager, masterServer,
            &MasterServer::refreshAgentListOnManager);
    connect(this, &AgentServerReceiver::refusal, masterServer, &MasterServer::logRefusal);
}

void AgentServerReceiver::logRefusal(const QString &message)
{
    emit refusal(peerText(), message);
}

MessageReader::Payload AgentServerReceiver::payloadFor(const Command &header, QString *why)
{
    if (header.type == CommandType::Credential && header.payloadLength > kMaxCredentialLength) {
        *why = QStringLiteral("Refused %1-byte credential from agent %2")
                   .arg(header.payloadLength)
                   .arg(peerText());
        return MessageReader::Payload::Refused;
    }
    if (!isFileCarrying(header.type))
        return MessageReader::Payload::Text;
    *why = QStringLiteral("Refused file payload of type %1 from agent %2")
               .arg(header.type)
               .arg(peerText());
    return MessageReader::Payload::Refused;
}

int AgentServerReceiver::reportDeadlineMs() const
{
    return reportExpected ? kJobReportDeadlineMs : Receiver::reportDeadlineMs();
}

void AgentServerReceiver::fileUploadStatusSlot(int) {}

void AgentServerReceiver::logMessage(const QString &message)
{
    emit writeLog(message);
}

void AgentServerReceiver::processRequest(Command request)
{
    if (trustedLink && !credentialChecked) {
        if (checkCredential(request))
            expectAnotherRequest();
        else
            close();
        return;
    }
    if (!(trustedLink ? admitsOnTrustedLink(request) : admitsOnPlainPort(request))) {
        close();
        return;
    }
    registerMachine(request);
    if (request.type == CommandType::AlarmReport) {
        // Answered once the alarms are stored, off this thread.
        awaiting = Awaiting::Alarms;
        suspend();
        handToIngestion(IngestionWorker::Alarms);
        return;
    }
    answerRequest();
}

void AgentServerReceiver::handToIngestion(int kind)
{
    MasterServer *master = masterServer;
    const int machine = machineId;
    const QByteArray document = incomingBytes;
    // Suspended, this handler stays until documentStored(), whatever its connection does.
    QMetaObject::invokeMethod(
        master,
        [master, kind, machine, document, self = this] {
            master->ingest(kind, machine, document, self);
        },
        Qt::AutoConnection);
}

int AgentServerReceiver::takePendingJob()
{
    if (agentServer->thread() == QThread::currentThread())
        return agentServer->takePendingJob(machineId);
    if (!agentServer->mayHavePendingJob())
        return 0;
    // The pending list is the listener's; the answer comes back as a copy.
    int taken = 0;
    AgentServer *server = agentServer;
    const int machine = machineId;
    QMetaObject::invokeMethod(
        server, [server, machine, &taken] { taken = server->takePendingJob(machine); },
        Qt::BlockingQueuedConnection);
    return taken;
}

void AgentServerReceiver::documentStored()
{
    const Awaiting what = awaiting;
    awaiting = Awaiting::Nothing;
    if (what == Awaiting::Alarms && !isClosed())
        answerRequest();
    else if (what == Awaiting::Inventory)
        finishReport(pendingReport);
    resume();
}

void AgentServerReceiver::answerRequest()
{
    if (newMachine)
        assignNewMachineJobs();
    // A registration that failed has no machine to count as present.
    if (machineId > 0)
        emit agentConnectedSignal(peerText(), machineId);
    emit refreshMachinesOnWebManager();

    Command response;
    buildResponse(response);
    reportExpected = false;
    switch (response.type) {
    case CommandType::Deploy:
    case CommandType::DeployWithSwitches:
        reportExpected = true;
        sendResponseWithFile(response);
        break;
    case CommandType::InstallerMissing:
        // Recorded here as the agent's report would be; the agent hears nothing.
        response.type = CommandType::JobResult;
        processReport(response);
        break;
    case CommandType::NoJob:
        close();
        break;
    default:
        // An alarm rule is stored by the agent and answered with nothing.
        reportExpected =
            !(response.type >= CommandType::CpuRule && response.type <= CommandType::ChangesRule) &&
            response.type != CommandType::RemoveRule;
        sendResponse(response);
        break;
    }
}

int AgentServerReceiver::machinesWithUuid(int uuid, bool *ok)
{
    QSqlQuery query = SqlText(MachinesTable::kSelectByUuid).number(uuid).exec();
    *ok = query.isActive();
    int rows = 0;
    while (query.next()) {
        machineId = query.value(0).toInt();
        ++rows;
    }
    return rows;
}

void AgentServerReceiver::registerMachine(const Command &request)
{
    const QString now = DateTimeText::now();
    newMachine = false;

    if (request.type == CommandType::Hello) {
        const int uuid = request.agentId;
        // Nearly every hello comes from a known computer: one statement updates its row.
        if (uuid != 0) {
            const int updated = SqlText(MachinesTable::kUpdateOnHello)
                                    .text(request.payload)
                                    .text(peerText())
                                    .text(now)
                                    .number(request.value)
                                    .number(request.flag)
                                    .number(uuid)
                                    .execPrepared("kelvarix_hello");
            if (updated < 0)
                return;
            if (updated > 0) {
                machineId = uuid;
                return;
            }
        }
        bool ok = false;
        const int rows = machinesWithUuid(uuid, &ok);
        if (!ok)
            return;
        if (uuid == 0 || rows == 0) {
            newMachine = true;
            const QString name = request.payload.section(QLatin1Char(';'), 0, 0);
            // The id is the one of the row just inserted: reading it back by name would hand
            // two computers of the same name one identity.
            QSqlQuery insert = SqlText(MachinesTable::kInsert)
                                   .text(name)
                                   .text(peerText())
                                   .number(request.flag)
                                   .number(request.value)
                                   .text(now)
                                   .exec();
            machineId = insert.next() ? insert.value(0).toInt() : 0;
            if (machineId == 0)
                return;
            SqlText(MachinesTable::kSetUuid).number(machineId).number(machineId).exec();
        } else {
            // Claimed by a row of another id: the identity stands, there is no row to update.
            machineId = uuid;
        }
    } else if (request.type == CommandType::AlarmReport) {
        machineId = request.agentId;
    }
}

bool AgentServerReceiver::keepsPayloadBytes(quint8 type) const
{
    return type == CommandType::InventoryResult || type == CommandType::AlarmReport;
}

void AgentServerReceiver::processReport(Command report)
{
    // The identity's report still carries the agent's former id; nothing of it is stored.
    if (trustedLink && phase == Phase::Report && report.type != CommandType::Identity &&
        report.agentId != machineId) {
        refuse(QStringLiteral("Refused report from %1: it names machine %2 in the exchange of "
                              "machine %3")
                   .arg(peerText())
                   .arg(report.agentId)
                   .arg(machineId));
        close();
        return;
    }
    if (report.type == CommandType::InventoryResult) {
        // The assignment keeps the document's beginning as its report.
        const QByteArray beginning = incomingBytes.left(kReportDataLength);
        report.payload = QString::fromLatin1(beginning.constData(), beginning.size());
        // The result is recorded once the document is stored, off this thread, so that the
        // assignment never reads as done before its inventory is there.
        pendingReport = report;
        awaiting = Awaiting::Inventory;
        suspend();
        handToIngestion(IngestionWorker::Inventory);
        return;
    }
    finishReport(report);
}

void AgentServerReceiver::finishReport(Command report)
{
    if (report.type != CommandType::Identity)
        recordResult(report);
    report.payload.clear();
    emit reportToManager(report);
    close();
}
