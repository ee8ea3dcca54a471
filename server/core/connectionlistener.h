#pragma once

#include "peerconnectionlimit.h"

#include <QTcpServer>

class ExchangePool;
class MasterServer;

// After accepting failed (no descriptor left), accepting starts again this much later.
constexpr int kAcceptRetryMs = 1000;
class Receiver;
class QTcpSocket;

// A TCP listener whose every accepted connection gets its own handler, which lives until the
// connection ends. One peer address may hold only so many connections at once; the excess
// is closed at once and logged.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT
public:
    ConnectionListener(MasterServer *masterServer, QObject *parent = nullptr);

    MasterServer *master() const { return masterServer; }
    const PeerConnectionLimit &peerLimit() const { return peers; }
    // Connections are handled on the pool's threads; without one, on the listener's.
    void setPool(ExchangePool *pool) { exchangePool = pool; }
    // Makes the accepted connection's socket and handler on the calling thread; the handler
    // becomes a child of `home` when there is one.
    void adopt(qintptr socketDescriptor, const QString &peer, QObject *home);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    // The handler of one accepted connection; it takes the socket over.
    virtual Receiver *createHandler(QTcpSocket *socket) = 0;
    // The socket an accepted connection gets, and what starts on it once its handler is
    // listening (a TLS handshake, for one).
    virtual QTcpSocket *createSocket();
    virtual void startSession(QTcpSocket *socket, const QString &peer);

    MasterServer *masterServer;

private:
    // Told from whichever thread the connection is handled on.
    void refuse(const QString &peer, const QString &line);
    void release(const QString &peer);

    PeerConnectionLimit peers;
    ExchangePool *exchangePool = nullptr;
};
