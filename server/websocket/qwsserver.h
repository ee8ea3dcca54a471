#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QQueue>

class QTcpServer;
class QTcpSocket;
class QWsSocket;

// WebSocket listener: answers hixie-76 and RFC 6455 opening handshakes and queues the
// upgraded connections for its owner.
class QWsServer : public QObject
{
    Q_OBJECT
public:
    // A connection that has not completed its opening handshake by then is closed.
    static constexpr int defaultHandshakeTimeout = 10000;

    explicit QWsServer(QObject *parent = nullptr);
    ~QWsServer() override;

    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);
    void close();
    bool isListening() const;
    quint16 serverPort() const;
    QString errorString() const;
    // Upgraded connections beyond this many untaken ones are refused.
    int maxPendingConnections() const;
    void setMaxPendingConnections(int count);
    bool hasPendingConnections() const;
    // Applies to connections accepted from now on.
    void setHandshakeTimeout(int ms) { handshakeTimeout = ms; }

    // The oldest upgraded connection not yet taken, or nullptr when there is none.
    virtual QWsSocket *nextPendingConnection();
    // Wraps a descriptor that already carries RFC 6455 framing; no handshake is read.
    virtual void adoptDescriptor(int socketDescriptor);

signals:
    void newConnection();
    // A client was refused or dropped by this side: a bad or unfinished handshake, a protocol
    // error or bad data on an upgraded connection, a page that stops reading. peer is
    // "address:port"; emitted beside the developer diagnostic so the owner can log it.
    void refused(QString peer, QString reason);

public slots:
    void newTcpConnection();
    void dataReceived();

private:
    void forgetSocket(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QString &reason);
    void handshakeExpired(QTcpSocket *socket);
    QWsSocket *upgrade(QTcpSocket *socket, quint8 protocolVersion, const QByteArray &rest);
    bool queueFull() const;

    QTcpServer *tcpServer;
    QQueue<QWsSocket *> pendingConnections;
    QHash<QTcpSocket *, QByteArray> handshakeBuffers; // connections not yet upgraded, with
                                                      // what they sent so far
    int handshakeTimeout = defaultHandshakeTimeout;
};
