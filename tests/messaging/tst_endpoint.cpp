/*
 * Drives the server-side Receiver and agent-side Sender over real loopback TCP connections. A
 * QTcpServer on a free port wraps each accepted socket in a TestReceiver, whose overrides record
 * requests, reports, log lines and progress in a Journal and answer with text, a file or nothing.
 * TestSender subclasses Sender the same way for the agent side. Tests either play one side with a
 * raw QTcpSocket that writes encoded bytes, or run both endpoints and wait with QTRY macros for
 * the records to fill. Endpoints release themselves when their connection closes, and cleanup
 * requires both live counts to drop to zero after each test.
 */
#include "receiver.h"
#include "sender.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// Server-side handler under test: records what it gets and answers as told.
class TestReceiver : public Receiver
{
    Q_OBJECT
public:
    // Chosen per connection when it is accepted: TextAnswer sends the response from buildResponse,
    // FileAnswer streams a file after it, and NoAnswer closes the connection instead of answering.
    enum Answer { TextAnswer, FileAnswer, NoAnswer };
    // Outlives the handler, which releases itself once its connection closes.
    struct Journal {
        QStringList log;
        QList<Command> requests;
        QList<Command> reports;
        QList<int> progress;
        QString receivedFile;
    };
    TestReceiver(QAbstractSocket *socket, Answer answer, const QString &file, Journal *journal)
        : Receiver(socket), answer(answer), file(file), j(journal)
    {
    }

protected:
    void processRequest(Command command) override
    {
        j->requests << command;
        // fileName is the inherited receive-file name, recorded so tests can open a file the agent
        // uploaded.
        j->receivedFile = fileName;
        Command response;
        buildResponse(response);
        if (answer == NoAnswer) {
            close();
        } else if (answer == FileAnswer) {
            sendFile.setFileName(file);
            sendFile.open(QIODevice::ReadOnly);
            // For a file answer, payloadLength is overwritten with the file size after
            // buildResponse, because the file, not response-body, follows the header.
            response.payloadLength = qint32(sendFile.size());
            sendResponseWithFile(response);
        } else {
            sendResponse(response);
        }
    }
    void buildResponse(Command &command) override
    {
        // FileAnswer responses use type Deploy and the rest CommandLine; agentId is 77 in both.
        initCommand(command, 77,
                    answer == FileAnswer ? CommandType::Deploy : CommandType::CommandLine, 0);
        setCommandText(command, QStringLiteral("echo hi"));
        command.payload = QStringLiteral("response-body");
        command.payloadLength = command.payload.size();
    }
    // As the real server does, the exchange ends with the report.
    void processReport(Command command) override
    {
        j->reports << command;
        // Closing here lets the handler release itself; the exchange tests rely on this to reach a
        // live count of zero.
        close();
    }
    void logMessage(const QString &message) override { j->log << message; }
    void fileUploadStatusSlot(int percent) override { j->progress << percent; }

private:
    Answer answer;
    QString file;
    Journal *j;
};

// Agent-side endpoint under test: sends its request, records the response, reports.
class TestSender : public Sender
{
    Q_OBJECT
public:
    // Connects to the loopback address on the given port; request is what buildRequest hands to
    // the base class.
    TestSender(quint16 port, const Command &request)
        : Sender(QStringLiteral("127.0.0.1"), port), request(request)
    {
    }
    Command request;
    QStringList log;
    QList<Command> responses;
    QString receivedFile;
    QList<int> progress;
    // When false, processResponse records the response but sends no report, so the test must close
    // the server side itself.
    bool sendReport = true;

    void start() { openConnection(); }

protected:
    Command buildRequest() override { return request; }
    void processResponse(Command command) override
    {
        responses << command;
        // fileName holds the path of any file the response carried.
        receivedFile = fileName;
        if (sendReport) {
            // The report goes out at once on the same socket as a Succeeded JobResult, whose value
            // 236 and hello payload the server-side checks expect.
            Command report = makeCommand(CommandType::JobResult, ResultCode::Succeeded);
            report.payload = QStringLiteral("hello\n\n");
            report.payloadLength = report.payload.size();
            writeCommand(report, socket);
        }
    }
    Command makeCommand(quint8 type, quint16 value) override
    {
        Command c;
        // agentId 77 matches what TestReceiver puts in its responses.
        initCommand(c, 77, type, 0);
        c.value = value;
        return c;
    }
    void logMessage(const QString &message) override { log << message; }
    void fileUploadStatusSlot(int percent) override { progress << percent; }
};

