#pragma once

#include "connectionlistener.h"
#include "servercertificate.h"

class AgentServer;

// The trusted agent port: the agents' exchange inside TLS. Each connection starts with the
// server's handshake; a peer that speaks plain TCP there is refused and logged. Pending jobs
// stay with the plain listener, which both ports share.
class TrustedAgentListener : public ConnectionListener
{
    Q_OBJECT
public:
    TrustedAgentListener(MasterServer *masterServer, AgentServer *agentServer,
                         const ServerCertificate &certificate, QObject *parent = nullptr);

protected:
    QTcpSocket *createSocket() override;
    void startSession(QTcpSocket *socket, const QString &peer) override;
    Receiver *createHandler(QTcpSocket *socket) override;

private:
    AgentServer *agentServer;
    ServerCertificate certificate;
};
