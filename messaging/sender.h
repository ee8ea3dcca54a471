#pragma once

#include "readerwriter.h"

#include <QAbstractSocket>
#include <QObject>

class QTcpSocket;

// Agent-side end of one exchange: request, response, report, then closed and released.
class Sender : public QObject, public ReaderWriter
{
    Q_OBJECT
public:
    Sender(const QString &host, int port, QObject *parent = nullptr);
    ~Sender() override;

    void openConnection();
    static bool isFileCarrying(quint8 type);
    // Endpoints alive in this process; a long-running agent must come back to zero.
    static int liveCount();

    // Waiting for the server's response, then done with it.
    enum class State { AwaitingResponse, Done };

    State state = State::AwaitingResponse;
    int port;
    QString host;
    QTcpSocket *socket = nullptr;

signals:
    void writeFileChunkSignal();
    void fileUploadStatusSignal(int percent);
    // Emitted once by close(), before the endpoint drops its connections.
    void closed();

public slots:
    void sendRequest();
    void receiveResponse();
    void displayError(QAbstractSocket::SocketError socketError);
    void close();

private slots:
    void writeFileChunkSlot();
    virtual void fileUploadStatusSlot(int percent);

protected:
    virtual Command buildRequest() = 0;
    virtual void processResponse(Command command) = 0;
    virtual Command makeCommand(quint8 type, quint16 value) = 0;
    virtual void logMessage(const QString &message) = 0;
    virtual void socketErrorOccurred();
    // The connection's socket: plain TCP, or a QSslSocket, which is then connected
    // encrypted and sends the request once the handshake is done.
    virtual QTcpSocket *createSocket();
    // Written just before the request, on the same connection.
    virtual void beforeRequest();

    bool isClosed() const { return closing; }

    // The name a TLS server's certificate is checked against; the host when empty.
    QString tlsPeerName;

private:
    bool closing = false;
};
