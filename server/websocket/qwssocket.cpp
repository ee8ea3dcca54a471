#include "qwssocket.h"

#include "websocketlog.h"
#include "wsframe.h"

#include <QTimer>

namespace
{

QByteArray twoBytes(quint8 first, quint8 second)
{
    QByteArray bytes;
    bytes.append(char(first));
    bytes.append(char(second));
    return bytes;
}

// hixie-76 carries every message as 0x00, its bytes, 0xFF.
QByteArray hixieFrame(const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 2);
    frame.append(char(0x00));
    frame.append(payload);
    frame.append(char(0xFF));
    return frame;
}

} // namespace

QWsSocket::QWsSocket(QTcpSocket *socket, QObject *parent, quint8 protocolVersion,
                     const QByteArray &pendingBytes)
    : QAbstractSocket(QAbstractSocket::UnknownSocketType, parent), tcpSocket(socket),
      protocolVersion(protocolVersion), inputBuffer(pendingBytes)
{
    setPeerAddress(socket->peerAddress());
    setPeerPort(socket->peerPort());
    setPeerName(socket->peerName());
    setLocalAddress(socket->localAddress());
    setLocalPort(socket->localPort());
    setSocketState(socket->state());

    connect(socket, &QTcpSocket::readyRead, this, &QWsSocket::dataReceived);
    connect(socket, &QTcpSocket::disconnected, this, &QWsSocket::tcpSocketDisconnected);
    connect(socket, &QTcpSocket::aboutToClose, this, &QWsSocket::tcpSocketAboutToClose);
    connect(socket, &QTcpSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) { setSocketState(state); });

    // Frames sent right behind the handshake are read once the owner had a chance to connect.
    if (!inputBuffer.isEmpty() || socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &QWsSocket::dataReceived, Qt::QueuedConnection);
}

QWsSocket::~QWsSocket()
{
    // The base would otherwise try to abort a socket it never opened.
    setSocketState(QAbstractSocket::UnconnectedState);
    if (tcpSocket) {
        tcpSocket->disconnect(this);
        tcpSocket->deleteLater();
    }
}

qint64 QWsSocket::sendText(const QString &message, int frameLimit)
{
    const QByteArray utf8 = message.toUtf8();
    if (protocolVersion == 0)
        return writeFrames({hixieFrame(utf8)});
    return writeFrames(WsFrame::splitIntoFrames(utf8, false, frameLimit, false));
}

qint64 QWsSocket::sendBinary(const QByteArray &data, int frameLimit)
{
    if (protocolVersion == 0)
        return writeFrames({hixieFrame(data)});
    // A server never masks: clients must fail a connection that sends them masked frames.
    return writeFrames(WsFrame::splitIntoFrames(data, true, frameLimit, false));
}

void QWsSocket::close(QString reason)
{
    if (!tcpSocket || closing)
        return;
    closing = true;
    qCDebug(lcWebSocket) << "closing connection to" << peerText() << reason;
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        writeRaw(protocolVersion == 0 ? twoBytes(0xFF, 0x00) : twoBytes(0x88, 0x00));
    hangUp();
}

void QWsSocket::close()
{
    close(QString());
}

void QWsSocket::disconnectFromHost()
{
    close(QString());
}

void QWsSocket::ping()
{
    pingTimer.start();
    writeFrames({twoBytes(0x89, 0x00)});
}

void QWsSocket::dataReceived()
{
    if (!tcpSocket)
        return;
    inputBuffer += tcpSocket->readAll();
    if (closing) {
        inputBuffer.clear();
        return;
    }
    if (protocolVersion == 0)
        readHixieFrames();
    else
        readHybiFrames();
}

void QWsSocket::tcpSocketAboutToClose()
{
    emit aboutToClose();
}

void QWsSocket::tcpSocketDisconnected()
{
    setSocketState(QAbstractSocket::UnconnectedState);
    emit disconnected();
}

void QWsSocket::readHybiFrames()
{
    // A slot reached from a signal below may close this connection; stop reading then.
    QPointer<QWsSocket> self(this);
    while (self && !closing && !inputBuffer.isEmpty()) {
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(inputBuffer);
        if (p.status == WsParseStatus::Incomplete)
            return;
        if (p.status == WsParseStatus::Bad) {
            failConnection(p.closeCode, p.error);
            return;
        }
        inputBuffer.remove(0, p.consumed);
        handleEvent(messages.take(p.frame));
    }
}

