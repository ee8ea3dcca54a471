#include "connectionlistener.h"

#include "masterserver.h"
#include "receiver.h"

#include <QHostAddress>
#include <QTcpSocket>

ConnectionListener::ConnectionListener(MasterServer *masterServer, QObject *parent)
    : QTcpServer(parent), masterServer(masterServer),
      peers(masterServer->serverSettings().maxConnectionsPerAddress)
{
}

void ConnectionListener::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        delete socket;
        return;
    }
    const QString peer = socket->peerAddress().toString();
    if (!peers.admit(peer)) {
        masterServer->logRefusal(peer, QStringLiteral("Refused connection from %1 on port %2: "
                                                      "it already holds %3 connections")
                                           .arg(peer)
                                           .arg(serverPort())
                                           .arg(peers.maximum()));
        socket->abort();
        delete socket;
        return;
    }
    // Not parented to the listener: the handler releases itself when its connection ends.
    Receiver *handler = createHandler(socket);
    // Every handler ends through close(), which emits closed() once.
    connect(handler, &Receiver::closed, this, [this, peer] { peers.release(peer); });
}
