// Presence, the machine observer, blind packets and the notices to managers and browsers.
#include "agentserver.h"
#include "discoveriestable.h"
#include "machinestable.h"
#include "masterserver.h"
#include "presencedecision.h"
#include "sqltext.h"
#include "subnetaddresses.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUdpSocket>

const QString kMachineMessage = QStringLiteral("Machine");
const QString kJobStateMessage = QStringLiteral("JobStateChanged");
const QString kDiscoveryMessage = QStringLiteral("DiscoveryExecute");
const QString kBlindPacketPayload = QStringLiteral("BPacket");

// Connections-table component kinds.
constexpr int kManagerComponent = 0;
constexpr int kAgentComponent = 2;

// The period comes from KELVARIX_OBSERVER_PERIOD_MS when that is set to a positive integer.
// Otherwise kObserverPeriodMs is used.
void MasterServer::startObserver()
{
    observerTimer = new QTimer(this);
    connect(observerTimer, &QTimer::timeout, this, &MasterServer::observerTimeoutSlot);
    // Integration tests shorten the period to see offline marking within seconds.
    int period = kObserverPeriodMs;
    bool overridden = false;
    const int requested = qEnvironmentVariableIntValue("KELVARIX_OBSERVER_PERIOD_MS", &overridden);
    if (overridden && requested > 0) {
        period = requested;
        writeLog(
            QStringLiteral("Observer period: %1 ms (KELVARIX_OBSERVER_PERIOD_MS)").arg(period));
    }
    observerTimer->start(period);
    onlineAgents.clear();
    agentsSeenThisPeriod.clear();
    // The first pass runs at once, before the first tick, with firstRun set.
    observeMachines(true);
}

void MasterServer::observerTimeoutSlot()
{
    // Each tick clears the pending assignments and the manager list in the window, confirms
    // managers, marks machines and checks jobs. It then tells managers of the tick.
    emit cleanPendingJobMachineId();
    emit writeConnectionsLog(QString(), kManagerComponent, true);
    refreshManagerList();
    observeMachines(false);
    jobCheck(-1);
    Command tick;
    initCommand(tick, 0, CommandType::ObserverTick, 0);
    informAdmins(&tick);
}

void MasterServer::refreshManagerList()
{
    // A manager must report within one period to stay. If it reports in period 1 and is silent in
    // period 2, it is listed as unconfirmed at the first refresh and dropped at the second.
    for (const QString &address : qAsConst(unconfirmedManagers))
        connectedManagers.removeAll(address);
    for (const QString &address : qAsConst(connectedManagers))
        emit writeConnectionsLog(address, kManagerComponent, false);
    unconfirmedManagers = connectedManagers;
}

void MasterServer::managerConnected(QString managerIp)
{
    // Reporting confirms a manager for the current period. A new address is also added to the list
    // and the window.
    unconfirmedManagers.removeAll(managerIp);
    if (!connectedManagers.contains(managerIp)) {
        connectedManagers.append(managerIp);
        emit writeConnectionsLog(managerIp, kManagerComponent, false);
    }
}

void MasterServer::agentConnected(QString agentIP, int agentID)
{
    // Only the first report of an agent in a period counts. Later ones in that period return here.
    if (agentsSeenThisPeriod.contains(agentID))
        return;
    agentsSeenThisPeriod.append(agentID);
    // Managers and browsers are told only about agents that were not already online.
    if (!onlineAgents.contains(agentID)) {
        emit writeConnectionsLog(agentIP, kAgentComponent, false);
        Command notice;
        initCommand(notice, 0, CommandType::MachinesChanged, 0);
        informAdmins(&notice);
    }
    onlineAgents.append(agentID);
}

void MasterServer::observeMachines(bool firstRun)
{
    QSqlQuery query = SqlText(MachinesTable::kSelectAll).exec(dbConnection.database());
    QList<PresenceRow> machines;
    while (query.next()) {
        const QSqlRecord row = query.record();
        PresenceRow machine;
        machine.id = row.value(QStringLiteral("id")).toInt();
        machine.peerip = row.value(QStringLiteral("peerip")).toString();
        machine.port = row.value(QStringLiteral("port")).toInt();
        machine.agentType = row.value(QStringLiteral("agentType")).toInt();
        machines.append(machine);
    }
    // Based on every machine row, the agents online so far, the agents heard from this period and
    // whether this is the first run.
    const PresenceDecision decision =
        decidePresence(machines, onlineAgents, agentsSeenThisPeriod, firstRun);

    // Managers and browsers are told once per pass, however many machines went offline.
    if (!decision.markOffline.isEmpty()) {
        for (int id : decision.markOffline)
            SqlText(MachinesTable::kMarkOffline).number(id).exec(dbConnection.database());
        Command notice;
        initCommand(notice, 0, CommandType::MachinesChanged, 0);
        informAdmins(&notice);
    }
    for (const QString &address : decision.seenAddresses)
        emit writeConnectionsLog(address, kAgentComponent, false);

    onlineAgents = decision.online;
    agentsSeenThisPeriod.clear();
    // The agents to wake get a blind packet each.
    sendBPList(decision.wakeUps);
}

