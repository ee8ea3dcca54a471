#pragma once

#include "command.h"
#include "ingestionworker.h"
#include "receiver.h"

#include <QString>

class AgentServer;
class MasterServer;
class QTcpSocket;

// Handles one agent connection: registers the machine, answers with its next job (or an
// identity, or nothing), records the report, then closes. Released when the connection ends.
class AgentServerReceiver : public Receiver
{
    Q_OBJECT
public:
    // On the trusted port (`trustedLink`) the exchange begins with the agent's credential, and
    // every message after it must speak for the machine the credential proved.
    AgentServerReceiver(QTcpSocket *socket, MasterServer *masterServer, AgentServer *agentServer,
                        bool trustedLink = false);

    // Text cut for job_machines.reportData.
    static constexpr int kReportDataLength = 1000;
    // The document handed to the ingestion worker is stored (or refused): the exchange goes
    // on where it waited.
    void documentStored();

    // How long the agent may run a job before its report begins: installations included.
    static constexpr int kJobReportDeadlineMs = 2 * 60 * 60 * 1000;
    // A credential or enrolment secret is short; anything longer is refused at its header.
    static constexpr int kMaxCredentialLength = 1024;

signals:
    void writeLog(QString Msg);
    void reportToManager(Command command);
    void agentConnectedSignal(QString agentIP, int agentID);
    void refreshMachinesOnWebManager();
    void refusal(QString peer, QString line);

private slots:
    // Agents never upload on this connection, so progress means nothing here.
    void fileUploadStatusSlot(int progressPercentage) override;

protected:
    void processRequest(Command request) override;
    void buildResponse(Command &response) override;
    void processReport(Command report) override;
    // Inventory and alarm documents go to the XML reader as the bytes that came.
    bool keepsPayloadBytes(quint8 type) const override;
    void logMessage(const QString &message) override;
    void logRefusal(const QString &message) override;
    // Agents never send files, so a file payload is refused before any of it is read.
    MessageReader::Payload payloadFor(const Command &header, QString *why) override;
    int reportDeadlineMs() const override;

private:
    enum class Awaiting { Nothing, Alarms, Inventory };

    void answerRequest();
    // The server's own parts, reached from whichever thread this exchange runs on.
    void handToIngestion(int kind);
    int takePendingJob();
    void finishReport(Command report);
    void registerMachine(const Command &request);
    int machinesWithUuid(int uuid, bool *ok);
    void assignNewMachineJobs();
    void recordResult(const Command &report);
    void fillApplicationResponse(Command &response, int cmd);
    // The trusted link and, in a mixed fleet, the plain port's guard of enrolled machines.
    // Each refusal is logged with the peer; the caller then closes the connection.
    bool checkCredential(const Command &message);
    bool admitsOnTrustedLink(const Command &request);
    bool admitsOnPlainPort(const Command &request);
    bool isEnrolled(int machine, bool *known);
    bool refuse(const QString &line);
    // A new credential for the machine, stored as its hash and sent with its identity.
    void attachCredential(Command &response);
    bool locateInstaller(const QString &name, const QString &fileName);

    MasterServer *masterServer;
    AgentServer *agentServer;
    int machineId = 0;
    int jobMachineId = 0;
    int scheduleType = 0;
    bool newMachine = false;
    // The response sent asks for a report (a job or an identity; alarm rules ask for none).
    bool reportExpected = false;
    Awaiting awaiting = Awaiting::Nothing;
    Command pendingReport;
    QString installerPath;

    const bool trustedLink;
    bool credentialChecked = false;
    // What the credential proved: enrolment (the shared secret), or one machine.
    bool enrolling = false;
    int credentialMachine = 0;
    // This exchange ends with a new credential: an enrolment's identity.
    bool issueCredential = false;
};
