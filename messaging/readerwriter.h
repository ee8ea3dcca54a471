#pragma once

#include "command.h"
#include "messagereader.h"

#include <QFile>
#include <QString>

class QAbstractSocket;
class QIODevice;

// Files move in chunks of this size, never read whole into memory.
constexpr qint64 kFileChunkSize = 100000;
// How long one chunk may take to leave before the next one follows.
constexpr int kChunkWriteTimeoutMs = 30000;
// Directory below the working directory where file payloads land.
extern const char kUploadDirName[];

// Codec and file state shared by both connection endpoints.
class ReaderWriter
{
public:
    enum class ReadStatus { Incomplete, Complete, Bad };

    ReaderWriter();
    virtual ~ReaderWriter();

    static void writeHeader(const Command &command, QIODevice *device);
    static void writePayload(const Command &command, QIODevice *device);
    static void writeCommand(const Command &command, QIODevice *device);
    static bool readHeader(Command &command, QIODevice *device);
    static void appendPayload(Command &command, QIODevice *device);
    static bool writeChunk(const QByteArray &bytes, QAbstractSocket *socket);

    // Path of the temporary file the last file payload was written to.
    QString fileName;
    // The file being sent; the caller opens it for reading before a send starts.
    QFile sendFile;

protected:
    // Reads what the socket holds and completes at most one message into `incoming`; bytes of
    // a next message stay for the next call (hasPendingInput). On Bad, `failure` says why;
    // the caller logs it and closes. The rule decides from each header whether its payload
    // is taken as text, streamed into a file, or refused. headerRead, when given, tells
    // whether a new header was read by this call.
    ReadStatus readIncoming(QAbstractSocket *socket, const MessageReader::PayloadRule &rule,
                            QString *failure, bool *headerRead = nullptr);
    bool hasPendingInput() const;
    // Types whose text payload the endpoint reads as bytes (documents): the payload then stays
    // out of `incoming` and is in incomingBytes, never turned into text and back.
    virtual bool keepsPayloadBytes(quint8 type) const;
    // Forgets any partly read message, for a new connection.
    void resetIncoming();
    // Reads one chunk of the send file to the socket; false at end of file, where the send
    // file is closed and the upload over.
    bool sendNextChunk(QAbstractSocket *socket, int *percent);
    // Ends the connection and both files; the endpoint then drops its own connections. A file
    // payload that had not fully arrived is removed: nobody can use half a file.
    void shutDown(QAbstractSocket *socket);
    // Creates "upload" and a fresh, uniquely named temporary file inside it.
    bool openReceiveFile(QString *failure);

    Command incoming;
    QByteArray incomingBytes;
    MessageReader reader;
    // Received bytes not yet taken by a message.
    QByteArray pending;
    QFile receiveFile;
    qint64 bytesSent = 0;
    bool uploading = false;
};
