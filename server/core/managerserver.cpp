/*
 * A listener whose connections each get a ManagerServerReceiver tied to the master server.
 */
#include "managerserver.h"

#include "managerserverreceiver.h"

ManagerServer::ManagerServer(MasterServer *masterServer, QObject *parent)
    : ConnectionListener(masterServer, parent)
{
}

Receiver *ManagerServer::createHandler(QTcpSocket *socket)
{
    return new ManagerServerReceiver(socket, masterServer);
}