class TestEndpoint : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pieces_data();
    void pieces();
    void sentWithoutWaiting_data();
    void sentWithoutWaiting();
    void refusedHeaders_data();
    void refusedHeaders();
    void fullExchange();
    void fileResponseInChunks();
    void fileRequestToServer();
    void serverClosesWithoutAnswer();
    void refusedConnectionIsReleased();
    void sameMillisecondNamesDiffer();
    void unwritableUploadDirectoryCloses();
    void endpointsAreReleased();

private:
    void listen(TestReceiver::Answer answer, const QString &file = QString());
    Command hello(const QString &payload = QStringLiteral("HOST")) const;
    QByteArray wire(const Command &c) const;

    // Becomes the working directory in initTestCase, so the relative upload directory the
    // endpoints create lies inside it and is removed with it.
    QTemporaryDir dir;
    QTcpServer server;
    // std::list keeps each Journal at a fixed address as more are added, which matters because
    // every TestReceiver holds a raw pointer to its own; a QList could move them.
    std::list<TestReceiver::Journal> journals;
    // QPointer turns null once a receiver deletes itself, which lets tests and cleanup tell a
    // released handler from a live one.
    QList<QPointer<TestReceiver>> receivers;
    // Read when a connection is accepted, so listen must set it before the client connects.
    TestReceiver::Answer answer = TestReceiver::TextAnswer;
    QString answerFile;
};

void TestEndpoint::initTestCase()
{
    registerCommandMetaType();
    QVERIFY(dir.isValid());
    // Changing directory before any endpoint runs puts every received file under dir.
    QVERIFY(QDir::setCurrent(dir.path()));
    // Port 0 asks the system for any free port; tests read it back with serverPort.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [this] {
        // Drains all pending connections. Each gets its own journal, created first so back() is
        // the one just added.
        while (QTcpSocket *s = server.nextPendingConnection()) {
            journals.emplace_back();
            receivers << new TestReceiver(s, answer, answerFile, &journals.back());
        }
    });
}

void TestEndpoint::init()
{
    // The journals can be dropped only because the previous cleanup waited until no Receiver was
    // left alive to write into them.
    receivers.clear();
    journals.clear();
    answer = TestReceiver::TextAnswer;
}

void TestEndpoint::cleanup()
{
    // Receivers a test left open are closed; those already released read as null.
    for (auto &r : receivers)
        if (r)
            r->close();
    // Every test must end with no endpoints alive; one left behind shows up as a timeout here.
    QTRY_COMPARE(Receiver::liveCount(), 0);
    QTRY_COMPARE(Sender::liveCount(), 0);
}

void TestEndpoint::listen(TestReceiver::Answer a, const QString &file)
{
    answer = a;
    answerFile = file;
}

Command TestEndpoint::hello(const QString &payload) const
{
    Command c;
    initCommand(c, 0, CommandType::Hello, 0);
    c.value = 6722;
    c.payload = payload;
    // The payload here is Latin-1, so the character count equals the byte count payloadBytes
    // produces.
    c.payloadLength = payload.size();
    return c;
}

QByteArray TestEndpoint::wire(const Command &c) const
{
    // The same bytes the stream form writes: the header, then the payload bytes.
    return encodeHeader(c) + payloadBytes(c);
}

// Raw bytes written in separate segments reach the handler as one request.
void TestEndpoint::pieces_data()
{
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<int>("extra");
    // cuts are absolute offsets into the bytes. 50 and 117 fall inside the 118-byte header, and
    // 130 is 12 bytes into the payload. extra appends 17 bytes that begin a message which never
    // completes.
    QTest::addRow("whole") << QList<int>{} << 0;
    QTest::addRow("header split at 50") << QList<int>{50} << 0;
    QTest::addRow("header split at 117") << QList<int>{117} << 0;
    QTest::addRow("payload in three segments") << QList<int>{130, 2000, 5000} << 0;
    QTest::addRow("start of a next message after payload") << QList<int>{} << 17;
}

