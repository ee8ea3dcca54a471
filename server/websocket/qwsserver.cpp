/*
 * Accepts TCP connections and turns them into WebSocket connections. Each accepted socket collects
 * its bytes in handshakeBuffers until WsHandshake parses a complete request; the server then
 * answers it, wraps the socket in a QWsSocket, queues it and emits newConnection() for the owner
 * to take with nextPendingConnection(). A socket that disconnects, times out or sends an oversized
 * bad request is dropped from the hash and deleted. The queue is bounded by tcpServer's
 * maxPendingConnections. Adopted descriptors skip the handshake, and refused() from every wrapped
 * socket is passed on with its peer text.
 */
#include "qwsserver.h"

#include "qwssocket.h"
#include "websocketlog.h"
#include "wshandshake.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace
{

QString peerText(const QTcpSocket *socket)
{
    return wsPeerText(socket->peerAddress(), socket->peerPort());
}

} // namespace

// tcpServer is a child of this server, and each accepted TCP socket stays a child of tcpServer
// until it is wrapped.
QWsServer::QWsServer(QObject *parent) : QObject(parent), tcpServer(new QTcpServer(this))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &QWsServer::newTcpConnection);
}

QWsServer::~QWsServer()
{
    // Queued connections are children of this object and are deleted by the next step, so the
    // queue must not keep their pointers.
    pendingConnections.clear();
    // Sockets go first so that nothing they emit while closing reaches a half-destroyed owner.
    qDeleteAll(findChildren<QWsSocket *>(QString(), Qt::FindDirectChildrenOnly));
    // Sockets still in handshake die with tcpServer; cutting their links first keeps their
    // disconnected() from calling forgetSocket() on this object.
    for (QTcpSocket *socket : tcpServer->findChildren<QTcpSocket *>())
        socket->disconnect(this);
    delete tcpServer;
}

bool QWsServer::listen(const QHostAddress &address, quint16 port)
{
    return tcpServer->listen(address, port);
}

void QWsServer::close()
{
    tcpServer->close();
}

bool QWsServer::isListening() const
{
    return tcpServer->isListening();
}

quint16 QWsServer::serverPort() const
{
    return tcpServer->serverPort();
}

QString QWsServer::errorString() const
{
    return tcpServer->errorString();
}

int QWsServer::maxPendingConnections() const
{
    return tcpServer->maxPendingConnections();
}

void QWsServer::setMaxPendingConnections(int count)
{
    tcpServer->setMaxPendingConnections(count);
}

bool QWsServer::hasPendingConnections() const
{
    return !pendingConnections.isEmpty();
}

QWsSocket *QWsServer::nextPendingConnection()
{
    if (pendingConnections.isEmpty())
        return nullptr;
    return pendingConnections.dequeue();
}

void QWsServer::adoptDescriptor(int socketDescriptor)
{
    auto *socket = new QTcpSocket(tcpServer);
    // A descriptor that cannot be adopted is dropped without a refused() signal.
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        qCWarning(lcWebSocket) << "cannot adopt socket descriptor" << socketDescriptor << ":"
                               << socket->errorString();
        socket->deleteLater();
        return;
    }
    if (queueFull()) {
        // refuse() runs before abort() so that the peer address is still known for the message.
        refuse(socket, QStringLiteral("adopted connection refused: pending queue full"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Version 13 selects RFC 6455 framing, and no leftover bytes are passed because no handshake
    // was read.
    pendingConnections.enqueue(upgrade(socket, 13, QByteArray()));
    emit newConnection();
}

void QWsServer::newTcpConnection()
{
    // The loop drains every connection QTcpServer has accepted since the last signal.
    while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
        qCDebug(lcWebSocket) << "connection from" << peerText(socket);
        // The hash entry marks the socket as still in handshake, which handshakeExpired() checks.
        // The timer takes the socket as its context, so it is dropped if the socket goes first,
        // and it uses the handshakeTimeout in force now.
        handshakeBuffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, &QWsServer::dataReceived);
        // A client that leaves before upgrading takes nothing with it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forgetSocket(socket); });
        // Nor does one that stays without finishing (or keeps sending refused requests).
        QTimer::singleShot(handshakeTimeout, socket, [this, socket] { handshakeExpired(socket); });
    }
}