Command MasterServer::makeBlindPacket(int id)
{
    Command packet;
    initCommand(packet, 1, CommandType::BlindPacket, id);
    packet.payload = kBlindPacketPayload;
    packet.payloadLength = kBlindPacketPayload.size();
    return packet;
}

void MasterServer::sendDatagram(const Command &command, const QString &address, int port)
{
    // One socket of the server thread carries every datagram the server sends.
    if (!udpSocket)
        udpSocket = new QUdpSocket(this);
    const QHostAddress host(address);
    // Text that is not a literal IP address gives a null host, and the datagram is dropped without
    // a log entry.
    if (host.isNull())
        return;
    udpSocket->writeDatagram(encodeDatagram(command), host, quint16(port));
}

void MasterServer::sendBPList(QList<Job> list)
{
    // A job port of 0 means the configured agent port.
    for (const Job &job : qAsConst(list))
        sendDatagram(makeBlindPacket(job.jobMachineId), job.ip,
                     job.port == 0 ? settings.AgentPort : job.port);
}

void MasterServer::informAdmins(TCommand *cmd)
{
    // Each connected manager receives the datagram on the configured manager port.
    for (const QString &address : qAsConst(connectedManagers))
        sendDatagram(*cmd, address, settings.ManagerPort);
    // Machine changes reach browsers through the throttled "Machine" notice, and job or inventory
    // results as "JobStateChanged". Other types go only to managers.
    if (cmd->type == CommandType::MachinesChanged)
        noticeMachinesToWebClients();
    else if (cmd->type == CommandType::JobResult || cmd->type == CommandType::InventoryResult)
        sendToWebClients(kJobStateMessage);
}

void MasterServer::discoveryCheck()
{
    QSqlQuery query = SqlText(DiscoveriesTable::kSelectAll).exec(dbConnection.database());
    while (query.next()) {
        const QSqlRecord row = query.record();
        writeLog(tr("Get all Ip addresses from subnet"));
        const QString netIp = row.value(QStringLiteral("net_ip")).toString();
        const QString mask = row.value(QStringLiteral("mask")).toString();
        const QStringList addresses = subnetAddresses(netIp, mask);
        if (addresses.isEmpty())
            writeLog(
                QStringLiteral("No address to scan in discovery range %1/%2").arg(netIp, mask));
        QList<Job> list;
        // Each address gets a blind packet carrying the discovery's id and the discovery's port.
        // The machine id is 0.
        for (const QString &address : addresses)
            list.append(Job(address, row.value(QStringLiteral("port")).toInt(),
                            row.value(QStringLiteral("id")).toInt(), 0));
        sendBPList(list);
    }
    writeLog(tr("Send refresh message to web based managers"));
    // Sent once after all ranges, even when there are no discovery rows.
    sendToWebClients(kDiscoveryMessage);
}

void MasterServer::sendToWebClients(const QString &message)
{
    emit noticeForWebClients(message);
}

void MasterServer::refreshAgentListOnManager()
{
    noticeMachinesToWebClients();
}

void MasterServer::setMachineNoticeInterval(int ms)
{
    machineNoticeInterval = ms > 0 ? ms : kMachineNoticeIntervalMs;
}

void MasterServer::noticeMachinesToWebClients()
{
    // Every exchange asks for this notice; each page re-reads its machine list on it, so one
    // per interval says as much as hundreds, at a fraction of the writes.
    if (machineNoticeTimer && machineNoticeTimer->isActive()) {
        machineNoticeDue = true;
        return;
    }
    if (!machineNoticeTimer) {
        machineNoticeTimer = new QTimer(this);
        machineNoticeTimer->setSingleShot(true);
        connect(machineNoticeTimer, &QTimer::timeout, this, [this] {
            if (!machineNoticeDue)
                return;
            machineNoticeDue = false;
            sendToWebClients(kMachineMessage);
            machineNoticeTimer->start(machineNoticeInterval);
        });
    }
    sendToWebClients(kMachineMessage);
    machineNoticeTimer->start(machineNoticeInterval);
}
