#pragma once

#include "peerconnectionlimit.h"

#include <QTcpServer>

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
    PeerConnectionLimit peers;
};
