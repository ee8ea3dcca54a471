#pragma once

#include "command.h"
#include "databaseconnection.h"
#include "job.h"
#include "ratelimiter.h"
#include "serversettings.h"

#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

class AgentServer;
class TrustedAgentListener;
class ExchangePool;
class AgentServerReceiver;
class IngestionWorker;
class QThread;
class ManagerServer;
class QTimer;
class QSqlDatabase;
class QSqlError;
class QUdpSocket;
class WebClientRelay;

// The observer marks machines offline whose agents stayed silent for one period.
constexpr int kObserverPeriodMs = 60000;
// Pages hear "Machine" at most once per this interval, however many exchanges happen in it;
// one that came in the interval is sent at its end.
constexpr int kMachineNoticeIntervalMs = 250;
// A lost database is tried again this often until it is back.
constexpr int kDatabaseRetryMs = 5000;

// The server's central object. It lives in the server thread and owns everything the server
// does there: the log file, the configuration, the default database connection and (as they
// arrive) the listeners and the observer timer. The window only shows what it emits.
class MasterServer : public QObject
{
    Q_OBJECT
public:
    // programDir overrides the directory of Server.ini, Server.log and a relative embedded
    // database file; empty means the executable's directory.
    explicit MasterServer(const QString &programDir = QString(), QObject *parent = nullptr);
    ~MasterServer() override;

    // Headless mode: every log entry is also written to standard output.
    void setEchoToStandardOutput(bool echo);

    const ServerSettings &serverSettings() const;
    QString programDirectory() const;
    AgentServer *agentListener() const { return agentServer; }

    // Closes or advances one assignment and tells the managers that a job's state changed.
    void updateJobMachineState(int jobMachineId, int status, int active);
    static Command makeBlindPacket(int id);
    // Presence as the observer sees it, for the window and for tests.
    const QStringList &managers() const { return connectedManagers; }
    const QList<int> &onlineMachines() const { return onlineAgents; }
    int webClientCount() const { return webClients; }
    // Hands a document to an ingestion thread; the requester's documentStored() follows
    // in this thread once it is stored or refused.
    void ingest(int kind, int machineId, const QByteArray &document,
                AgentServerReceiver *requester);
    // Lets tests widen the interval of "Machine" notices; 0 restores the default.
    void setMachineNoticeInterval(int ms);

signals:
    void writeUILog(QString Msg);
    void writeConnectionsLog(QString msg, int componentType, bool clear = false);
    void addPendingJobMachineId(QList<Job> jobList);
    void cleanPendingJobMachineId();
    // A listener could not bind its port (already logged). A server without a window exits
    // on it, so that its service manager restarts it instead of leaving it half-deaf.
    void listenFailed(int port);
    // A text for every browser page, handed to the relay's thread.
    void noticeForWebClients(const QString &message);

public slots:
    void init();
    void writeLog(QString msg);
    void jobCheck(int uid);
    void jobCheck();
    void sendBPList(QList<Job> list);
    void informAdmins(TCommand *cmd);
    // The same for a notice that comes as a copy, from an exchange thread.
    void informAdminsOf(Command notice);
    // A statement failed on another thread's connection: whether the database went away is
    // told by the server's own, so that the log says it once.
    void checkDatabase(QString error);
    void checkDB();
    void discoveryCheck();
    void managerConnected(QString managerIp);
    void agentConnected(QString agentIP, int agentID);
    void refreshAgentListOnManager();
    // A refused or stalled peer: one line per peer and kind of refusal per interval, so that
    // a flood cannot fill the disk.
    void logRefusal(QString peer, QString line);

private slots:
    void observerTimeoutSlot();
    void reconnectDatabase();
    void documentStored(quint64 ticket);

private:
    bool openLogFile();
    void readConfiguration();
    bool startServers();
    bool startTrustedAgentServer();
    void startWebSocketServer();
    void stopWebSocketServer();
    void writeLogFile(const QString &msg);
    void startObserver();
    void observeMachines(bool firstRun);
    void refreshManagerList();
    void sendDatagram(const Command &command, const QString &address, int port);
    void sendToWebClients(const QString &message);
    void noticeMachinesToWebClients();
    void statementFailed(const QSqlDatabase &db, const QSqlError &error);
    void startIngestion();
    void stopIngestion();

    QString programDirOverride;
    QString programDir;
    QFile logFile;
    ServerSettings settings;
    DatabaseConnection dbConnection;
    ManagerServer *managerServer = nullptr;
    AgentServer *agentServer = nullptr;
    TrustedAgentListener *trustedAgentServer = nullptr;
    std::unique_ptr<ExchangePool> exchangePool;
    QStringList connectedManagers;
    QStringList unconfirmedManagers;
    QList<int> agentsSeenThisPeriod;
    QList<int> onlineAgents;
    QTimer *observerTimer = nullptr;
    QUdpSocket *udpSocket = nullptr;
    QThread *webThread = nullptr;
    WebClientRelay *webRelay = nullptr;
    int webClients = 0;
    bool echoToStandardOutput = false;
    RateLimiter refusals;
    QTimer *databaseRetryTimer = nullptr;
    QTimer *machineNoticeTimer = nullptr;
    int machineNoticeInterval = kMachineNoticeIntervalMs;
    bool machineNoticeDue = false;
    QVector<QThread *> ingestionThreads;
    QVector<IngestionWorker *> ingestionWorkers;
    quint64 lastTicket = 0;
    QHash<quint64, AgentServerReceiver *> awaitingIngestion;
    bool databaseOpened = false;
    bool databaseLost = false;
};
