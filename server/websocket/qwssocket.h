#pragma once

#include "wsmessage.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

// One upgraded WebSocket connection: hixie-76 framing for version 0, RFC 6455 framing otherwise.
class QWsSocket : public QAbstractSocket
{
    Q_OBJECT
public:
    // Largest payload of one outgoing frame when the caller gives no limit.
    static constexpr int defaultFrameLimit = 1400;
    // Bytes sent but not yet taken by a peer beyond which it is dropped: a page that stops
    // reading must not make the server hold every later message for it.
    static constexpr qint64 maxUnsentBytes = 4 * 1024 * 1024;
    // How long a closing connection may take to hand its last bytes to the peer.
    static constexpr int defaultCloseTimeout = 5000;

    // pendingBytes: what the client sent right behind its handshake; read as frames.
    QWsSocket(QTcpSocket *socket, QObject *parent, quint8 protocolVersion,
              const QByteArray &pendingBytes = QByteArray());
    ~QWsSocket() override;

    qint64 sendText(const QString &message, int frameLimit = 0);
    qint64 sendBinary(const QByteArray &data, int frameLimit = 0);
    quint8 version() const { return protocolVersion; }
    // The base would report a disconnection without closing anything; this closes for real.
    void disconnectFromHost() override;
    void setCloseTimeout(int ms) { closeTimeout = ms; }

signals:
    void frameReceived(QString frame);
    void frameReceived(QByteArray frame);
    void pong(quint64 elapsedTime);
    // This side failed the connection (protocol error, bad data, a peer not reading); the
    // close frame is on its way and the connection is being closed.
    void refused(QString reason);

public slots:
    virtual void close(QString reason);
    void close() override;
    void ping();
    void dataReceived();
    void tcpSocketAboutToClose();
    void tcpSocketDisconnected();

private:
    void readHybiFrames();
    void readHixieFrames();
    void handleEvent(const WsMessage::Event &event);
    void failConnection(quint16 closeCode, const QString &why);
    void hangUp();
    bool admit(qint64 bytes);
    qint64 writeFrames(const QList<QByteArray> &frames);
    qint64 writeRaw(const QByteArray &bytes);
    QString peerText() const;

    // Not owned (it stays a child of the listener's TCP server), but released with this object.
    QPointer<QTcpSocket> tcpSocket;
    WsMessage::Assembler messages; // payload of the message being received
    QElapsedTimer pingTimer;
    quint8 protocolVersion;
    QByteArray inputBuffer; // bytes of a frame that has not fully arrived
    bool closing = false;
    int closeTimeout = defaultCloseTimeout;
};
