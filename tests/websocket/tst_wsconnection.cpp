/*
 * Tests the WebSocket listener QWsServer and the QWsSocket connections it hands out, over real
 * loopback TCP, with a plain QTcpSocket acting as the browser. init gives each test a fresh server
 * on a port the OS chooses, and cleanup deletes every client made by connectClient before it
 * deletes the server. Helpers build raw RFC 6455 and hixie-76 handshakes and masked client frames.
 * open() drives one connection through the upgrade and takes it from the pending queue, and
 * serverSideOf finds the listener's own QTcpSocket child so that writes can be paced by its
 * readyRead. The tests then check framing, fragmentation, control frames, close codes, the
 * unsent-bytes cap, handshake deadlines and which objects are released when.
 */
#include "qwsserver.h"
#include "qwssocket.h"
#include "wsframe.h"
#include "wshandshake.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace
{

// Upper bound for every wait in this file. Waits end as soon as their condition holds, so only a
// failing test pays the full five seconds.
constexpr int waitMs = 5000;
// Default Sec-WebSocket-Key for every RFC 6455 request. hybiResponse carries the accept value the
// server must produce for exactly this key, so the two change together.
const char sampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";

// Lets byte sequences be written as numbers, such as the close-status halves code >> 8 and code &
// 0xFF. Callers pass values from 0 to 255.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// The defaults form a valid version-13 upgrade. keyLine replaces the whole key header line and
// version replaces the version number, which is how the refusal rows build requests the server
// must turn down. The Host value is fixed text, not the listener's real port.
QByteArray hybiRequest(const QString &keyLine = QStringLiteral("Sec-WebSocket-Key: ") +
                                                QLatin1String(sampleKey),
                       int version = 13)
{
    // The %1 and %2 arguments are filled in order, so keyLine lands on its own header line and the
    // version follows it.
    return QStringLiteral("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:1337\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\n%1\r\nSec-WebSocket-Version: %2\r\n\r\n")
        .arg(keyLine)
        .arg(version)
        .toLatin1();
}

// The exact bytes the server must send back for the default hybiRequest. Tests compare them byte
// for byte, so header order and letter case matter.
QByteArray hybiResponse()
{
    // The accept value here is tied to sampleKey. A request with any other key gets a different
    // answer.
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
}

// A hixie-76 request whose last eight bytes, after the blank line, are its body. key1 can be
// swapped to get a request the server refuses. hixieResponse only matches when the default key1 is
// used.
QByteArray hixieRequest(const QByteArray &key1 = "18x 6]8vM;54 *(5:  {   U1]8  z [  8")
{
    return QByteArray("GET /demo HTTP/1.1\r\nHost: 127.0.0.1:1337\r\nConnection: Upgrade\r\n"
                      "Upgrade: WebSocket\r\nSec-WebSocket-Key1: ") +
           key1 +
           "\r\nSec-WebSocket-Key2: 1_ tx7X d  <  nw  334J702) 7]o}` 0\r\n"
           "Origin: http://example.com\r\n\r\nTm[K T2u";
}

// Expected hixie-76 answer to the default hixieRequest. It ends with the sixteen bytes the server
// computes from both keys and the eight body bytes.
QByteArray hixieResponse()
{
    return "HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: Websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Origin: http://example.com\r\n"
           "Sec-WebSocket-Location: ws://127.0.0.1:1337/demo\r\n\r\nfQJ,fN/4F4!~K~MH";
}

// What a browser sends: every client frame masked.
QByteArray clientFrame(bool fin, quint8 opcode, const QByteArray &payload)
{
    // Any four bytes would do, because the server unmasks with the key it reads. The header built
    // with a key is followed by the payload XORed with that same key.
    const QByteArray key("\x11\x22\x33\x44");
    return WsFrame::frameHeader(fin, opcode, quint64(payload.size()), key) +
           WsFrame::applyMask(payload, key);
}

// A single final text frame, masked like every frame from clientFrame.
QByteArray clientText(const QByteArray &text)
{
    return clientFrame(true, WsFrame::Opcode::Text, text);
}

// The close payload is the status as two big-endian bytes, then the reason. For example, 1000
// becomes 0x03 (1000 >> 8) and 0xE8 (1000 & 0xFF).
QByteArray clientClose(int code, const QByteArray &reason = QByteArray())
{
    return clientFrame(true, WsFrame::Opcode::Close,
                       QByteArray(bytes({(code >> 8) & 0xFF, code & 0xFF}) + reason));
}

// How the listener names a loopback client in its refusals.
QString peerOf(const QTcpSocket *client)
{
    // The client's local port is the peer port as the server sees it. That is why this string
    // matches the first argument of QWsServer::refused.
    return QStringLiteral("127.0.0.1:%1").arg(client->localPort());
}

// Accepts a descriptor without wrapping it, as a foreign acceptor would hand it over.
class DescriptorServer : public QTcpServer
{
public:
    // Stays -1 until a connection arrives. adoptDescriptor polls it to know a descriptor is ready
    // to hand over.
    qintptr descriptor = -1;

protected:
    // Only the handle is stored, and no QTcpSocket is made for it, so the descriptor is left free
    // for QWsServer::adoptDescriptor to take.
    void incomingConnection(qintptr handle) override { descriptor = handle; }
};

} // namespace

class TestWsConnection : public QObject
{
    Q_OBJECT

