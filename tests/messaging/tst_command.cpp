/*
 * Pins down the wire form of a Command byte by byte. It covers the fixed header that encodeHeader
 * and decodeHeader exchange, the datagram that adds a length-prefixed string payload, and the
 * stream form that ReaderWriter writes to a device. Each test builds a Command through
 * initCommand, encodes it, checks chosen offsets against hex literals, then decodes and compares,
 * so a change to any field's offset, width or byte order fails here first. Further tests cover
 * checkCommand's result codes, copying a Command across threads through a queued connection, and
 * the rule isSafeFileName applies to names.
 */
#include "command.h"
#include "readerwriter.h"
#include "safename.h"

#include <QBuffer>
#include <QThread>
#include <QtTest>

class TestCommand : public QObject
{
    Q_OBJECT
private slots:
    void blindPacketWorkedExample();
    void headerFieldOffsets_data();
    void headerFieldOffsets();
    void emptyPayloadIsHeaderOnly();
    void nullStringDatagram();
    void datagramRoundTrip();
    void checkCommand_data();
    void checkCommand();
    void textIsCutToHundredBytes_data();
    void textIsCutToHundredBytes();
    void everyByteSurvivesPayload();
    void headerRoundTripThroughDevice();
    void queuedCopyKeepsEverything();
    void safeFileName_data();
    void safeFileName();
};

// Turns a hex literal such as "01AA" into the bytes 0x01 0xAA, so expected wire bytes can be
// written next to the offsets they sit at.
static QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

void TestCommand::blindPacketWorkedExample()
{
    Command c;
    initCommand(c, 1, CommandType::BlindPacket, 5);
    c.payload = QStringLiteral("BPacket");
    c.payloadLength = c.payload.size();
    // The datagram is the 118-byte header followed by the payload as a string: a 4-byte big-endian
    // byte count, then UTF-16 big-endian code units. For "BPacket", 7 characters give 14 bytes
    // (0x0E), so 118 + 4 + 14 = 136.
    const QByteArray bytes = encodeDatagram(c);
    QCOMPARE(bytes.size(), 136);
    // Header bytes 0-13: version 01 and signature AA, then agentId 1 and reference 5 as big-endian
    // 32-bit numbers at 2 and 6, the type byte at 10, value 0 in the two bytes at 11, and flag 0
    // at 13.
    QCOMPARE(bytes.left(14), hex("01AA0000000100000005"
                                 "0B"
                                 "0000"
                                 "00"));
    // Bytes 14-113 are the 100-byte text field, all zero because no text was set; bytes 114-117
    // hold payloadLength, here the character count 7.
    QCOMPARE(bytes.mid(14, 100), QByteArray(100, '\0'));
    QCOMPARE(bytes.mid(114, 4), hex("00000007"));
    QCOMPARE(bytes.mid(118), hex("0000000E"
                                 "0042005000610063006B00650074"));

    Command back;
    QVERIFY(decodeDatagram(bytes, back));
    QCOMPARE(back.reference, 5);
    QCOMPARE(back.type, quint8(CommandType::BlindPacket));
    QCOMPARE(back.payload, QStringLiteral("BPacket"));
}

void TestCommand::headerFieldOffsets_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    // Each row gives the field to set, its value, where it must land and its big-endian bytes. For
    // example, 70000 is 0x00011170, so payloadLength at 114 reads 00 01 11 70, and agentId -1
    // comes out as four FF bytes.
    QTest::addRow("value 236") << 0 << qint64(236) << 11 << hex("00EC");
    QTest::addRow("value 65535") << 0 << qint64(65535) << 11 << hex("FFFF");
    QTest::addRow("agentId -1") << 1 << qint64(-1) << 2 << hex("FFFFFFFF");
    QTest::addRow("reference 0x01020304") << 2 << qint64(0x01020304) << 6 << hex("01020304");
    QTest::addRow("flag 200") << 3 << qint64(200) << 13 << hex("C8");
    QTest::addRow("payloadLength 70000") << 4 << qint64(70000) << 114 << hex("00011170");
}

void TestCommand::headerFieldOffsets()
{
    QFETCH(int, field);
    QFETCH(qint64, number);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    Command c;
    initCommand(c, 0, CommandType::JobResult, 0);
    // Only the chosen field differs from a zeroed header; the narrowing casts are where -1 becomes
    // 0xFFFFFFFF and 65535 fills both value bytes.
    switch (field) {
    case 0:
        c.value = quint16(number);
        break;
    case 1:
        c.agentId = qint32(number);
        break;
    case 2:
        c.reference = qint32(number);
        break;
    case 3:
        c.flag = quint8(number);
        break;
    case 4:
        c.payloadLength = qint32(number);
        break;
    }
    const QByteArray header = encodeHeader(c);
    QCOMPARE(header.size(), kHeaderSize);
    QCOMPARE(header.mid(offset, bytes.size()), bytes);
    Command back;
    QVERIFY(decodeHeader(header, back));
    // Re-encoding the decoded header must give the same bytes, which shows decodeHeader reads
    // every field back from the offset encodeHeader wrote it to.
    QCOMPARE(encodeHeader(back), header);
}

