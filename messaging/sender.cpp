#include "sender.h"

#include "socketerrortext.h"

#include <QAtomicInt>
#include <QHostAddress>
#include <QSslSocket>

static QAtomicInt liveSenders;

Sender::Sender(const QString &host, int port, QObject *parent)
    : QObject(parent), port(port), host(host)
{
    liveSenders.ref();
}

Sender::~Sender()
{
    liveSenders.deref();
}

int Sender::liveCount()
{
    return liveSenders.loadAcquire();
}

bool Sender::isFileCarrying(quint8 type)
{
    return type == CommandType::Deploy || type == CommandType::FileUpload ||
           type == CommandType::FileTransfer || type == CommandType::DeployWithSwitches;
}

QTcpSocket *Sender::createSocket()
{
    return new QTcpSocket(this);
}

void Sender::beforeRequest() {}

void Sender::openConnection()
{
    socket = createSocket();
    auto *tls = qobject_cast<QSslSocket *>(socket);
    if (tls)
        connect(tls, &QSslSocket::encrypted, this, &Sender::sendRequest);
    else
        connect(socket, &QTcpSocket::connected, this, &Sender::sendRequest);
    connect(socket, &QTcpSocket::readyRead, this, &Sender::receiveResponse);
    connect(socket, &QTcpSocket::disconnected, this, &Sender::close);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Sender::displayError);
    connect(this, &Sender::writeFileChunkSignal, this, &Sender::writeFileChunkSlot,
            Qt::QueuedConnection);
    connect(this, &Sender::fileUploadStatusSignal, this, &Sender::fileUploadStatusSlot,
            Qt::QueuedConnection);
    state = State::AwaitingResponse;
    resetIncoming();
    if (tls)
        tls->connectToHostEncrypted(host, quint16(port), tlsPeerName.isEmpty() ? host : tlsPeerName,
                                    QIODevice::ReadWrite);
    else
        socket->connectToHost(QHostAddress(host), quint16(port), QIODevice::ReadWrite);
}

void Sender::sendRequest()
{
    // A handshake's own checks may have refused the server just before this.
    if (closing || socket->state() != QAbstractSocket::ConnectedState)
        return;
    logMessage(QStringLiteral("Send request to: %1").arg(host));
    beforeRequest();
    const Command request = buildRequest();
    if (request.type == CommandType::FileUpload) {
        writeHeader(request, socket);
        bytesSent = 0;
        uploading = true;
        emit writeFileChunkSignal();
    } else {
        writeCommand(request, socket);
    }
}

void Sender::receiveResponse()
{
    while (!closing) {
        QString failure;
        const ReadStatus status =
            readIncoming(socket, MessageReader::filesFor(&Sender::isFileCarrying), &failure);
        if (status == ReadStatus::Bad) {
            logMessage(failure);
            close();
        }
        if (status != ReadStatus::Complete)
            return;
        if (state == State::AwaitingResponse) {
            logMessage(QStringLiteral("Receive response from: %1").arg(host));
            processResponse(incoming);
            state = State::Done;
        } else {
            close();
        }
    }
}

void Sender::displayError(QAbstractSocket::SocketError socketError)
{
    logMessage(socketErrorText(socketError));
    socketErrorOccurred();
    // A connection that never came up emits no disconnected(); release it all the same.
    if (socket && socket->state() == QAbstractSocket::UnconnectedState)
        QMetaObject::invokeMethod(this, &Sender::close, Qt::QueuedConnection);
}

void Sender::socketErrorOccurred() {}

void Sender::close()
{
    if (closing)
        return;
    closing = true;
    shutDown(socket);
    emit closed();
    disconnect();
    deleteLater();
}

void Sender::writeFileChunkSlot()
{
    if (closing)
        return;
    int percent = 0;
    if (sendNextChunk(socket, &percent)) {
        emit writeFileChunkSignal();
        emit fileUploadStatusSignal(percent);
    } else {
        emit fileUploadStatusSignal(100);
    }
}

void Sender::fileUploadStatusSlot(int) {}