void TestEndpoint::pieces()
{
    QFETCH(QList<int>, cuts);
    QFETCH(int, extra);
    QString body;
    // 8000 characters cycling through all 256 byte values give an 8118-byte message, large enough
    // to arrive in several reads.
    for (int i = 0; i < 8000; ++i)
        body += QChar(QLatin1Char(char(i % 256)));
    Command request = hello(body);
    const QByteArray bytes = wire(request) + QByteArray(extra, 'x');

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    // Waits until the server has accepted the connection and created its handler, so
    // journals.front() exists.
    QTRY_COMPARE(int(journals.size()), 1);
    int from = 0;
    for (int cut : cuts) {
        // Each cut writes from the previous cut up to this one, then pauses so the piece is likely
        // read on its own.
        client.write(bytes.mid(from, cut - from));
        QVERIFY(client.waitForBytesWritten(5000));
        from = cut;
        QTest::qWait(30);
        // While the header is incomplete, no request may be delivered.
        if (cut < kHeaderSize)
            QVERIFY(journals.front().requests.isEmpty());
    }
    client.write(bytes.mid(from));
    QTRY_COMPARE(journals.front().requests.size(), 1);
    const Command got = journals.front().requests[0];
    // Exactly the declared payload: what follows belongs to the next message.
    QCOMPARE(got.payload, body);
    // The request is logged once, however many reads it took.
    QCOMPARE(journals.front().log.count(QStringLiteral("Receive request from: 127.0.0.1")), 1);
}

// An agent may send its report right behind its request, in the same write or split anywhere.
void TestEndpoint::sentWithoutWaiting_data()
{
    QTest::addColumn<int>("cutIntoReport");
    QTest::addRow("one write") << -1;
    QTest::addRow("report's header split") << 40;
    // Cuts are measured from the end of the request. 40 falls in the report's header, kHeaderSize
    // + 3 lands three bytes into its payload, and -1 sends everything in one write.
    QTest::addRow("report's payload split") << kHeaderSize + 3;
}

void TestEndpoint::sentWithoutWaiting()
{
    QFETCH(int, cutIntoReport);
    const Command request = hello(QStringLiteral("PC-7"));
    Command report;
    initCommand(report, 7, CommandType::JobResult, 0);
    report.value = ResultCode::Succeeded;
    report.payload = QStringLiteral("hello\n\n");
    report.payloadLength = report.payload.size();
    const QByteArray first = wire(request);
    const QByteArray bytes = first + wire(report);
    const int cut = cutIntoReport < 0 ? bytes.size() : first.size() + cutIntoReport;

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    client.write(bytes.left(cut));
    QVERIFY(client.waitForBytesWritten(5000));
    // The request must be handled from the first write alone, while the report's partial bytes
    // wait for the rest.
    QTRY_VERIFY(!journals.empty() && journals.front().requests.size() == 1);
    client.write(bytes.mid(cut));
    // Only once the remainder arrives can the report be completed from the bytes kept since the
    // first write.
    QTRY_COMPARE(journals.front().reports.size(), 1);
    QCOMPARE(journals.front().requests[0].payload, QStringLiteral("PC-7"));
    QCOMPARE(journals.front().reports[0].type, quint8(CommandType::JobResult));
    QCOMPARE(journals.front().reports[0].payload, QStringLiteral("hello\n\n"));
}

void TestEndpoint::refusedHeaders_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("signature");
    QTest::addColumn<qint32>("length");
    QTest::addColumn<QString>("line");
    // Each row breaks one header rule: version, signature, a negative length, or a text payload
    // one byte over kMaxTextPayload, which the expected line shows to be 67108864.
    QTest::addRow("bad version") << 2 << 0xAA << 0 << "Received Command Error: 28";
    QTest::addRow("bad signature") << 1 << 0xAB << 0 << "Received Command Error: 29";
    QTest::addRow("negative length") << 1 << 0xAA << -5 << "Refused payload length -5 of type 12";
    QTest::addRow("text beyond limit") << 1 << 0xAA << kMaxTextPayload + 1
                                       << "Refused text payload of 67108865 bytes (limit "
                                          "67108864) of type 12";
}

void TestEndpoint::refusedHeaders()
{
    QFETCH(int, version);
    QFETCH(int, signature);
    QFETCH(qint32, length);
    QFETCH(QString, line);
    Command c = hello(QString());
    c.version = quint8(version);
    c.signature = quint8(signature);
    c.payloadLength = length;

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    // Only the header is written; the server must log the failure and drop the connection without
    // waiting for a payload.
    client.write(encodeHeader(c));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(journals.size()), 1);
    QTRY_VERIFY(journals.front().log.contains(line));
    // A refused handler releases itself too.
    QTRY_COMPARE(Receiver::liveCount(), 0);
}