void TestCommand::emptyPayloadIsHeaderOnly()
{
    Command c;
    initCommand(c, 7, CommandType::Hello, 0);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ReaderWriter::writeCommand(c, &buffer);
    // With no payload, the stream form is the header alone: 118 bytes, with a zero payloadLength
    // in the last four.
    QCOMPARE(buffer.data().size(), 118);
    QCOMPARE(buffer.data().mid(114, 4), hex("00000000"));
}

void TestCommand::nullStringDatagram()
{
    Command c;
    initCommand(c, 1, CommandType::BlindPacket, 0);
    // initCommand leaves payload as a null QString, which the datagram marks with the byte count
    // FFFFFFFF and no characters (118 + 4 = 122 bytes). Decoding must give a null string back, not
    // an empty one.
    QVERIFY(c.payload.isNull());
    const QByteArray bytes = encodeDatagram(c);
    QCOMPARE(bytes.size(), 122);
    QCOMPARE(bytes.mid(118), hex("FFFFFFFF"));
    Command back;
    QVERIFY(decodeDatagram(bytes, back));
    QVERIFY(back.payload.isNull());
}

void TestCommand::datagramRoundTrip()
{
    Command c;
    initCommand(c, 42, CommandType::JobResult, 9);
    c.value = ResultCode::Succeeded;
    setCommandText(c, QStringLiteral("r\u00e9sum\u00e9"));
    // The text field holds Latin-1, so é fits there; the euro sign in the payload needs the
    // datagram's UTF-16 form.
    c.payload = QStringLiteral("output \u20ac with UTF-16 beyond Latin-1");
    c.payloadLength = c.payload.size();
    Command back;
    QVERIFY(decodeDatagram(encodeDatagram(c), back));
    QCOMPARE(back.agentId, 42);
    // ResultCode::Succeeded travels as the 16-bit value 236.
    QCOMPARE(back.value, quint16(236));
    QCOMPARE(commandText(back), QStringLiteral("r\u00e9sum\u00e9"));
    QCOMPARE(back.payload, c.payload);
    // A header without the string after it is too short to be a datagram, so decoding it fails.
    QVERIFY(!decodeDatagram(encodeHeader(c), back));
}

void TestCommand::checkCommand_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("result");
    // The first two header bytes are version and signature, and 01 AA passes with 0. A wrong
    // version gives 28 even when the signature is also wrong, so version is judged first; only a
    // good version with a bad signature gives 29.
    QTest::addRow("valid") << hex("01AA") << 0;
    QTest::addRow("version 2 with good signature") << hex("02AA") << 28;
    QTest::addRow("version 0 and bad signature") << hex("0000") << 28;
    QTest::addRow("bad signature") << hex("01AB") << 29;
}

void TestCommand::checkCommand()
{
    QFETCH(QByteArray, start);
    QFETCH(int, result);
    Command c;
    initCommand(c, 0, CommandType::Hello, 0);
    QByteArray header = encodeHeader(c);
    // The bytes are patched after encoding, and decodeHeader must still accept them, leaving the
    // judgement to checkCommand.
    header.replace(0, 2, start);
    Command back;
    QVERIFY(decodeHeader(header, back));
    QCOMPARE(::checkCommand(back), result);
}

void TestCommand::textIsCutToHundredBytes_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept");
    // The text field is 100 bytes at offset 14. Shorter text is zero-padded, 100 characters fill
    // it with no terminating zero, and 150 are cut to the first 100.
    QTest::addRow("short") << 5 << 5;
    QTest::addRow("99 keeps its terminator") << 99 << 99;
    QTest::addRow("exactly 100") << 100 << 100;
    QTest::addRow("150") << 150 << 100;
}

void TestCommand::textIsCutToHundredBytes()
{
    QFETCH(int, length);
    QFETCH(int, kept);
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(QLatin1Char(char('a' + i % 26)));
    Command c;
    initCommand(c, 0, CommandType::CommandLine, 0);
    setCommandText(c, text);
    const QByteArray header = encodeHeader(c);
    QCOMPARE(header.mid(14, kept), text.left(kept).toLatin1());
    // Below 100 characters, the rest of the field must be zero; for example, 5 characters leave 95
    // zero bytes before the four payloadLength bytes.
    if (kept < 100)
        QCOMPARE(header.mid(14 + kept), QByteArray(100 - kept, '\0') + hex("00000000"));
    Command back;
    QVERIFY(decodeHeader(header, back));
    // Reading back needs no terminator: a full 100-byte field still yields all 100 characters.
    QCOMPARE(commandText(back), text.left(kept));
}

