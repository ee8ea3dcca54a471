/*
 * Runs MessageReader, which turns a byte stream into Commands, with no socket involved. readPieces
 * stands in for the connection: it appends each arriving piece to a pending buffer and calls feed
 * until a step is Incomplete or Bad, dropping the bytes each step consumed. Each finished message
 * is rebuilt from the reader's header plus either its buffered payload or the file bytes the steps
 * handed out. Only the FileTransfer type counts as file-carrying, through the predicate given to
 * filesFor.
 */
#include "messagereader.h"

#include <QtTest>

// The message reader over bytes alone: every message cut at every byte, messages that arrive
// together, and the headers it refuses before buffering anything.
class TestMessageReader : public QObject
{
    Q_OBJECT
private slots:
    void cutAtEveryByte_data();
    void cutAtEveryByte();
    void messagesTogether_data();
    void messagesTogether();
    void refused_data();
    void refused();
    void ruleRefusesBeforePayload();
};

namespace
{

// The only type these tests treat as file-carrying; filesFor wraps fileCarrying as the reader's
// payload rule.
constexpr quint8 kFileType = CommandType::FileTransfer;

bool fileCarrying(quint8 type)
{
    return type == kFileType;
}

Command message(quint8 type, const QByteArray &payload, qint32 agentId = 7)
{
    Command c;
    initCommand(c, agentId, type, 3);
    // The text differs by type, so a swapped header shows up in the comparison.
    setCommandText(c, QStringLiteral("text of %1").arg(type));
    // Latin-1 maps each byte to one character, so arbitrary bytes survive into payload and back.
    c.payload = QString::fromLatin1(payload.constData(), payload.size());
    c.payloadLength = payload.size();
    return c;
}

QByteArray wire(const Command &c)
{
    return encodeHeader(c) + payloadBytes(c);
}

QByteArray everyByte(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 256);
    return bytes;
}

// What the reader made of a message, with the file bytes it handed back as its payload.
struct Read {
    QList<Command> commands;
    QByteArray fileBytes;
    // Bytes still pending after the last piece; zero means every message took exactly its own
    // bytes.
    qsizetype left = 0;
    bool bad = false;
};

// Feeds the pieces as a connection receives them; what a message did not take stays for the
// next one, as the connection keeps it.
Read readPieces(const QList<QByteArray> &pieces)
{
    MessageReader reader;
    Read read;
    QByteArray pending;
    for (const QByteArray &piece : pieces) {
        pending += piece;
        // Keeps feeding the same piece, because one piece can finish a message and begin the next.
        for (;;) {
            const MessageReader::Step step =
                reader.feed(pending, MessageReader::filesFor(&fileCarrying));
            // Bytes the reader took, even in an Incomplete step, must leave pending so they are
            // not fed twice.
            pending.remove(0, int(step.consumed));
            // File bytes come out as they arrive, not at the end, and belong to the message being
            // read.
            read.fileBytes += step.fileBytes;
            if (step.status == MessageReader::Status::Bad) {
                read.bad = true;
                return read;
            }
            if (step.status == MessageReader::Status::Incomplete)
                break;
            Command done = reader.command();
            const QByteArray payload =
                fileCarrying(done.type) ? read.fileBytes : reader.takePayload();
            done.payload = QString::fromLatin1(payload.constData(), payload.size());
            read.fileBytes.clear();
            read.commands << done;
        }
    }
    read.left = pending.size();
    return read;
}

void compareCommands(const Command &got, const Command &sent)
{
    // Comparing encoded headers checks every header field at once.
    QCOMPARE(encodeHeader(got), encodeHeader(sent));
    QCOMPARE(got.payload, sent.payload);
}

} // namespace

void TestMessageReader::cutAtEveryByte_data()
{
    QTest::addColumn<Command>("sent");
    QTest::addRow("hello with text") << message(CommandType::Hello, "O'Brien-PC;x");
    QTest::addRow("empty payload") << message(CommandType::JobResult, QByteArray());
    QTest::addRow("every byte value") << message(CommandType::InventoryResult, everyByte(600));
    QTest::addRow("file payload") << message(kFileType, everyByte(300));
}

void TestMessageReader::cutAtEveryByte()
{
    QFETCH(Command, sent);
    const QByteArray bytes = wire(sent);
    // Cut 0 gives an empty first piece and a cut equal to the size gives an empty second one; both
    // ends must work.
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        const Read read = readPieces({bytes.left(cut), bytes.mid(cut)});
        // The cut is printed on failure to show which split broke.
        QVERIFY2(!read.bad && read.commands.size() == 1, qPrintable(QString::number(cut)));
        compareCommands(read.commands.first(), sent);
        QCOMPARE(read.left, qsizetype(0));
    }
    // And one byte at a time.
    QList<QByteArray> single;
    // Feeding one byte at a time crosses every field boundary separately.
    for (char byte : bytes)
        single << QByteArray(1, byte);
    const Read read = readPieces(single);
    QCOMPARE(read.commands.size(), 1);
    compareCommands(read.commands.first(), sent);
}

