#include "messagereader.h"

const Command &MessageReader::command() const
{
    return current;
}

QByteArray MessageReader::takePayload()
{
    QByteArray taken;
    taken.swap(payload);
    return taken;
}

void MessageReader::reset()
{
    current = Command();
    payload.clear();
    inHeader = true;
    toFile = false;
    received = 0;
}

MessageReader::PayloadRule MessageReader::filesFor(bool (*fileCarrying)(quint8))
{
    return [fileCarrying](const Command &header, QString *) {
        return fileCarrying(header.type) ? Payload::File : Payload::Text;
    };
}

MessageReader::Step MessageReader::readHeader(const QByteArray &input, const PayloadRule &rule)
{
    Step step;
    if (input.size() < kHeaderSize)
        return step;
    reset();
    decodeHeader(input.left(kHeaderSize), current);
    step.consumed = kHeaderSize;
    const int check = checkCommand(current);
    if (check != CheckResult::Valid) {
        step.status = Status::Bad;
        step.failure = QStringLiteral("Received Command Error: %1").arg(check);
        return step;
    }
    // Declared lengths are checked before anything is buffered for them.
    if (current.payloadLength < 0) {
        step.status = Status::Bad;
        step.failure = QStringLiteral("Refused payload length %1 of type %2")
                           .arg(current.payloadLength)
                           .arg(current.type);
        return step;
    }
    QString why;
    const Payload where = rule(current, &why);
    if (where == Payload::Refused) {
        step.status = Status::Bad;
        step.failure = why;
        return step;
    }
    toFile = where == Payload::File;
    if (!toFile && current.payloadLength > kMaxTextPayload) {
        step.status = Status::Bad;
        step.failure = QStringLiteral("Refused text payload of %1 bytes (limit %2) of type %3")
                           .arg(current.payloadLength)
                           .arg(kMaxTextPayload)
                           .arg(current.type);
        return step;
    }
    inHeader = false;
    step.headerRead = true;
    step.fileStarts = toFile;
    return step;
}

MessageReader::Step MessageReader::feed(const QByteArray &input, const PayloadRule &rule)
{
    Step step;
    if (inHeader) {
        step = readHeader(input, rule);
        if (step.status == Status::Bad || inHeader)
            return step;
    }
    const qint64 wanted = qint64(current.payloadLength) - received;
    const qsizetype take = qsizetype(qMin<qint64>(wanted, input.size() - step.consumed));
    if (take > 0) {
        const char *data = input.constData() + step.consumed;
        if (toFile) {
            step.fileBytes = QByteArray(data, take);
        } else {
            // Memory grows with what came, never ahead of it to what a header merely claims.
            const qsizetype needed = qsizetype(received) + take;
            if (payload.capacity() < needed)
                payload.reserve(qsizetype(qMin<qint64>(
                    current.payloadLength, qMax<qint64>(needed, 2 * payload.capacity()))));
            payload.append(data, take);
        }
        received += take;
        step.consumed += take;
    }
    if (received == current.payloadLength) {
        step.status = Status::Complete;
        inHeader = true;
    }
    return step;
}