void QWsServer::dataReceived()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    QByteArray &buffer = handshakeBuffers[socket];
    buffer += socket->readAll();

    for (;;) {
        // Each pass parses from the start of the buffer; on Incomplete the bytes are kept until
        // the next readyRead.
        const WsHandshake::Parse parse = WsHandshake::parseRequest(buffer);
        if (parse.status == WsParseStatus::Incomplete)
            return;
        if (parse.status == WsParseStatus::Bad) {
            refuse(socket, QStringLiteral("handshake refused: ") + parse.error);
            // A refused request that has grown beyond the largest allowed size is not retried, and
            // the connection is aborted.
            if (buffer.size() > WsHandshake::maxRequestSize) {
                socket->abort();
                forgetSocket(socket);
                return;
            }
            // Unanswered, the client may try again on the same connection.
            buffer.remove(0, parse.consumed);
            if (buffer.isEmpty())
                return;
            continue;
        }

        // rest keeps any frames the client sent right behind its request, and QWsSocket reads them
        // first.
        const QByteArray rest = buffer.mid(parse.consumed);
        // Leaving the hash makes the pending timer's handshakeExpired() return at once, and
        // cutting the links hands readyRead and disconnected over to QWsSocket.
        handshakeBuffers.remove(socket);
        socket->disconnect(this);
        // A full queue refuses the connection before any response is written, so the client never
        // sees an upgrade.
        if (queueFull()) {
            refuse(socket, QStringLiteral("connection refused: pending queue full"));
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->write(WsHandshake::response(parse.request));
        socket->flush();
        // Versions beyond 8 bits must still select RFC 6455 framing.
        const int version = parse.request.handshakeVersion;
        // Clamping keeps large versions from wrapping: quint8(256) would be 0, which QWsSocket
        // takes as hixie-76, while qBound gives 255.
        const quint8 protocolVersion = quint8(qBound(0, version, 255));
        pendingConnections.enqueue(upgrade(socket, protocolVersion, rest));
        qCDebug(lcWebSocket) << "upgraded" << peerText(socket) << "version" << version;
        emit newConnection();
        return;
    }
}

void QWsServer::forgetSocket(QTcpSocket *socket)
{
    handshakeBuffers.remove(socket);
    socket->disconnect(this);
    // deleteLater() is used because this may run inside one of the socket's own signals.
    socket->deleteLater();
}

void QWsServer::refuse(QTcpSocket *socket, const QString &reason)
{
    const QString peer = peerText(socket);
    // refuse() only reports; each caller decides whether to close the socket.
    qCWarning(lcWebSocket) << "refused" << peer << ":" << reason;
    emit refused(peer, reason);
}

void QWsServer::handshakeExpired(QTcpSocket *socket)
{
    if (!handshakeBuffers.contains(socket))
        return; // upgraded meanwhile
    refuse(socket, QStringLiteral("handshake not finished within %1 ms").arg(handshakeTimeout));
    socket->abort();
    forgetSocket(socket);
}

QWsSocket *QWsServer::upgrade(QTcpSocket *socket, quint8 protocolVersion, const QByteArray &rest)
{
    // The QWsSocket is a child of this server and takes over the TCP socket's signals.
    auto *ws = new QWsSocket(socket, this, protocolVersion, rest);
    // The peer is taken now: once the connection is gone the socket no longer knows it.
    const QString peer = peerText(socket);
    connect(ws, &QWsSocket::refused, this,
            [this, peer](const QString &reason) { emit refused(peer, reason); });
    return ws;
}

bool QWsServer::queueFull() const
{
    // Only upgraded connections not yet taken count, not sockets still in handshake. Example: with
    // a limit of 2 and two waiting, a third is refused.
    return pendingConnections.size() >= tcpServer->maxPendingConnections();
}
