#pragma once

#include "connectionlistener.h"

// Listener for the web manager. Each connection's handler takes one request.
class ManagerServer : public ConnectionListener
{
    Q_OBJECT
public:
    explicit ManagerServer(MasterServer *masterServer, QObject *parent = nullptr);

protected:
    Receiver *createHandler(QTcpSocket *socket) override;
};
