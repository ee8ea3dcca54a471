#pragma once

#include "readerwriter.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTimer>

// What a connection may cost the server: peers that stall are closed, not held for ever.
// A complete header within this long of connecting (and of each message's end).
constexpr int kHeaderDeadlineMs = 10000;
// A complete message within this long of its header, plus its declared size at the slowest
// rate we accept.
constexpr int kMessageDeadlineBaseMs = 10000;
constexpr qint64 kSlowestBytesPerSecond = 16 * 1024;
// Text payloads held by all connections together stay within this; past it a message is
// refused before any of its payload is read.
constexpr qint64 kTextPayloadBudget = 256 * 1024 * 1024;
// Payloads this small (hellos, job results) need no share of the budget, so a few large
// documents in flight never lock agents out.
constexpr qint64 kBudgetFreePayload = 64 * 1024;

// Server-side end of one exchange on an accepted socket: request, response, report.
class Receiver : public QObject, public ReaderWriter
{
    Q_OBJECT
public:
    explicit Receiver(QAbstractSocket *socket, QObject *parent = nullptr);
    ~Receiver() override;

    void sendResponse(const Command &command);
    // The caller has opened sendFile; the header announces its size.
    void sendResponseWithFile(const Command &command);
    static bool isFileCarrying(quint8 type);
    static int liveCount();
    // Lets tests shorten the header and message deadlines; 0 restores the defaults.
    static void setDeadlines(int headerMs, int messageBaseMs);
    // Bytes of the text payload budget that connections hold now.
    static qint64 budgetInUse();

    // Where the exchange stands: waiting for the request, then for the report, then over.
    enum class Phase { Request, Report, Done };

    QAbstractSocket *socket;
    Phase phase = Phase::Request;

signals:
    void writeFileChunkSignal();
    void fileUploadStatusSignal(int percent);
    void closed();

public slots:
    void displayError(QAbstractSocket::SocketError socketError);
    void close();

private slots:
    void receiveRequest();
    void deadlinePassed();
    void writeFileChunkSlot();
    virtual void fileUploadStatusSlot(int percent);

protected:
    virtual void processRequest(Command command) = 0;
    virtual void buildResponse(Command &command) = 0;
    virtual void processReport(Command command) = 0;
    virtual void logMessage(const QString &message) = 0;
    // A refused or stalled peer. Floods of these are the server's to thin out, so they have
    // their own way to the log.
    virtual void logRefusal(const QString &message);
    // Where a header's payload may go in the current phase: by default text, or a file for
    // the file-carrying types.
    virtual MessageReader::Payload payloadFor(const Command &header, QString *why);
    // How long, after the request has been handled, the report may take to begin. By default
    // a finished connection is closed as soon as a header would be late.
    virtual int reportDeadlineMs() const;

    QString peerText() const;
    bool isClosed() const { return closing; }
    // Called from processRequest(): that message only prepared the exchange (a credential),
    // so the next one is the request proper.
    void expectAnotherRequest() { anotherRequest = true; }
    // The handler waits for work done elsewhere (a document being stored): no deadline runs
    // and no further message is read until resume(). Closed meanwhile, it stays until then.
    void suspend();
    void resume();

private:
    MessageReader::Payload decidePayload(const Command &header, QString *why);
    void releaseBudget();
    void armDeadline(int ms, const QString &what);

    QTimer deadline;
    QString peer;
    QString awaited;
    qint64 budgetHeld = 0;
    bool closing = false;
    bool suspended = false;
    bool anotherRequest = false;
};
