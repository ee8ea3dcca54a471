#include "receiver.h"

#include "socketerrortext.h"

#include <QAtomicInt>
#include <QHostAddress>
#include <limits>

static QAtomicInt liveReceivers;
static QAtomicInteger<qint64> budgetUsed;
static int headerDeadline = kHeaderDeadlineMs;
static int messageDeadlineBase = kMessageDeadlineBaseMs;

Receiver::Receiver(QAbstractSocket *socket, QObject *parent) : QObject(parent), socket(socket)
{
    liveReceivers.ref();
    // Kept: a closed socket no longer knows its peer, and lines about it come after.
    peer = socket->peerAddress().toString();
    socket->setParent(this);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Receiver::displayError);
    connect(socket, &QAbstractSocket::readyRead, this, &Receiver::receiveRequest);
    // Nothing else follows a closed connection, so its handler is released with it.
    connect(socket, &QAbstractSocket::disconnected, this, &Receiver::close, Qt::QueuedConnection);
    connect(this, &Receiver::writeFileChunkSignal, this, &Receiver::writeFileChunkSlot,
            Qt::QueuedConnection);
    connect(this, &Receiver::fileUploadStatusSignal, this, &Receiver::fileUploadStatusSlot,
            Qt::QueuedConnection);
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, &Receiver::deadlinePassed);
    armDeadline(headerDeadline, QStringLiteral("no complete header"));
}

Receiver::~Receiver()
{
    releaseBudget();
    liveReceivers.deref();
}

void Receiver::setDeadlines(int headerMs, int messageBaseMs)
{
    headerDeadline = headerMs > 0 ? headerMs : kHeaderDeadlineMs;
    messageDeadlineBase = messageBaseMs > 0 ? messageBaseMs : kMessageDeadlineBaseMs;
}

qint64 Receiver::budgetInUse()
{
    return budgetUsed.loadAcquire();
}

void Receiver::armDeadline(int ms, const QString &what)
{
    awaited = what;
    deadline.start(ms);
}

void Receiver::deadlinePassed()
{
    if (closing)
        return;
    logRefusal(QStringLiteral("Connection from %1 closed: %2 within %3 ms")
                   .arg(peerText(), awaited)
                   .arg(deadline.interval()));
    close();
}

void Receiver::logRefusal(const QString &message)
{
    logMessage(message);
}

MessageReader::Payload Receiver::payloadFor(const Command &header, QString *)
{
    return isFileCarrying(header.type) ? MessageReader::Payload::File
                                       : MessageReader::Payload::Text;
}

int Receiver::reportDeadlineMs() const
{
    return headerDeadline;
}

MessageReader::Payload Receiver::decidePayload(const Command &header, QString *why)
{
    const MessageReader::Payload where = payloadFor(header, why);
    if (where != MessageReader::Payload::Text || header.payloadLength <= kBudgetFreePayload ||
        header.payloadLength > kMaxTextPayload)
        return where;
    const qint64 wanted = header.payloadLength;
    const qint64 total = budgetUsed.fetchAndAddOrdered(wanted) + wanted;
    if (total > kTextPayloadBudget) {
        budgetUsed.fetchAndAddOrdered(-wanted);
        *why = QStringLiteral("Refused %1-byte payload of type %2 from %3: the %4-byte budget "
                              "for payloads in memory is in use")
                   .arg(wanted)
                   .arg(header.type)
                   .arg(peerText())
                   .arg(kTextPayloadBudget);
        return MessageReader::Payload::Refused;
    }
    budgetHeld += wanted;
    return where;
}

void Receiver::releaseBudget()
{
    if (budgetHeld > 0)
        budgetUsed.fetchAndAddOrdered(-budgetHeld);
    budgetHeld = 0;
}

int Receiver::liveCount()
{
    return liveReceivers.loadAcquire();
}

bool Receiver::isFileCarrying(quint8 type)
{
    return type == CommandType::FileUpload || type == CommandType::FileTransfer;
}