void QWsSocket::handleEvent(const WsMessage::Event &event)
{
    using Kind = WsMessage::Event::Kind;
    if (event.dropped)
        qCWarning(lcWebSocket) << event.note << "from" << peerText()
                               << "- unfinished message dropped";
    else if (!event.note.isEmpty())
        qCDebug(lcWebSocket) << event.note << "from" << peerText();

    switch (event.kind) {
    case Kind::None:
        return;
    case Kind::Text:
        emit frameReceived(WsMessage::toText(event.payload));
        return;
    case Kind::Binary:
        emit frameReceived(event.payload);
        return;
    case Kind::Close: {
        // Answer with the peer's status code, as the closing handshake asks, then hang up.
        QByteArray reply =
            WsFrame::frameHeader(true, WsFrame::Opcode::Close, quint64(event.payload.size()));
        reply += event.payload;
        writeRaw(reply);
        closing = true;
        hangUp();
        return;
    }
    case Kind::Ping:
        writeFrames(
            {WsFrame::frameHeader(true, WsFrame::Opcode::Pong, quint64(event.payload.size())) +
             event.payload});
        return;
    case Kind::Pong:
        if (!pingTimer.isValid()) {
            qCDebug(lcWebSocket) << "unsolicited pong from" << peerText();
            return;
        }
        emit pong(quint64(pingTimer.elapsed()));
        return;
    case Kind::Fail:
        failConnection(event.closeCode, event.error);
        return;
    }
}

void QWsSocket::readHixieFrames()
{
    QPointer<QWsSocket> self(this);
    while (self && !closing && !inputBuffer.isEmpty()) {
        const WsFrame::HixieParse p = WsFrame::parseHixieFrame(inputBuffer);
        if (p.status == WsParseStatus::Incomplete)
            return;
        if (p.status == WsParseStatus::Bad) {
            failConnection(WsFrame::CloseCode::TooBig, p.error);
            return;
        }
        inputBuffer.remove(0, p.consumed);
        if (p.kind == WsFrame::HixieKind::Unknown)
            qCDebug(lcWebSocket) << "unknown hixie-76 frame type from" << peerText()
                                 << "- received bytes dropped";
        else if (p.kind == WsFrame::HixieKind::Text && !p.payload.isEmpty())
            emit frameReceived(WsMessage::toText(p.payload));
    }
}

void QWsSocket::failConnection(quint16 closeCode, const QString &why)
{
    if (!tcpSocket || closing)
        return;
    const QString reason =
        protocolVersion == 0 ? why : QStringLiteral("%1 (close code %2)").arg(why).arg(closeCode);
    qCWarning(lcWebSocket) << "dropping connection from" << peerText() << ":" << reason;
    closing = true;
    inputBuffer.clear();
    messages.reset();
    // hixie-76 has no status codes: its closing frame is all it can say.
    if (tcpSocket->state() == QAbstractSocket::ConnectedState)
        writeRaw(protocolVersion == 0 ? twoBytes(0xFF, 0x00) : WsFrame::closeFrame(closeCode));
    // Not closed at once: a send may fail this connection while its caller walks a list of
    // connections that our disconnected() would change under it.
    QMetaObject::invokeMethod(this, &QWsSocket::hangUp, Qt::QueuedConnection);
    emit refused(reason);
}

void QWsSocket::hangUp()
{
    if (!tcpSocket)
        return;
    tcpSocket->close();
    // A peer that reads nothing would keep a closing connection and its unsent bytes forever.
    if (tcpSocket && tcpSocket->state() != QAbstractSocket::UnconnectedState) {
        QPointer<QTcpSocket> socket = tcpSocket;
        QTimer::singleShot(closeTimeout, socket, [socket] {
            if (socket->state() != QAbstractSocket::UnconnectedState) {
                qCDebug(lcWebSocket) << "closing connection not drained in time; aborted";
                socket->abort();
            }
        });
    }
}

// Whole messages only: either every frame of a message is queued or none is.
bool QWsSocket::admit(qint64 bytes)
{
    if (!tcpSocket || closing)
        return false;
    const qint64 waiting = tcpSocket->bytesToWrite();
    // A message larger than the cap on its own still goes to a peer that has taken everything
    // so far, so that the largest message a page may send can be relayed.
    if (waiting == 0 || waiting + bytes <= maxUnsentBytes)
        return true;
    // 1008, not 1009: nothing the peer sent was too big; its not reading breaks our policy.
    failConnection(WsFrame::CloseCode::PolicyViolation,
                   QStringLiteral("peer not reading: %1 bytes unsent, %2 more refused")
                       .arg(waiting)
                       .arg(bytes));
    return false;
}

qint64 QWsSocket::writeFrames(const QList<QByteArray> &frames)
{
    qint64 total = 0;
    for (const QByteArray &frame : frames)
        total += frame.size();
    if (!admit(total))
        return -1;
    qint64 written = 0;
    for (const QByteArray &frame : frames)
        written += writeRaw(frame);
    return written;
}

qint64 QWsSocket::writeRaw(const QByteArray &bytes)
{
    if (!tcpSocket)
        return -1;
    return tcpSocket->write(bytes);
}

QString QWsSocket::peerText() const
{
    return wsPeerText(peerAddress(), peerPort());
}