void TestEndpoint::fullExchange()
{
    // The sender is never deleted here; it releases itself after closing. For that reason, what
    // the test needs is copied out in the closed handler while the object still exists.
    auto *sender = new TestSender(server.serverPort(), hello());
    QStringList senderLog;
    QList<Command> responses;
    connect(sender, &Sender::closed, this, [&] {
        senderLog = sender->log;
        responses = sender->responses;
    });
    sender->start();
    // The exchange is complete once the report, sent straight after the response arrives, reaches
    // the server.
    QTRY_VERIFY(!journals.empty() && journals.front().reports.size() == 1);
    const QStringList serverLog = journals.front().log;
    QCOMPARE(journals.front().requests[0].payload, QStringLiteral("HOST"));
    QCOMPARE(journals.front().reports[0].value, quint16(236));
    QCOMPARE(journals.front().reports[0].payload, QStringLiteral("hello\n\n"));
    // The server logs request, response and report in that order.
    QCOMPARE(serverLog.mid(0, 3),
             (QStringList{"Receive request from: 127.0.0.1", "Send response to: 127.0.0.1",
                          "Receive report from: 127.0.0.1"}));
    // Closing the server side ends the sender's connection, which lets it close and release
    // itself.
    if (receivers[0])
        receivers[0]->close();
    QTRY_COMPARE(Sender::liveCount(), 0);
    QCOMPARE(senderLog.mid(0, 2),
             (QStringList{"Send request to: 127.0.0.1", "Receive response from: 127.0.0.1"}));
    QCOMPARE(responses.size(), 1);
    QCOMPARE(commandText(responses[0]), QStringLiteral("echo hi"));
    QCOMPARE(responses[0].payload, QStringLiteral("response-body"));
}

static QByteArray patternBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

void TestEndpoint::fileResponseInChunks()
{
    const QByteArray content = patternBytes(250000);
    QFile source(dir.filePath(QStringLiteral("installer.bin")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(content);
    source.close();
    // Must come before the sender connects, because the answer is read when the connection is
    // accepted.
    listen(TestReceiver::FileAnswer, source.fileName());

    auto *sender = new TestSender(server.serverPort(), hello());
    // With no report, the server handler stays open, so its progress can be counted.
    sender->sendReport = false;
    QString received;
    connect(sender, &Sender::closed, this, [&] { received = sender->receivedFile; });
    sender->start();
    QTRY_VERIFY(!journals.empty() && journals.front().progress.size() == 4);
    // Percentages are of the 250000 bytes sent: 40 and 80 are 100000 and 200000 bytes, and 100 is
    // expected twice.
    QCOMPARE(journals.front().progress, (QList<int>{40, 80, 100, 100}));
    if (receivers[0])
        receivers[0]->close();
    QTRY_COMPARE(Sender::liveCount(), 0);

    // The sender stores the file with a .tmp suffix under upload in the working directory, which
    // initTestCase made dir.
    QVERIFY(received.startsWith(dir.path() + QLatin1String("/upload/")));
    QVERIFY(received.endsWith(QLatin1String(".tmp")));
    QFile got(received);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), content);
}

void TestEndpoint::fileRequestToServer()
{
    const QByteArray content = patternBytes(123457);
    QFile source(dir.filePath(QStringLiteral("upload-me.zip")));
    QVERIFY(source.open(QIODevice::WriteOnly));
    source.write(content);
    source.close();

    Command request;
    initCommand(request, 3, CommandType::FileUpload, 12);
    // payloadLength announces the file size; the file itself, opened into sendFile before start,
    // is what follows the header.
    request.payloadLength = content.size();
    auto *sender = new TestSender(server.serverPort(), request);
    sender->sendReport = false;
    sender->sendFile.setFileName(source.fileName());
    QVERIFY(sender->sendFile.open(QIODevice::ReadOnly));
    QList<int> progress;
    connect(sender, &Sender::fileUploadStatusSignal, this, [&](int p) { progress << p; });
    sender->start();
    QTRY_VERIFY(!journals.empty() && journals.front().requests.size() == 1);
    // Reference 12 survives alongside the file, and the server's receive file must hold exactly
    // the bytes sent.
    QCOMPARE(journals.front().requests[0].reference, 12);
    QFile got(journals.front().receivedFile);
    QVERIFY(got.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), content);
    // The sender's own progress signal ends at 100.
    QCOMPARE(progress.last(), 100);
    // Without a report the handler stays open, so the test closes it before cleanup's live-count
    // check.
    if (receivers[0])
        receivers[0]->close();
}