    QWsServer *server = nullptr;
    // Every socket made by connectClient or adoptDescriptor. They are parented to the test object
    // and deleted in cleanup.
    QList<QTcpSocket *> clients;

    // Returns before the connection is established. Callers wait with waitForConnected, or with
    // serverSideOf, which waits too.
    QTcpSocket *connectClient()
    {
        auto *client = new QTcpSocket(this);
        clients << client;
        client->connectToHost(QHostAddress::LocalHost, server->serverPort());
        return client;
    }

    // The listener's own TCP socket for a client, to learn when the server has read a piece.
    QTcpSocket *serverSideOf(QTcpSocket *client)
    {
        // Stays null if no match is found before waitMs runs out. The callers' QVERIFY then fails
        // the test.
        QTcpSocket *found = nullptr;
        const auto lookUp = [&] {
            // The client's localPort only identifies it once the client is connected, so the
            // lookup waits for that first.
            if (client->state() != QAbstractSocket::ConnectedState)
                return false;
            // Relies on the listener keeping its TCP sockets as QObject children. A socket the
            // listener has already deleted can no longer be found here.
            for (QTcpSocket *s : server->findChildren<QTcpSocket *>())
                if (s->peerPort() == client->localPort())
                    found = s;
            return found != nullptr;
        };
        // qWaitFor runs the event loop while it polls, which lets the server accept the connection
        // in the meantime.
        return QTest::qWaitFor(lookUp, waitMs) ? found : nullptr;
    }

    // Writes and returns once the server has read these bytes.
    bool writeAndWaitRead(QTcpSocket *client, QTcpSocket *serverSide, const QByteArray &data)
    {
        // The spy is created before the write, so a readyRead that fires while the data is being
        // processed is not missed.
        QSignalSpy read(serverSide, &QIODevice::readyRead);
        client->write(data);
        // Returns true at the first readyRead after the write. This lets each piece be read by the
        // server on its own before the next piece is sent.
        return read.wait(waitMs);
    }

    QByteArray readExactly(QTcpSocket *client, int n)
    {
        // On timeout, returns whatever has arrived, so the comparison fails and shows the short
        // data instead of blocking.
        if (!QTest::qWaitFor([&] { return client->bytesAvailable() >= n; }, waitMs))
            return client->readAll();
        // Takes exactly n bytes and leaves anything after them for the next read.
        return client->read(n);
    }

    // Upgrades one client connection; the server side is returned taken from the queue.
    QWsSocket *open(QTcpSocket **clientOut, bool hixie = false)
    {
        // The spy exists before the request is sent, so the upgrade signal cannot slip past it.
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        QTcpSocket *client = connectClient();
        if (!client->waitForConnected(waitMs))
            return nullptr;
        client->write(hixie ? hixieRequest() : hybiRequest());
        // Every failure returns null before *clientOut is set, so callers only need to check the
        // returned pointer.
        if (!upgraded.wait(waitMs))
            return nullptr;
        const QByteArray expected = hixie ? hixieResponse() : hybiResponse();
        // Reading off the whole response means the client's next read starts at the server's first
        // frame.
        if (readExactly(client, expected.size()) != expected)
            return nullptr;
        *clientOut = client;
        // Taken off the queue, so tests that later inspect the queue do not see this connection.
        return server->nextPendingConnection();
    }

private slots:
    void init()
    {
        server = new QWsServer;
        // Port 0 lets the OS choose a free port; connectClient reads it back with serverPort.
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    }

    void cleanup()
    {
        // server may already be null when a test deleted it itself. Deleting a null pointer does
        // nothing.
        qDeleteAll(clients);
        clients.clear();
        delete server;
        server = nullptr;
    }

