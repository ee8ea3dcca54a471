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
    AgentServerReceiver(QTcpSocket *socket, MasterServer *masterServer, AgentServer *agentServer);

    // Text cut for job_machines.reportData.
    static constexpr int kReportDataLength = 1000;
    // The document handed to the ingestion worker is stored (or refused): the exchange goes
    // on where it waited.
    void documentStored();

    // How long the agent may run a job before its report begins: installations included.
    static constexpr int kJobReportDeadlineMs = 2 * 60 * 60 * 1000;

signals:
    void writeLog(QString Msg);
    void reportToManager(TCommand *command);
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
    void finishReport(Command report);
    void registerMachine(const Command &request);
    int machinesWithUuid(int uuid, bool *ok);
    void assignNewMachineJobs();
    void recordResult(const Command &report);
    void fillApplicationResponse(Command &response, int cmd);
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
};