void TestEndpoint::serverClosesWithoutAnswer()
{
    listen(TestReceiver::NoAnswer);
    auto *sender = new TestSender(server.serverPort(), hello());
    // Stays -1 until the closed handler runs, so 0 shows both that closed fired and that no
    // response came.
    int responses = -1;
    QStringList log;
    connect(sender, &Sender::closed, this, [&] {
        responses = sender->responses.size();
        log = sender->log;
    });
    sender->start();
    QTRY_COMPARE(Sender::liveCount(), 0);
    QCOMPARE(responses, 0);
    QVERIFY(!log.contains(QStringLiteral("Receive response from: 127.0.0.1")));
}

void TestEndpoint::refusedConnectionIsReleased()
{
    // Listening and then closing yields a local port where nothing listens, so the connection is
    // refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    auto *sender = new TestSender(port, hello());
    QStringList log;
    connect(sender, &Sender::closed, this, [&] { log = sender->log; });
    sender->start();
    QTRY_COMPARE(Sender::liveCount(), 0);
    // That line is Qt's socket error text for a refused connection; the sender must still release
    // itself.
    QVERIFY(log.contains(QStringLiteral("The connection was refused by the peer host.")));
}

// Exposes the temporary-file naming for a direct check.
class NamingProbe : public ReaderWriter
{
public:
    QString next()
    {
        QString failure;
        // On failure the reason is returned in place of a name, which then fails the .tmp checks.
        if (!openReceiveFile(&failure))
            return failure;
        // Only the name is needed; the file stays behind inside the test directory.
        receiveFile.close();
        return fileName;
    }
};

void TestEndpoint::sameMillisecondNamesDiffer()
{
    NamingProbe a;
    NamingProbe b;
    // Two endpoints naming files back to back, most likely within the same millisecond, must still
    // get distinct names.
    const QString first = a.next();
    const QString second = b.next();
    QVERIFY(first.endsWith(QLatin1String(".tmp")));
    QVERIFY(second.endsWith(QLatin1String(".tmp")));
    QVERIFY(first != second);
}

void TestEndpoint::unwritableUploadDirectoryCloses()
{
    QTemporaryDir other;
    const QString previous = QDir::currentPath();
    // Inside a fresh working directory, a regular file named upload keeps the upload directory
    // from being created.
    QVERIFY(QDir::setCurrent(other.path()));
    QFile blocker(other.filePath(QStringLiteral("upload")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Command c;
    initCommand(c, 1, CommandType::FileUpload, 4);
    c.payloadLength = 1000;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(5000));
    // A FileUpload that announces 1000 bytes and sends 500, so the handler has to open its receive
    // file and fails there.
    client.write(encodeHeader(c) + QByteArray(500, 'z'));
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
    // The working directory is restored before other is removed, so later tests again write under
    // dir.
    QDir::setCurrent(previous);
    // Passes once the handler has either released itself or logged that the directory could not be
    // created.
    QTRY_VERIFY(receivers[0].isNull() ||
                journals.front().log.filter(QStringLiteral("Unable to create directory")).size());
}

// A long-running agent or server must not accumulate finished endpoints.
void TestEndpoint::endpointsAreReleased()
{
    const int exchanges = 200;
    for (int i = 0; i < exchanges; ++i) {
        (new TestSender(server.serverPort(), hello()))->start();
        // Every 20 starts, waits until the server has accepted all connections so far, keeping the
        // number in flight bounded.
        if (i % 20 == 19)
            QTRY_VERIFY_WITH_TIMEOUT(int(journals.size()) == i + 1, 10000);
    }
    // Each exchange ends when processReport closes its handler, so both live counts reach zero
    // only after all 200 have finished.
    QTRY_VERIFY_WITH_TIMEOUT(Sender::liveCount() == 0 && Receiver::liveCount() == 0, 20000);
    int reports = 0;
    for (const auto &j : journals)
        reports += j.reports.size();
    // Exactly one report per exchange: none lost or doubled.
    QCOMPARE(reports, exchanges);
}

// QTEST_GUILESS_MAIN provides the QCoreApplication whose event loop drives the sockets during QTRY
// waits.
QTEST_GUILESS_MAIN(TestEndpoint)
#include "tst_endpoint.moc"