void TestMessageReader::messagesTogether_data()
{
    QTest::addColumn<QList<Command>>("sent");
    const Command hello = message(CommandType::Hello, "PC-1");
    const Command report = message(CommandType::JobResult, "hello\n\n");
    QTest::addRow("request and report") << QList<Command>{hello, report};
    QTest::addRow("three messages")
        << QList<Command>{hello, message(CommandType::InventoryResult, everyByte(1000)), report};
    QTest::addRow("file between texts")
        << QList<Command>{hello, message(kFileType, everyByte(500)), report};
    QTest::addRow("empty payloads") << QList<Command>{message(CommandType::Hello, QByteArray()),
                                                      message(CommandType::JobResult, {})};
}

void TestMessageReader::messagesTogether()
{
    QFETCH(QList<Command>, sent);
    QByteArray bytes;
    for (const Command &c : sent)
        bytes += wire(c);
    // In one piece, then cut at every boundary and next to it.
    QList<QList<QByteArray>> arrivals{{bytes}};
    int boundary = 0;
    for (const Command &c : sent) {
        boundary += wire(c).size();
        // Cuts one byte before, at and after each message's end. Cuts at 0 or at the full length
        // would repeat the single-piece arrival and are skipped, so the last message adds only
        // boundary - 1.
        for (int cut : {boundary - 1, boundary, boundary + 1}) {
            if (cut > 0 && cut < bytes.size())
                arrivals << QList<QByteArray>{bytes.left(cut), bytes.mid(cut)};
        }
    }
    for (const QList<QByteArray> &pieces : qAsConst(arrivals)) {
        const Read read = readPieces(pieces);
        QVERIFY(!read.bad);
        QCOMPARE(read.commands.size(), sent.size());
        // Messages must come out in order, each with its own payload, with nothing left over.
        for (int i = 0; i < sent.size(); ++i)
            compareCommands(read.commands.at(i), sent.at(i));
        QCOMPARE(read.left, qsizetype(0));
    }
}

void TestMessageReader::refused_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("signature");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<QString>("failure");
    // The first four rows must be refused from the header alone; the last must be accepted.
    QTest::addRow("bad version") << 2 << 0xAA << 12 << 0 << "Received Command Error: 28";
    QTest::addRow("bad signature") << 1 << 0xAB << 12 << 0 << "Received Command Error: 29";
    QTest::addRow("negative length")
        << 1 << 0xAA << 12 << -5 << "Refused payload length -5 of type 12";
    QTest::addRow("text beyond limit") << 1 << 0xAA << 12 << kMaxTextPayload + 1
                                       << "Refused text payload of 67108865 bytes (limit "
                                          "67108864) of type 12";
    // A file goes to disk, not to memory: its size is no reason to refuse it here.
    QTest::addRow("file beyond text limit")
        << 1 << 0xAA << int(kFileType) << kMaxTextPayload + 1 << QString();
}

void TestMessageReader::refused()
{
    QFETCH(int, version);
    QFETCH(int, signature);
    QFETCH(int, type);
    QFETCH(qint32, length);
    QFETCH(QString, failure);
    Command c = message(quint8(type), QByteArray());
    c.version = quint8(version);
    c.signature = quint8(signature);
    c.payloadLength = length;
    MessageReader reader;
    // The header alone decides, before any payload byte has come.
    const MessageReader::Step step =
        reader.feed(encodeHeader(c) + "xyz", MessageReader::filesFor(&fileCarrying));
    // An empty failure marks the file row. There the step stays Incomplete but already reports
    // fileStarts and hands back xyz, so file bytes stream out before the message is whole.
    if (failure.isEmpty()) {
        QCOMPARE(step.status, MessageReader::Status::Incomplete);
        QVERIFY(step.fileStarts);
        QCOMPARE(step.fileBytes, QByteArray("xyz"));
    } else {
        QCOMPARE(step.status, MessageReader::Status::Bad);
        QCOMPARE(step.failure, failure);
        // A refused header hands out no payload bytes.
        QVERIFY(step.fileBytes.isEmpty());
    }
}

void TestMessageReader::ruleRefusesBeforePayload()
{
    // The connection's rule sees the whole header and nothing of the payload; its refusal
    // takes the header only, so not a byte of the payload is buffered or written.
    Command seen;
    // Records the header it was shown and refuses with its own reason, which becomes the step's
    // failure text.
    const MessageReader::PayloadRule rule = [&seen](const Command &header, QString *why) {
        seen = header;
        *why = QStringLiteral("no files here");
        return MessageReader::Payload::Refused;
    };
    const Command sent = message(kFileType, "file bytes", 42);
    MessageReader reader;
    const MessageReader::Step step = reader.feed(wire(sent), rule);
    QCOMPARE(step.status, MessageReader::Status::Bad);
    QCOMPARE(step.failure, QStringLiteral("no files here"));
    // Exactly the header was consumed, so the payload bytes stay unread in the input.
    QCOMPARE(step.consumed, qsizetype(kHeaderSize));
    QVERIFY(step.fileBytes.isEmpty() && !step.fileStarts);
    QCOMPARE(encodeHeader(seen), encodeHeader(sent));
}

// QTEST_APPLESS_MAIN creates no application object; these tests need no event loop.
QTEST_APPLESS_MAIN(TestMessageReader)
#include "tst_messagereader.moc"
