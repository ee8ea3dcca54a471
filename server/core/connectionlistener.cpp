#include "connectionlistener.h"

#include "masterserver.h"
#include "receiver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <unistd.h>

ConnectionListener::ConnectionListener(MasterServer *masterServer, QObject *parent)
    : QTcpServer(parent), masterServer(masterServer),
      peers(masterServer->serverSettings().maxConnectionsPerAddress)
{
    // Out of descriptors, for one. The framework then stops accepting for good; the listener
    // tries again shortly, as connections end and free descriptors.
    connect(this, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        this->masterServer->logRefusal(
            QStringLiteral("listener"),
            QStringLiteral("Unable to accept a connection on port %1: %2")
                .arg(serverPort())
                .arg(errorString()));
        QTimer::singleShot(kAcceptRetryMs, this, [this] { resumeAccepting(); });
    });
}

QTcpSocket *ConnectionListener::createSocket()
{
    return new QTcpSocket;
}

void ConnectionListener::startSession(QTcpSocket *, const QString &) {}

void ConnectionListener::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = createSocket();
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        // The descriptor stays ours when the socket does not take it.
        masterServer->logRefusal(QStringLiteral("listener"),
                                 QStringLiteral("Unable to accept a connection on port %1: %2")
                                     .arg(serverPort())
                                     .arg(socket->errorString()));
        delete socket;
        ::close(int(socketDescriptor));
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
    startSession(socket, peer);
}
