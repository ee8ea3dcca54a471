/*
 * Builds, checks and serializes Command records. initCommand resets every field and stamps the
 * version and signature that checkCommand later compares. One pair of helpers writes and reads the
 * header fields big-endian through QDataStream. They serve both the TCP form, where the payload
 * follows separately as Latin-1 bytes from payloadBytes, and the UDP form, where a QDataStream
 * QString follows the header. The fixed text field holds NUL-padded Latin-1.
 */
#include "command.h"

#include <QDataStream>
#include <QMetaType>
#include <cstring>

const char kSplitTag[] = "<SPLITAG>";

void initCommand(Command &command, qint32 agentId, quint8 type, qint32 reference)
{
    command.version = kProtocolVersion;
    command.signature = kProtocolSignature;
    command.agentId = agentId;
    command.type = type;
    command.reference = reference;
    command.value = 0;
    command.flag = 0;
    std::memset(command.text, 0, kTextSize);
    command.payloadLength = 0;
    command.payload = QString();
}

int checkCommand(const Command &command)
{
    if (command.version != kProtocolVersion)
        return CheckResult::BadVersion;
    if (command.signature != kProtocolSignature)
        return CheckResult::BadSignature;
    return CheckResult::Valid;
}

void setCommandTextBytes(Command &command, const QByteArray &bytes)
{
    std::memset(command.text, 0, kTextSize);
    // Copies at most kTextSize bytes, so a 120-byte input keeps its first 100 bytes and loses its
    // terminator; commandText then takes all 100.
    std::memcpy(command.text, bytes.constData(), size_t(qMin(bytes.size(), kTextSize)));
}

void setCommandText(Command &command, const QString &text)
{
    setCommandTextBytes(command, text.toLatin1());
}

QString commandText(const Command &command)
{
    const void *nul = std::memchr(command.text, 0, kTextSize);
    // With no NUL found, the whole 100-byte field is the text.
    const int length = nul ? int(static_cast<const char *>(nul) - command.text) : kTextSize;
    return QString::fromLatin1(command.text, length);
}

static void writeHeaderFields(QDataStream &out, const Command &command)
{
    // Field order and widths give 1+1+4+4+1+2+1 bytes, then 100 text bytes and a 4-byte
    // payloadLength, 118 in all, which is kHeaderSize; value travels as a 16-bit signed number.
    out << command.version << command.signature << command.agentId << command.reference
        << command.type << qint16(command.value) << command.flag;
    out.writeRawData(command.text, kTextSize);
    out << command.payloadLength;
}

static void readHeaderFields(QDataStream &in, Command &command)
{
    qint16 value = 0;
    in >> command.version >> command.signature >> command.agentId >> command.reference >>
        command.type >> value >> command.flag;
    // Casting back to quint16 keeps the bit pattern, so a value of 65535 sent as qint16 -1 comes
    // back as 65535.
    command.value = quint16(value);
    in.readRawData(command.text, kTextSize);
    in >> command.payloadLength;
}

QByteArray encodeHeader(const Command &command)
{
    QByteArray bytes;
    bytes.reserve(kHeaderSize);
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    writeHeaderFields(out, command);
    return bytes;
}

bool decodeHeader(const QByteArray &bytes, Command &command)
{
    if (bytes.size() < kHeaderSize)
        return false;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    readHeaderFields(in, command);
    // A stream that ran short or failed marks its status, so a truncated header yields false
    // rather than partly zeroed fields.
    return in.status() == QDataStream::Ok;
}

QByteArray payloadBytes(const Command &command)
{
    return command.payload.toLatin1();
}

QByteArray encodeDatagram(const Command &command)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    writeHeaderFields(out, command);
    out << command.payload;
    return bytes;
}

bool decodeDatagram(const QByteArray &bytes, Command &command)
{
    // The extra 4 bytes are the 32-bit length prefix that QDataStream writes before the QString
    // payload, even for an empty one.
    if (bytes.size() < kHeaderSize + 4)
        return false;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::BigEndian);
    readHeaderFields(in, command);
    in >> command.payload;
    return in.status() == QDataStream::Ok;
}

void registerCommandMetaType()
{
    // Both spellings are registered so queued signals naming either Command or TCommand can carry
    // the record.
    qRegisterMetaType<Command>("Command");
    qRegisterMetaType<Command>("TCommand");
}