QString Receiver::peerText() const
{
    return peer;
}

void Receiver::sendResponse(const Command &command)
{
    logMessage(QStringLiteral("Send response to: %1").arg(peerText()));
    writeCommand(command, socket);
}

void Receiver::sendResponseWithFile(const Command &command)
{
    logMessage(QStringLiteral("Send response to: %1").arg(peerText()));
    writeHeader(command, socket);
    bytesSent = 0;
    uploading = true;
    emit writeFileChunkSignal();
}

void Receiver::receiveRequest()
{
    // A peer may send its next message without waiting for our answer: every complete
    // message in what arrived is handled, in order.
    const MessageReader::PayloadRule rule = [this](const Command &header, QString *why) {
        return decidePayload(header, why);
    };
    while (!closing && !suspended) {
        QString failure;
        bool headerRead = false;
        const ReadStatus status = readIncoming(socket, rule, &failure, &headerRead);
        if (status == ReadStatus::Bad) {
            logRefusal(failure);
            close();
        }
        if (headerRead && status == ReadStatus::Incomplete) {
            const qint64 declared = reader.command().payloadLength;
            armDeadline(
                int(qMin<qint64>(messageDeadlineBase + declared * 1000 / kSlowestBytesPerSecond,
                                 std::numeric_limits<int>::max())),
                QStringLiteral("no complete message of %1 bytes").arg(declared));
        }
        if (status != ReadStatus::Complete)
            return;
        if (phase == Phase::Request) {
            logMessage(QStringLiteral("Receive request from: %1").arg(peerText()));
            processRequest(incoming);
            incoming.payload.clear();
            incomingBytes.clear();
            if (anotherRequest) {
                anotherRequest = false;
                if (!closing)
                    armDeadline(headerDeadline, QStringLiteral("no complete header"));
                continue;
            }
            phase = Phase::Report;
            if (!suspended)
                releaseBudget();
            if (!closing && !suspended)
                armDeadline(reportDeadlineMs(), QStringLiteral("no report"));
        } else if (phase == Phase::Report) {
            logMessage(QStringLiteral("Receive report from: %1").arg(peerText()));
            processReport(incoming);
            incoming.payload.clear();
            incomingBytes.clear();
            phase = Phase::Done;
            if (!suspended)
                releaseBudget();
            if (!closing && !suspended)
                armDeadline(headerDeadline, QStringLiteral("no end of the connection"));
        } else {
            close();
        }
    }
}

void Receiver::displayError(QAbstractSocket::SocketError socketError)
{
    logMessage(socketErrorText(socketError));
    if (uploading)
        emit fileUploadStatusSignal(-1);
}

void Receiver::close()
{
    if (closing)
        return;
    closing = true;
    deadline.stop();
    // A file still open was cut off: shutDown() removes it, and the administrator learns why.
    if (receiveFile.isOpen())
        logRefusal(QStringLiteral("Connection from %1 ended before its file was complete; "
                                  "the partial file %2 was removed")
                       .arg(peerText(), fileName));
    shutDown(socket);
    emit closed();
    if (suspended)
        return;
    releaseBudget();
    disconnect();
    deleteLater();
}

void Receiver::suspend()
{
    suspended = true;
    deadline.stop();
}

void Receiver::resume()
{
    if (!suspended)
        return;
    suspended = false;
    releaseBudget();
    if (closing) {
        disconnect();
        deleteLater();
        return;
    }
    armDeadline(phase == Phase::Request ? headerDeadline : reportDeadlineMs(),
                phase == Phase::Request ? QStringLiteral("no complete header")
                                        : QStringLiteral("no report"));
    // What came meanwhile was left unread.
    if (hasPendingInput() || socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &Receiver::receiveRequest, Qt::QueuedConnection);
}

void Receiver::writeFileChunkSlot()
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

void Receiver::fileUploadStatusSlot(int) {}