void TestCommand::everyByteSurvivesPayload()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    Command c;
    initCommand(c, 0, CommandType::JobResult, 0);
    // Each byte 0-255 becomes one Latin-1 character. payloadLength is taken from payloadBytes, so
    // it counts bytes of the stream form, which here is one byte per character.
    c.payload = QString::fromLatin1(all.constData(), all.size());
    c.payloadLength = payloadBytes(c).size();
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ReaderWriter::writeCommand(c, &buffer);
    // Unlike the datagram, the stream form puts the payload as raw bytes straight after the
    // header, so all 256 values must appear unchanged.
    QCOMPARE(buffer.data().mid(kHeaderSize), all);
    buffer.seek(0);
    Command back;
    // Reading takes two calls: readHeader fills the fixed fields and payloadLength, then
    // appendPayload reads that many bytes into payload.
    QVERIFY(ReaderWriter::readHeader(back, &buffer));
    ReaderWriter::appendPayload(back, &buffer);
    QCOMPARE(back.payloadLength, 256);
    QCOMPARE(back.payload.toLatin1(), all);
}

void TestCommand::headerRoundTripThroughDevice()
{
    Command c;
    // Every field gets an edge value so that any sign or width slip in writeHeader or readHeader
    // changes the bytes. The values are agentId -1, a large reference, value 0xBEEF with its top
    // bit set, flag 0xFF, and text bytes above 0x7F.
    initCommand(c, -1, CommandType::NoJob, 123456);
    c.value = 0xBEEF;
    c.flag = 0xFF;
    setCommandTextBytes(c, QByteArray("\xff\x01text", 6));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ReaderWriter::writeHeader(c, &buffer);
    buffer.seek(0);
    Command back;
    QVERIFY(ReaderWriter::readHeader(back, &buffer));
    QCOMPARE(encodeHeader(back), encodeHeader(c));
    QCOMPARE(back.value, quint16(0xBEEF));
}

class Relay : public QObject
{
    Q_OBJECT
signals:
    // The signal and slot take Command by value, so a queued connection has to copy it into the
    // event posted to the receiving thread.
    void carry(Command command);
public slots:
    void take(Command command)
    {
        // Stores the copy, then ends the worker thread's event loop so that thread.wait in the
        // test returns.
        received = command;
        QThread::currentThread()->quit();
    }

public:
    Command received;
};

void TestCommand::queuedCopyKeepsEverything()
{
    // Queued connections copy arguments through Qt's meta-type system, so Command is registered
    // before connect.
    registerCommandMetaType();
    Command c;
    initCommand(c, 17, CommandType::AlarmReport, 3);
    c.value = 25;
    c.flag = 80;
    setCommandText(c, QStringLiteral("notepad.exe"));
    c.payload = QStringLiteral("<Alarms/>");
    c.payloadLength = 9;

    QThread thread;
    Relay sender;
    Relay receiver;
    // take runs in thread's event loop, so the Command really crosses threads instead of being
    // passed by a direct call.
    receiver.moveToThread(&thread);
    connect(&sender, &Relay::carry, &receiver, &Relay::take, Qt::QueuedConnection);
    thread.start();
    emit sender.carry(c);
    // wait returns true only after take has quit the loop, so reading received afterwards sees the
    // write made in that thread.
    QVERIFY(thread.wait(5000));
    // Comparing encoded headers checks every header field at once, text included.
    QCOMPARE(encodeHeader(receiver.received), encodeHeader(c));
    QCOMPARE(receiver.received.payload, c.payload);
}

// One rule for every name joined to an upload or unpacking directory, on server and agent.
void TestCommand::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    // Only single path components are accepted: dots inside a name or one leading dot pass. A name
    // is refused if it is ".", "..", starts with "..", contains either slash or a NUL character,
    // or is empty.
    QTest::addRow("package") << "setup.zip" << true;
    QTest::addRow("blanks") << "my setup.exe" << true;
    QTest::addRow("dots inside a name") << "a.b.c.msi" << true;
    QTest::addRow("hidden file") << ".profile" << true;
    QTest::addRow("this directory") << "." << false;
    QTest::addRow("parent") << ".." << false;
    QTest::addRow("parent prefix") << "..evil" << false;
    QTest::addRow("absolute") << "/etc/passwd" << false;
    QTest::addRow("subdirectory") << "bin/setup" << false;
    QTest::addRow("climbing") << "../../x.sh" << false;
    QTest::addRow("backslash") << "bin\\setup.exe" << false;
    QTest::addRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    QTest::addRow("empty") << "" << false;
}

void TestCommand::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(isSafeFileName(name), safe);
}

// QTEST_GUILESS_MAIN creates the QCoreApplication that the worker thread's event loop needs.
QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
