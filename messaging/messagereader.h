#pragma once

#include "command.h"

#include <QByteArray>
#include <QString>
#include <functional>

// Text payloads are held in memory; a peer announcing more than this is refused.
constexpr qint32 kMaxTextPayload = 64 * 1024 * 1024;

// Reads one Command at a time from a connection's bytes: the header, then exactly the payload
// it declares. Whatever follows belongs to the next message and is left to the caller, so a
// peer that sends its next message without waiting loses nothing. It touches no socket and no
// file: the bytes of a file payload are handed back for the caller to write, and a text
// payload is kept as the bytes that came, for the caller to read as text or as a document.
//
//     MessageReader::Step step = reader.feed(buffer, rule);
//     buffer.remove(0, step.consumed);  // then Complete, Incomplete or Bad
class MessageReader
{
public:
    enum class Status { Incomplete, Complete, Bad };
    // Where a message's payload goes, decided from its header before a byte of it is read.
    enum class Payload { Text, File, Refused };
    // Gives the decision for a header; on Refused it says why in its second argument.
    using PayloadRule = std::function<Payload(const Command &header, QString *why)>;

    struct Step {
        Status status = Status::Incomplete;
        // Bytes of the input that belonged to this message.
        qsizetype consumed = 0;
        // A header was read in this step (its deadline and size are now known).
        bool headerRead = false;
        // The header was read and announces a file payload: the caller opens its file.
        bool fileStarts = false;
        // Bytes of the file payload among those consumed.
        QByteArray fileBytes;
        // Why the message was refused.
        QString failure;
    };

    Step feed(const QByteArray &input, const PayloadRule &rule);
    // The rule of a connection that takes every payload, files for the types given.
    static PayloadRule filesFor(bool (*fileCarrying)(quint8));

    // The header of the message being read; whole once feed() said Complete. Its payload text
    // stays empty: the payload is takePayload()'s.
    const Command &command() const;
    // The text payload's bytes, once feed() said Complete; the reader lets go of them.
    QByteArray takePayload();
    // Starts over for the next message (also after Complete).
    void reset();

private:
    Step readHeader(const QByteArray &input, const PayloadRule &rule);

    Command current;
    QByteArray payload;
    bool inHeader = true;
    bool toFile = false;
    // Payload bytes of the current message read so far.
    qint64 received = 0;
};
