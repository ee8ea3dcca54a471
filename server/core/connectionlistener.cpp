#include "connectionlistener.h"

#include "exchangepool.h"
#include "masterserver.h"
#include "receiver.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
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

namespace
{

// The peer of an accepted descriptor, as QAbstractSocket::peerAddress() would give it; empty
// when the connection is gone already.
QString peerAddress(qintptr socketDescriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return QString();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address)).toString();
}

} // namespace

void ConnectionListener::refuse(const QString &peer, const QString &line)
{
    QMetaObject::invokeMethod(
        masterServer, [master = masterServer, peer, line] { master->logRefusal(peer, line); },
        Qt::AutoConnection);
}

void ConnectionListener::release(const QString &peer)
{
    QMetaObject::invokeMethod(
        this, [this, peer] { peers.release(peer); }, Qt::AutoConnection);
}

void ConnectionListener::incomingConnection(qintptr socketDescriptor)
{
    const QString peer = peerAddress(socketDescriptor);
    if (peer.isEmpty()) {
        masterServer->logRefusal(QStringLiteral("listener"),
                                 QStringLiteral("Unable to accept a connection on port %1: %2")
                                     .arg(serverPort())
                                     .arg(QString::fromLocal8Bit(std::strerror(errno))));
        ::close(int(socketDescriptor));
        return;
    }
    if (!peers.admit(peer)) {
        masterServer->logRefusal(peer, QStringLiteral("Refused connection from %1 on port %2: "
                                                      "it already holds %3 connections")
                                           .arg(peer)
                                           .arg(serverPort())
                                           .arg(peers.maximum()));
        ::close(int(socketDescriptor));
        return;
    }
    if (exchangePool)
        exchangePool->take(this, socketDescriptor, peer);
    else
        adopt(socketDescriptor, peer, nullptr);
}

void ConnectionListener::adopt(qintptr socketDescriptor, const QString &peer, QObject *home)
{
    QTcpSocket *socket = createSocket();
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        // The descriptor stays ours when the socket does not take it.
        refuse(QStringLiteral("listener"),
               QStringLiteral("Unable to accept a connection on port %1: %2")
                   .arg(serverPort())
                   .arg(socket->errorString()));
        delete socket;
        ::close(int(socketDescriptor));
        release(peer);
        return;
    }
    // Not parented to the listener: the handler releases itself when its connection ends.
    Receiver *handler = createHandler(socket);
    if (home)
        handler->setParent(home);
    // Every handler ends through close(), which emits closed() once.
    connect(handler, &Receiver::closed, this, [this, peer] { peers.release(peer); });
    startSession(socket, peer);
}