    void handshakeInPieces_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QByteArray>("response");
        // cuts are absolute offsets into the request, giving the pieces [0,7), [7,60), [60,size-2)
        // and the rest. Offset 7 falls inside the request line, 60 falls inside a header, and the
        // last piece is just the final CRLF.
        QTest::addRow("RFC 6455 cut inside a line and before the blank line")
            << hybiRequest() << QList<int>{7, 60, hybiRequest().size() - 2} << hybiResponse();
        // Cutting at size-5 leaves the headers complete but only three of the eight body bytes
        // delivered, so the upgrade must wait for the rest of the body.
        QTest::addRow("hixie-76 cut inside the eight body bytes")
            << hixieRequest() << QList<int>{30, hixieRequest().size() - 5} << hixieResponse();
    }

    void handshakeInPieces()
    {
        QFETCH(QByteArray, request);
        QFETCH(QList<int>, cuts);
        QFETCH(QByteArray, response);
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        QTcpSocket *client = connectClient();
        QTcpSocket *serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        int from = 0;
        for (int cut : cuts) {
            // Each piece is confirmed as read on the server before the check, so an early upgrade
            // would show up at the exact cut that caused it.
            QVERIFY(writeAndWaitRead(client, serverSide, request.mid(from, cut - from)));
            QCOMPARE(upgraded.count(), 0);
            from = cut;
        }
        client->write(request.mid(from));
        // The upgrade signal may already have fired during an earlier wait, and waiting for it
        // again would time out.
        QVERIFY(upgraded.count() || upgraded.wait(waitMs));
        QCOMPARE(readExactly(client, response.size()), response);
        QVERIFY(server->nextPendingConnection());
        // Exactly one connection is queued, even though the request arrived in several reads.
        QVERIFY(!server->nextPendingConnection());
    }

    void refusedRequestAllowsRetry_data()
    {
        QTest::addColumn<QByteArray>("bad");
        const QString key = QLatin1String(sampleKey);
        // One character short of the full key, taken from sampleKey.
        QTest::addRow("key of 23 characters")
            << hybiRequest(QStringLiteral("Sec-WebSocket-Key: ") + key.left(23));
        // Valid key but wrong version, so the server must refuse it.
        QTest::addRow("version 5 with Sec-WebSocket-Key")
            << hybiRequest(QStringLiteral("Sec-WebSocket-Key: ") + key, 5);
        QTest::addRow("hixie-76 key without spaces") << hixieRequest("1234567");
        QTest::addRow("plain HTTP request") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    }

    // A refused request gets no answer; the same connection can still upgrade afterwards.
    void refusedRequestAllowsRetry()
    {
        QFETCH(QByteArray, bad);
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        QTcpSocket *client = connectClient();
        QTcpSocket *serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        // The bad request has been read, yet it brings no upgrade and no disconnect. The next
        // lines retry on the same socket.
        QVERIFY(writeAndWaitRead(client, serverSide, bad));
        QCOMPARE(upgraded.count(), 0);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
        client->write(hybiRequest());
        QVERIFY(upgraded.wait(waitMs));
        // The retry gets the normal response, which also shows no refusal text was written before
        // it.
        QCOMPARE(readExactly(client, hybiResponse().size()), hybiResponse());
        QCOMPARE(upgraded.count(), 1);
    }

    void framesBehindHandshakeAreKept()
    {
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        QTcpSocket *client = connectClient();
        QVERIFY(client->waitForConnected(waitMs));
        // Request and frame go out in one write, so they can arrive in the same read. The bytes
        // after the handshake must then be kept for the upgraded socket.
        client->write(hybiRequest() + clientText("early"));
        QVERIFY(upgraded.wait(waitMs));
        QWsSocket *ws = server->nextPendingConnection();
        // The spy is attached only after nextPendingConnection. For it to see the early frame, the
        // frame must be emitted after this point, on a later turn of the event loop.
        QSignalSpy texts(ws, qOverload<QString>(&QWsSocket::frameReceived));
        QVERIFY(texts.wait(waitMs));
        QCOMPARE(texts.first().first().toString(), QStringLiteral("early"));
    }

    void incomingMessages_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<QByteArray>>("binaries");
        QTest::addColumn<QByteArray>("reply");
        using namespace WsFrame;
        const QByteArray hello = clientText("Hello");
        QTest::addRow("masked text") << QList<QByteArray>{hello} << QStringList{"Hello"}
                                     << QList<QByteArray>{} << QByteArray();
        // frameHeader without a key builds an unmasked header; opcode 1 is text. The server still
        // accepts the frame.
        QTest::addRow("unmasked text")
            << QList<QByteArray>{QByteArray(frameHeader(true, 1, 5) + "Hello")}
            << QStringList{"Hello"} << QList<QByteArray>{} << QByteArray();
        // hello is 11 bytes: 2 header bytes, 4 key bytes and 5 payload bytes. left(1) is the first
        // header byte; mid(1,3) is the second header byte plus key bytes 0–1; mid(4,5) is key
        // bytes 2–3 plus payload bytes 0–2; mid(9) is the last two payload bytes.
        QTest::addRow("one frame cut in header, key and payload")
            << QList<QByteArray>{hello.left(1), hello.mid(1, 3), hello.mid(4, 5), hello.mid(9)}
            << QStringList{"Hello"} << QList<QByteArray>{} << QByteArray();
        QTest::addRow("two frames in one segment")
            << QList<QByteArray>{QByteArray(clientText("one") + clientText("two"))}
            << QStringList{"one", "two"} << QList<QByteArray>{} << QByteArray();
        QTest::addRow("empty text") << QList<QByteArray>{clientText("")} << QStringList{""}
                                    << QList<QByteArray>{} << QByteArray();
        QTest::addRow("UTF-8 text") << QList<QByteArray>{clientText("h\xC3\xA9llo \xE2\x9C\x93")}
                                    << QStringList{QString::fromUtf8("h\xC3\xA9llo \xE2\x9C\x93")}
                                    << QList<QByteArray>{} << QByteArray();
        // The explicit length 4 keeps the zero bytes, which must reach the text signal unchanged.
        QTest::addRow("text with zero bytes")
            << QList<QByteArray>{clientText(QByteArray("a\0b\0", 4))}
            << QStringList{QString::fromLatin1("a\0b\0", 4)} << QList<QByteArray>{} << QByteArray();
        // The first fragment ends partway through a multi-byte character. UTF-8 validity must be
        // judged on the whole message, not on each fragment.
        QTest::addRow("UTF-8 character cut between two fragments")
            << QList<QByteArray>{clientFrame(false, Opcode::Text, "h\xE2"),
                                 clientFrame(true, Opcode::Continuation, "\x9C\x93")}
            << QStringList{QString::fromUtf8("h\xE2\x9C\x93")} << QList<QByteArray>{}
            << QByteArray();
        // 125 bytes is the largest payload a control frame may carry. The reply's 0x8A is FIN plus
        // the pong opcode and 0x7D is 125, with no mask.
        QTest::addRow("ping of 125 bytes echoed")
            << QList<QByteArray>{clientFrame(true, Opcode::Ping, QByteArray(125, 'p'))}
            << QStringList{} << QList<QByteArray>{}
            << QByteArray(bytes({0x8A, 0x7D}) + QByteArray(125, 'p'));
        // The ping between fragments is answered at once and does not break the text that is being
        // assembled.
        QTest::addRow("fragmented text with a ping between the fragments")
            << QList<QByteArray>{clientFrame(false, Opcode::Text, "Hel"),
                                 clientFrame(true, Opcode::Ping, "p"),
                                 clientFrame(true, Opcode::Continuation, "lo")}
            << QStringList{"Hello"} << QList<QByteArray>{} << bytes({0x8A, 0x01, 'p'});
        // Continuation frames carry no type of their own, so the whole message is binary because
        // its first frame was.
        QTest::addRow("fragmented binary typed by its first frame")
            << QList<QByteArray>{clientFrame(false, Opcode::Binary, QByteArray("\x00\x01", 2)),
                                 clientFrame(false, Opcode::Continuation, "\x02"),
                                 clientFrame(true, Opcode::Continuation, "\x03")}
            << QStringList{} << QList<QByteArray>{QByteArray("\x00\x01\x02\x03", 4)}
            << QByteArray();
        QTest::addRow("ping answered with its payload")
            << QList<QByteArray>{clientFrame(true, Opcode::Ping, "ping")} << QStringList{}
            << QList<QByteArray>{} << QByteArray(bytes({0x8A, 0x04}) + "ping");
        // A frame with opcode 3 is skipped and the connection goes on, unlike the rows in
        // protocolErrorFailsConnection.
        QTest::addRow("unknown opcode ignored")
            << QList<QByteArray>{clientFrame(true, 3, "x"), clientText("after")}
            << QStringList{"after"} << QList<QByteArray>{} << QByteArray();
        QTest::addRow("stray continuation ignored")
            << QList<QByteArray>{clientFrame(true, Opcode::Continuation, "x")} << QStringList{}
            << QList<QByteArray>{} << QByteArray();
        QTest::addRow("unsolicited pong ignored")
            << QList<QByteArray>{clientFrame(true, Opcode::Pong, "")} << QStringList{}
            << QList<QByteArray>{} << QByteArray();
    }

    void incomingMessages()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QStringList, texts);
        QFETCH(QList<QByteArray>, binaries);
        QFETCH(QByteArray, reply);
        // Stays null if open fails; the QVERIFY on ws stops the test before client is used.
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QTcpSocket *serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        QSignalSpy textSpy(ws, qOverload<QString>(&QWsSocket::frameReceived));
        QSignalSpy binarySpy(ws, qOverload<QByteArray>(&QWsSocket::frameReceived));
        // Stays empty in every row: an unsolicited pong emits nothing, and the server's own answer
        // to a ping never emits pong.
        QSignalSpy pongSpy(ws, &QWsSocket::pong);
        for (const QByteArray &chunk : chunks)
            QVERIFY(writeAndWaitRead(client, serverSide, chunk));
        // A closing text marks the end of what this row sent.
        client->write(clientText("END"));
        // Ignored frames emit nothing, so this END text is what proves that every earlier chunk
        // has been processed before the counts are compared.
        QTRY_VERIFY_WITH_TIMEOUT(!textSpy.isEmpty() &&
                                     textSpy.last().first().toString() == QLatin1String("END"),
                                 waitMs);
        QStringList gotTexts;
        for (const QList<QVariant> &args : textSpy)
            gotTexts << args.first().toString();
        QCOMPARE(gotTexts, texts + QStringList{"END"});
        QList<QByteArray> gotBinaries;
        for (const QList<QVariant> &args : binarySpy)
            gotBinaries << args.first().toByteArray();
        QCOMPARE(gotBinaries, binaries);
        QCOMPARE(pongSpy.count(), 0);
        // The reply was written before END was handled, so it is already on its way. Afterwards,
        // no further bytes may have been sent.
        if (!reply.isEmpty())
            QCOMPARE(readExactly(client, reply.size()), reply);
        QCOMPARE(client->bytesAvailable(), 0);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    }

    void oversizeFrameClosesConnection()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QSignalSpy gone(ws, &QAbstractSocket::disconnected);
        // Only the header is sent, with no payload. The declared length alone, one over
        // maxPayloadSize, must make the server close the connection without waiting for the data.
        client->write(WsFrame::frameHeader(true, 2, WsFrame::maxPayloadSize + 1,
                                           QByteArray("\x01\x02\x03\x04")));
        QCOMPARE(readExactly(client, 4), bytes({0x88, 0x02, 0x03, 0xF1})); // 1009
        // The disconnect may already have happened while readExactly was waiting, and waiting for
        // it again would time out.
        QVERIFY(gone.count() || gone.wait(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    }

    void peerCloseIsAnswered_data()
    {
        QTest::addColumn<QByteArray>("closeFrame");
        QTest::addColumn<QByteArray>("reply");
        QTest::addRow("no status")
            << clientFrame(true, WsFrame::Opcode::Close, QByteArray()) << bytes({0x88, 0x00});
        // Each allowed status is echoed as two bytes. For example, 4999 becomes 0x13 (4999 >> 8)
        // and 0x87 (4999 & 0xFF).
        for (int code : {1000, 1001, 1003, 1007, 1011, 1014, 3000, 4999})
            QTest::addRow("status %d", code)
                << clientClose(code) << bytes({0x88, 0x02, code >> 8, code & 0xFF});
        QTest::addRow("status 1000 with a UTF-8 reason")
            << clientClose(1000, "bye \xE2\x9C\x93") << bytes({0x88, 0x02, 0x03, 0xE8});
    }

    // A close a peer may send is echoed with its status (the reason is not sent back).
    void peerCloseIsAnswered()
    {
        QFETCH(QByteArray, closeFrame);
        QFETCH(QByteArray, reply);
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QSignalSpy refusals(server, &QWsServer::refused);
        QSignalSpy gone(ws, &QAbstractSocket::disconnected);
        client->write(closeFrame);
        QCOMPARE(readExactly(client, reply.size()), reply);
        QVERIFY(gone.count() || gone.wait(waitMs));
        QCOMPARE(ws->state(), QAbstractSocket::UnconnectedState);
        // A valid close from the peer is an orderly end, not a refusal, so the listener reports
        // nothing.
        QCOMPARE(refusals.count(), 0);
    }

    void protocolErrorFailsConnection_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<int>("closeCode");
        using namespace WsFrame;
        // Control frames must be final and at most 125 bytes long. Breaking either rule gets
        // status 1002.
        QTest::addRow("ping without FIN")
            << QList<QByteArray>{clientFrame(false, Opcode::Ping, "p")} << 1002;
        QTest::addRow("ping of 126 bytes")
            << QList<QByteArray>{clientFrame(true, Opcode::Ping, QByteArray(126, 'p'))} << 1002;
        QTest::addRow("pong of 200 bytes")
            << QList<QByteArray>{clientFrame(true, Opcode::Pong, QByteArray(200, 'p'))} << 1002;
        QTest::addRow("close without FIN")
            << QList<QByteArray>{clientFrame(false, Opcode::Close, bytes({0x03, 0xE8}))} << 1002;
        // A 2-byte status plus a 124-byte reason gives a payload of 126, one over the
        // control-frame limit.
        QTest::addRow("close of 126 bytes")
            << QList<QByteArray>{clientClose(1000, QByteArray(124, 'r'))} << 1002;
        QTest::addRow("close with a one-byte payload")
            << QList<QByteArray>{clientFrame(true, Opcode::Close, bytes({0x03}))} << 1002;
        // Statuses a peer may not send are also answered with 1002, the same as malformed frames.
        for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535})
            QTest::addRow("close status %d", code) << QList<QByteArray>{clientClose(code)} << 1002;
        // Bad UTF-8 in a close reason or in a text message gets 1007 instead of 1002.
        QTest::addRow("close reason not UTF-8")
            << QList<QByteArray>{clientClose(1000, "\xFF")} << 1007;
        QTest::addRow("text in Latin-1") << QList<QByteArray>{clientText("caf\xE9")} << 1007;
        QTest::addRow("text with an overlong slash")
            << QList<QByteArray>{clientText("\xC0\xAF")} << 1007;
        QTest::addRow("text with a surrogate")
            << QList<QByteArray>{clientText("\xED\xA0\x80")} << 1007;
        // Each fragment on its own is acceptable. The failure only shows when the final, empty
        // continuation ends the message on an unfinished character.
        QTest::addRow("text whose last character is never finished")
            << QList<QByteArray>{clientFrame(false, Opcode::Text, "ok\xE2\x9C"),
                                 clientFrame(true, Opcode::Continuation, "")}
            << 1007;
    }

    // The connection is failed with the status that says why, and the listener reports it.
    void protocolErrorFailsConnection()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(int, closeCode);
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        // Captured while the client is still connected, because the comparison below happens after
        // the disconnect.
        const QString peer = peerOf(client);
        QSignalSpy refusals(server, &QWsServer::refused);
        QSignalSpy texts(ws, qOverload<QString>(&QWsSocket::frameReceived));
        QSignalSpy gone(ws, &QAbstractSocket::disconnected);
        // Written without waiting, so the bad frames and the following text can arrive together in
        // one read.
        for (const QByteArray &frame : frames)
            client->write(frame);
        // Whatever follows a refused frame is never acted on.
        client->write(clientText("after"));
        // closeFrame(code) is four bytes: a 2-byte header and the 2-byte status.
        QCOMPARE(readExactly(client, 4), WsFrame::closeFrame(quint16(closeCode)));
        QVERIFY(gone.count() || gone.wait(waitMs));
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
        // Nothing may follow the close frame, not even an answer to a frame that came after the
        // error.
        QCOMPARE(client->bytesAvailable(), 0);
        QCOMPARE(texts.count(), 0);
        QCOMPARE(refusals.count(), 1);
        QCOMPARE(refusals.first().at(0).toString(), peer);
        const QString reason = refusals.first().at(1).toString();
        // The refusal reason must name the close status, for example "1002".
        QVERIFY2(reason.contains(QString::number(closeCode)), qPrintable(reason));
    }

    // A page that stops reading is dropped once the cap is reached, not fed without bound.
    void stalledReaderIsRefused()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        const QString peer = peerOf(client);
        QTcpSocket *serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        // The client leaves what arrives in the kernel, which soon stops taking more.
        client->setReadBufferSize(1);
        QSignalSpy refusals(server, &QWsServer::refused);
        QSignalSpy gone(ws, &QAbstractSocket::disconnected);
        // 1 MiB per message; the loop below sends at most 64 of them.
        const QString message(1024 * 1024, QLatin1Char('m'));
        qint64 result = 0;
        // Far more than loopback buffers and the cap hold together.
        for (int sent = 0; sent < 64 && result >= 0; ++sent) {
            result = ws->sendText(message);
            // The queue never goes past the cap. The extra 4 bytes leave room for the four-byte
            // close frame with status 1008 that is queued after the messages.
            QVERIFY(serverSide->bytesToWrite() <= QWsSocket::maxUnsentBytes + 4);
            // Gives the socket a chance to push queued bytes into the kernel between sends.
            QCoreApplication::processEvents();
        }
        QCOMPARE(result, qint64(-1));
        // Once refused, the connection rejects every later send as well.
        QCOMPARE(ws->sendText(QStringLiteral("later")), qint64(-1));
        QCOMPARE(refusals.count(), 1);
        QCOMPARE(refusals.first().at(0).toString(), peer);
        QVERIFY(refusals.first().at(1).toString().contains(QLatin1String("1008")));

        // When the page reads again it finds the close frame behind the queued messages.
        client->setReadBufferSize(0);
        QByteArray tail;
        const auto drain = [&] {
            // Keeps only the last four bytes seen, so draining tens of megabytes needs no large
            // buffer. At the end, tail holds the final frame.
            tail = QByteArray(tail + client->readAll()).right(4);
            return client->state() == QAbstractSocket::UnconnectedState &&
                   client->bytesAvailable() == 0;
        };
        // Waits until the socket is both disconnected and fully drained, so that tail really is
        // the last thing sent.
        QVERIFY(QTest::qWaitFor(drain, waitMs));
        QCOMPARE(tail, WsFrame::closeFrame(1008));
        QVERIFY(gone.count() || gone.wait(waitMs));
    }

    // The cap spares a page that reads: a message beyond the cap alone, and many in a row.
    void readerKeepingUpIsServed()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QSignalSpy refusals(server, &QWsServer::refused);
        qint64 received = 0;
        connect(client, &QIODevice::readyRead, this,
                [&received, client] { received += client->readAll().size(); });
        // The first message alone is larger than maxUnsentBytes and must still go through. After
        // it come twelve 1 MiB messages.
        QList<int> sizes{int(QWsSocket::maxUnsentBytes) + 1000};
        for (int i = 0; i < 12; ++i)
            sizes << 1024 * 1024;
        qint64 expected = 0;
        for (int size : sizes) {
            const qint64 written = ws->sendText(QString(size, QLatin1Char('k')));
            // The return value counts frame headers as well as the text, so it is larger than the
            // character count.
            QVERIFY(written > size);
            expected += written;
            // Each message must fully arrive before the next one is sent, so the unsent bytes
            // drain between sends.
            QTRY_COMPARE_WITH_TIMEOUT(received, expected, waitMs);
        }
        QCOMPARE(refusals.count(), 0);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    }

    void sendWritesFrames()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        const QString text(3000, QLatin1Char('t'));
        QByteArray expected;
        // The text is 3000 single-byte characters, so toLatin1 gives the same bytes that sendText
        // encodes. The expected wire bytes come from the same framing helper, and sendText returns
        // their count.
        for (const QByteArray &f : WsFrame::splitIntoFrames(text.toLatin1(), false, 0, false))
            expected += f;
        QCOMPARE(ws->sendText(text), qint64(expected.size()));
        QCOMPARE(readExactly(client, expected.size()), expected);

        // The server's own frames are never masked, binary ones included.
        const QByteArray data(200, '\x07');
        // 200 bytes in one frame: 0x82 is FIN plus binary, 0x7E says a 16-bit length follows, and
        // 0x00C8 is 200. That makes 4 header bytes and no mask key.
        QCOMPARE(ws->sendBinary(data), qint64(data.size() + 4));
        QCOMPARE(readExactly(client, data.size() + 4),
                 QByteArray(bytes({0x82, 0x7E, 0x00, 0xC8}) + data));
        // 3000 bytes go out as three frames with a 4-byte header each. The first frame starts with
        // 0x02 (binary, FIN clear) and 0x7E (a 16-bit length).
        QCOMPARE(ws->sendBinary(QByteArray(3000, 'b')), qint64(3000 + 3 * 4));
        const QByteArray frames = readExactly(client, 3000 + 3 * 4);
        QCOMPARE(quint8(frames.at(0)), quint8(0x02));
        QCOMPARE(quint8(frames.at(1)), quint8(0x7E));
    }

    void pingMeasuresPong()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QSignalSpy pongs(ws, &QWsSocket::pong);
        ws->ping();
        // The ping is empty: 0x89 is FIN plus the ping opcode, followed by a zero length.
        QCOMPARE(readExactly(client, 2), bytes({0x89, 0x00}));
        QTimer::singleShot(250, client, [client] {
            client->write(clientFrame(true, WsFrame::Opcode::Pong, QByteArray()));
        });
        QVERIFY(pongs.wait(waitMs));
        // The pong signal carries the time since the ping. It must be at least the 250 ms delay
        // and less than that delay plus waitMs.
        const quint64 elapsed = pongs.first().first().toULongLong();
        QVERIFY2(elapsed >= 250 && elapsed < 250 + quint64(waitMs),
                 QByteArray::number(elapsed).constData());
    }

    void closeFromServer_data()
    {
        QTest::addColumn<bool>("hixie");
        QTest::addColumn<bool>("viaDisconnectFromHost");
        QTest::addColumn<QByteArray>("closeFrame");
        // The expected close bytes for each framing: an empty RFC 6455 close frame, or the
        // hixie-76 0xFF 0x00 pair.
        QTest::addRow("RFC 6455") << false << false << bytes({0x88, 0x00});
        QTest::addRow("hixie-76") << true << false << bytes({0xFF, 0x00});
        QTest::addRow("RFC 6455 through disconnectFromHost")
            << false << true << bytes({0x88, 0x00});
    }

    void closeFromServer()
    {
        QFETCH(bool, hixie);
        QFETCH(bool, viaDisconnectFromHost);
        QFETCH(QByteArray, closeFrame);
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client, hixie);
        QVERIFY(ws);
        QSignalSpy closing(ws, &QIODevice::aboutToClose);
        QSignalSpy gone(ws, &QAbstractSocket::disconnected);
        // A ping is the same two bytes in either framing.
        ws->ping();
        QCOMPARE(readExactly(client, 2), bytes({0x89, 0x00}));
        if (viaDisconnectFromHost)
            ws->disconnectFromHost();
        else
            ws->close();
        QCOMPARE(readExactly(client, 2), closeFrame);
        QVERIFY(gone.count() || gone.wait(waitMs));
        // aboutToClose fires exactly once, whether the close came from close or from
        // disconnectFromHost.
        QCOMPARE(closing.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    }

    void hixieFraming()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client, true);
        QVERIFY(ws);
        // Connections upgraded through hixie-76 report version 0; RFC 6455 ones report 13, as
        // adoptDescriptor checks.
        QCOMPARE(int(ws->version()), 0);
        QTcpSocket *serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        QSignalSpy texts(ws, qOverload<QString>(&QWsSocket::frameReceived));
        // A frame whose end has not arrived waits for it.
        QVERIFY(writeAndWaitRead(client, serverSide, QByteArray("\x00hel", 4)));
        QCOMPARE(texts.count(), 0);
        QVERIFY(writeAndWaitRead(client, serverSide, QByteArray("lo\xFF", 3)));
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.takeFirst().first().toString(), QStringLiteral("hello"));
        // Zero bytes are text like any other, not its end.
        QVERIFY(writeAndWaitRead(client, serverSide, QByteArray("\x00z\x00z\xFF", 5)));
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.takeFirst().first().toString(), QString::fromLatin1("z\0z", 3));
        // An empty message and the closing frame deliver nothing and keep the connection.
        client->write(QByteArray("\x00\xFF\xFF\x00\x00"
                                 "again\xFF",
                                 11));
        QVERIFY(texts.wait(waitMs));
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.first().first().toString(), QStringLiteral("again"));
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);

        const QString accented = QString::fromUtf8("h\xC3\xA9");
        // Hixie-76 output is 0x00, the UTF-8 bytes and 0xFF. Here that is three UTF-8 bytes plus
        // two markers, which makes 5.
        QCOMPARE(ws->sendText(accented), qint64(5));
        QCOMPARE(readExactly(client, 5), QByteArray("\x00h\xC3\xA9\xFF", 5));
    }

    void pendingQueueLimit()
    {
        // Only two upgraded connections may wait in the queue. The third client sends a valid
        // request but gets closed with no answer.
        server->setMaxPendingConnections(2);
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        QList<QTcpSocket *> three;
        for (int i = 0; i < 3; ++i) {
            three << connectClient();
            QVERIFY(three.last()->waitForConnected(waitMs));
            three.last()->write(hybiRequest());
            // The third request brings no newConnection signal, so there is nothing to wait for.
            if (i < 2)
                QVERIFY(upgraded.wait(waitMs));
        }
        QTRY_COMPARE_WITH_TIMEOUT(three.last()->state(), QAbstractSocket::UnconnectedState, waitMs);
        QCOMPARE(three.last()->bytesAvailable(), 0);
        QCOMPARE(upgraded.count(), 2);
        QVERIFY(server->nextPendingConnection());
        QVERIFY(server->nextPendingConnection());
        // The third request did not replace either queued connection.
        QVERIFY(!server->nextPendingConnection());
    }

    void adoptDescriptor()
    {
        // A separate plain listener accepts the connection, so the WebSocket server receives only
        // the bare descriptor.
        DescriptorServer acceptor;
        QVERIFY(acceptor.listen(QHostAddress::LocalHost, 0));
        auto *client = new QTcpSocket(this);
        clients << client;
        client->connectToHost(QHostAddress::LocalHost, acceptor.serverPort());
        QTRY_VERIFY_WITH_TIMEOUT(acceptor.descriptor != -1, waitMs);
        QSignalSpy upgraded(server, &QWsServer::newConnection);
        server->adoptDescriptor(int(acceptor.descriptor));
        // The count is checked with no wait: adopting emits newConnection at once, and the
        // connection is treated as already upgraded to version 13 without any handshake.
        QCOMPARE(upgraded.count(), 1);
        QWsSocket *ws = server->nextPendingConnection();
        QVERIFY(ws);
        QCOMPARE(int(ws->version()), 13);
        QCOMPARE(ws->peerPort(), client->localPort());
        QCOMPARE(ws->peerAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(ws->state(), QAbstractSocket::ConnectedState);
        QSignalSpy texts(ws, qOverload<QString>(&QWsSocket::frameReceived));
        client->write(clientText("adopted"));
        QVERIFY(texts.wait(waitMs));
        QCOMPARE(texts.first().first().toString(), QStringLiteral("adopted"));
        ws->sendText(QStringLiteral("x"));
        // 0x81 is FIN plus text and 0x01 is the length of "x". There is no mask key.
        QCOMPARE(readExactly(client, 3), QByteArray("\x81\x01x"));
    }

    void unfinishedHandshakeIsClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("reason");
        const QString late = QStringLiteral("not finished");
        // The short 200 ms deadline closes these connections quickly, and the reason must say "not
        // finished".
        QTest::addRow("nothing sent") << QByteArray() << 200 << late;
        QTest::addRow("request without its blank line")
            << QByteArray("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n") << 200 << late;
        QTest::addRow("hixie-76 request without its body")
            << hixieRequest().left(hixieRequest().size() - 3) << 200 << late;
        // Two requests, both refused. Refusals do not keep the connection alive past its deadline.
        QTest::addRow("refused requests only")
            << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\nGET / HTTP/1.1\r\n\r\n") << 200 << late;
        // This row keeps the default deadline, so the close must come from the size check, with
        // its own reason.
        QTest::addRow("headers beyond the size cap")
            << QByteArray(WsHandshake::maxRequestSize + 1, 'h')
            << QWsServer::defaultHandshakeTimeout << QStringLiteral("larger than");
    }

    void unfinishedHandshakeIsClosed()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, timeoutMs);
        QFETCH(QString, reason);
        server->setHandshakeTimeout(timeoutMs);
        QSignalSpy refusals(server, &QWsServer::refused);
        QTcpSocket *client = connectClient();
        QVERIFY(client->waitForConnected(waitMs));
        const QString peer = peerOf(client);
        // Writing an empty array sends nothing, which gives the "nothing sent" row a connection
        // that stays silent.
        client->write(sent);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
        QCOMPARE(client->bytesAvailable(), 0);
        // Earlier refusals, such as those for the refused requests, may come first. The last one
        // names why the connection was closed.
        QVERIFY(!refusals.isEmpty());
        QCOMPARE(refusals.last().at(0).toString(), peer);
        const QString got = refusals.last().at(1).toString();
        QVERIFY2(got.contains(reason), qPrintable(got));
    }

    void deadlineSparesUpgradedConnections()
    {
        // Every connection from here on gets a 300 ms deadline to finish its handshake.
        server->setHandshakeTimeout(300);
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        // Accepted after the upgrade, so its deadline passes after the upgraded one's would.
        QTcpSocket *silent = connectClient();
        QVERIFY(silent->waitForConnected(waitMs));
        // The silent client is closed by its deadline. By then the upgraded client's earlier
        // deadline has also passed, so checking the upgraded client next shows that upgrading
        // cancels the deadline.
        QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, waitMs);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(ws->sendText(QStringLiteral("x")), qint64(3));
        QCOMPARE(readExactly(client, 3), QByteArray("\x81\x01x"));
    }

    void clientLeavingBeforeUpgradeIsReleased()
    {
        QTcpSocket *client = connectClient();
        // QPointer turns null when the listener deletes its socket, which is what the wait below
        // checks for.
        QPointer<QTcpSocket> serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        // A partial request followed by an abort leaves the server with a connection that is still
        // mid-handshake, which it must release.
        client->write("GET /chat HTTP/1.1\r\n");
        client->abort();
        QTRY_VERIFY_WITH_TIMEOUT(serverSide.isNull(), waitMs);
    }

    void releasedSocketReleasesItsConnection()
    {
        QTcpSocket *client = nullptr;
        QWsSocket *ws = open(&client);
        QVERIFY(ws);
        QPointer<QTcpSocket> serverSide = serverSideOf(client);
        QVERIFY(serverSide);
        // Deleting the QWsSocket must also free the listener's TCP socket and close the
        // connection.
        delete ws;
        QTRY_VERIFY_WITH_TIMEOUT(serverSide.isNull(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
    }

    void listenerDestroyedWithLiveConnections()
    {
        QTcpSocket *client = nullptr;
        QPointer<QWsSocket> ws = open(&client);
        QVERIFY(ws);
        // The deleteLater link would only act on a later turn of the event loop. The check below
        // happens before any such turn.
        connect(ws, &QAbstractSocket::disconnected, ws, &QObject::deleteLater);
        QTcpSocket *waiting = connectClient();
        // A second client is connected but not upgraded, so the destructor has to handle both
        // kinds of connection.
        QVERIFY(serverSideOf(waiting));
        delete server;
        server = nullptr;
        // No event loop has run yet, so the taken connection must have been destroyed while the
        // listener itself was being destroyed.
        QVERIFY(ws.isNull());
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(waiting->state(), QAbstractSocket::UnconnectedState, waitMs);
    }
};

// Runs the tests with a QCoreApplication, since no GUI is needed.
QTEST_GUILESS_MAIN(TestWsConnection)
#include "tst_wsconnection.moc"
