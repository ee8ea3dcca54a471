/*
 * Unit tests for the WebSocket layer's frame and text helpers: splitting a message into frames,
 * building frame headers, parsing frames of the length-prefixed protocol (parseHybiFrame) and of
 * the older sentinel-delimited one (parseHixieFrame), and checking UTF-8. Most slots are
 * data-driven, pairing a *_data table with a test that fetches each row. Frames built by one
 * helper (frameHeader, applyMask) are fed to the parsers, so the writer and the reader are checked
 * against each other. Every test calls only static functions; no socket is opened and no state is
 * kept between rows.
 */
#include "qwssocket.h"
#include "wsframe.h"
#include "wsmessage.h"

#include <QtTest>

// Registering both enums as metatypes lets addColumn and QFETCH carry them in data rows.
Q_DECLARE_METATYPE(WsParseStatus)
Q_DECLARE_METATYPE(WsFrame::HixieKind)

namespace
{

// Builds raw bytes from ints, each cut to a char, so header bytes such as 0x81 or 0xFF can be
// written as plain numbers without string escapes.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Header length of an unmasked frame as written by the writer.
int headerSize(const QByteArray &frame)
{
    // The 0x7F mask drops the mask bit of the second byte. 126 means two extra length bytes (4 in
    // all) and 127 means eight more (10); for example, 0x7E gives 4. No key is counted, so this
    // fits only unmasked frames.
    const int length = quint8(frame.at(1)) & 0x7F;
    return length == 126 ? 4 : length == 127 ? 10 : 2;
}

} // namespace

class TestWsFrame : public QObject
{
    Q_OBJECT
private slots:
    // This is the frame limit used when a caller passes 0, as the rows of textFrames_data expect.
    void defaultLimit() { QCOMPARE(QWsSocket::defaultFrameLimit, 1400); }

    // Each row gives the message size, the caller's frame limit (0 for the default), the expected
    // header bytes of each frame and each frame's payload size. Going by the checks in
    // maskedFramesShareOneKeyPerMessage, the first byte holds the final bit 0x80 and the opcode in
    // its low bits: 0x81 is one final text frame, 0x01 opens a fragmented one, 0x00 continues it
    // and 0x80 ends it.
    void textFrames_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frameLimit");
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QList<int>>("payloadSizes");

        QTest::addRow("empty") << 0 << 0 << QList<QByteArray>{bytes({0x81, 0x00})} << QList<int>{0};
        QTest::addRow("five characters")
            << 5 << 0 << QList<QByteArray>{bytes({0x81, 0x05})} << QList<int>{5};
        QTest::addRow("125 bytes, 7-bit length")
            << 125 << 0 << QList<QByteArray>{bytes({0x81, 0x7D})} << QList<int>{125};
        // 200 does not fit the 7-bit field, so 0x7E is followed by 200 as two big-endian bytes,
        // 0x00 0xC8.
        QTest::addRow("200 bytes, 16-bit length")
            << 200 << 0 << QList<QByteArray>{bytes({0x81, 0x7E, 0x00, 0xC8})} << QList<int>{200};
        // With the default 1400-byte limit, 3000 bytes split into 1400 + 1400 + 200; 1400 is
        // 0x0578.
        QTest::addRow("3000 bytes in three frames")
            << 3000 << 0
            << QList<QByteArray>{bytes({0x01, 0x7E, 0x05, 0x78}), bytes({0x00, 0x7E, 0x05, 0x78}),
                                 bytes({0x80, 0x7E, 0x00, 0xC8})}
            << QList<int>{1400, 1400, 200};
        // A message of exactly the limit is expected to end with a separate empty final frame.
        QTest::addRow("exactly 1400 bytes")
            << 1400 << 0 << QList<QByteArray>{bytes({0x01, 0x7E, 0x05, 0x78}), bytes({0x80, 0x00})}
            << QList<int>{1400, 0};
        // The caller's limit of 100000 lets 70000 (0x011170) stay in one frame, whose length needs
        // the 64-bit form after 0x7F.
        QTest::addRow("70000 bytes in one frame, 64-bit length")
            << 70000 << 100000
            << QList<QByteArray>{bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70})}
            << QList<int>{70000};
        // A limit of 2 cuts 5 bytes into 2 + 2 + 1.
        QTest::addRow("caller's limit")
            << 5 << 2
            << QList<QByteArray>{bytes({0x01, 0x02}), bytes({0x00, 0x02}), bytes({0x80, 0x01})}
            << QList<int>{2, 2, 1};
    }

    void textFrames()
    {
        QFETCH(int, size);
        QFETCH(int, frameLimit);
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QList<int>, payloadSizes);
        // A repeating alphabet gives the payload varying bytes instead of one character
        // throughout.
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char('a' + i % 26);

        // With both flags false the frames come out unmasked, so their headers are fixed bytes
        // that can be compared directly.
        const QList<QByteArray> frames = WsFrame::splitIntoFrames(data, false, frameLimit, false);
        QCOMPARE(frames.size(), headers.size());
        QByteArray joined;
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames.at(i).left(headers.at(i).size()), headers.at(i));
            // The payload size comes from the frame length less the header size read from the
            // length field, independently of the expected header bytes.
            QCOMPARE(frames.at(i).size() - headerSize(frames.at(i)), payloadSizes.at(i));
            // Stripping each header and concatenating the rest must rebuild the message byte for
            // byte.
            joined += frames.at(i).mid(headers.at(i).size());
        }
        QCOMPARE(joined, data);
    }

    void maskedFramesShareOneKeyPerMessage()
    {
        const QByteArray data(3000, 'z');
        // With both flags set, 3000 bytes make three masked frames. Each uses the 16-bit length
        // form, so the key sits at bytes 4 to 7 and the payload starts at byte 8.
        const QList<QByteArray> frames = WsFrame::splitIntoFrames(data, true, 0, true);
        QCOMPARE(frames.size(), 3);
        const QByteArray key = frames.first().mid(4, 4);
        QByteArray joined;
        for (int i = 0; i < frames.size(); ++i) {
            const QByteArray &f = frames.at(i);
            // The low nibble is the opcode: 2 on the first frame and 0 on the others. Only the
            // third frame carries the final bit.
            QCOMPARE(quint8(f.at(0)) & 0x0F, i == 0 ? 2 : 0);
            QCOMPARE(bool(quint8(f.at(0)) & 0x80), i == 2);
            // The top bit of the second byte marks the frame as masked.
            QVERIFY(quint8(f.at(1)) & 0x80);
            // Every frame of one message must repeat the first frame's key.
            QCOMPARE(f.mid(4, 4), key);
            // Each frame is masked from its own first payload byte.
            joined += WsFrame::applyMask(f.mid(8), key);
        }
        QCOMPARE(joined, data);

        // A 32-bit key repeating by chance three times in a row would be a broken generator.
        const QByteArray second = WsFrame::splitIntoFrames(data, true, 0, true).first().mid(4, 4);
        const QByteArray third = WsFrame::splitIntoFrames(data, true, 0, true).first().mid(4, 4);
        // The check passes if either later key differs from the first, so one chance match does
        // not fail it.
        QVERIFY(second != key || third != key);
    }

    void frameHeaderMaskBit()
    {
        // A 4-byte key sets the mask bit (length 0x03 becomes 0x83) and is appended after the
        // length. With a 3-byte key, the next line expects the key to be left out and the header
        // to be unmasked.
        QCOMPARE(WsFrame::frameHeader(true, 1, 3, QByteArray("\x01\x02\x03\x04")),
                 bytes({0x81, 0x83, 1, 2, 3, 4}));
        QCOMPARE(WsFrame::frameHeader(true, 1, 3, QByteArray("\x01\x02\x03")), bytes({0x81, 0x03}));
    }

    void parseHybiFrame_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("fin");
        QTest::addColumn<int>("opcode");
        QTest::addColumn<QByteArray>("payload");

        // This key masks the test payloads; the parser must unmask with it to return the plain
        // text.
        const QByteArray key("\x37\xfa\x21\x3d");
        QTest::addRow("masked text")
            << QByteArray(bytes({0x81, 0x85}) + key + WsFrame::applyMask("Hello", key)) << true << 1
            << QByteArray("Hello");
        QTest::addRow("unmasked text")
            << QByteArray(bytes({0x81, 0x05}) + "Hello") << true << 1 << QByteArray("Hello");
        QTest::addRow("fragment without FIN")
            << QByteArray(bytes({0x01, 0x03}) + "Hel") << false << 1 << QByteArray("Hel");
        // A close frame (opcode 8) with no payload is valid and yields an empty payload.
        QTest::addRow("empty close") << bytes({0x88, 0x00}) << true << 8 << QByteArray();
        const QByteArray big(300, 'b');
        // 0xFE is the mask bit with 126, followed by 300 as 0x01 0x2C.
        QTest::addRow("16-bit length, masked")
            << QByteArray(bytes({0x82, 0xFE, 0x01, 0x2C}) + key + WsFrame::applyMask(big, key))
            << true << 2 << big;
        const QByteArray large(70000, 'L');
        // frameHeader without a key builds the unmasked 64-bit length form for 70000.
        QTest::addRow("64-bit length")
            << QByteArray(WsFrame::frameHeader(true, 2, 70000) + large) << true << 2 << large;
    }

    // Every prefix of a frame waits for more; the whole frame parses, nothing more is taken.
    void parseHybiFrame()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, fin);
        QFETCH(int, opcode);
        QFETCH(QByteArray, payload);
        // Large frames are probed every 997 bytes instead of at every prefix. This keeps the
        // 70000-byte row to about 71 parses instead of some seventy thousand.
        const int step = frame.size() > 1000 ? 997 : 1;
        for (int n = 0; n < frame.size(); n += step)
            QCOMPARE(WsFrame::parseHybiFrame(frame.left(n)).status, WsParseStatus::Incomplete);
        // A two-byte frame follows, so consumed must stop at the end of the first frame and take
        // none of the next.
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(frame + bytes({0x89, 0x00}));
        QCOMPARE(p.status, WsParseStatus::Ok);
        QCOMPARE(p.consumed, frame.size());
        QCOMPARE(p.frame.fin, fin);
        QCOMPARE(int(p.frame.opcode), opcode);
        QCOMPARE(p.frame.payload, payload);
    }

    // Refused from the header alone, before any payload is waited for, with the status to close.
    void parseHybiFrameRefused_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<int>("closeCode");
        // This is the largest payload the parser takes by default; the first row asks for one byte
        // more.
        const quint64 max = WsFrame::maxPayloadSize;
        QTest::addRow("64-bit length beyond the limit")
            << WsFrame::frameHeader(true, 2, max + 1) << max << 1009;
        // A 64-bit length with its top bit set is refused with 1009, even though its low bytes
        // give only 5.
        QTest::addRow("64-bit length with the top bit set")
            << bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0x05}) << max << 1009;
        // With the caller's limit of 999, a 1000-byte length is refused even though it is far
        // below maxPayloadSize.
        QTest::addRow("caller's limit")
            << WsFrame::frameHeader(true, 2, 1000) << quint64(999) << 1009;
        // The control-frame rows expect 1002: ping and close without the final bit, a pong whose
        // 16-bit length gives 126, a ping using the 64-bit form for 5, and opcode 0x0B without the
        // final bit.
        QTest::addRow("ping without FIN") << bytes({0x09, 0x80}) << max << 1002;
        QTest::addRow("close without FIN") << bytes({0x08, 0x00}) << max << 1002;
        QTest::addRow("pong of 126 bytes") << bytes({0x8A, 0xFE, 0x00, 0x7E}) << max << 1002;
        QTest::addRow("ping of 64-bit length 5")
            << bytes({0x89, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0x05}) << max << 1002;
        QTest::addRow("reserved control opcode without FIN") << bytes({0x0B, 0x00}) << max << 1002;
    }

    void parseHybiFrameRefused()
    {
        QFETCH(QByteArray, header);
        QFETCH(quint64, limit);
        QFETCH(int, closeCode);
        // Only header bytes are passed, so each refusal must come from the header alone.
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(header, limit);
        QCOMPARE(p.status, WsParseStatus::Bad);
        QCOMPARE(int(p.closeCode), closeCode);
        // Each refusal carries a non-empty error text as well as the close code.
        QVERIFY(!p.error.isEmpty());
    }

    void controlFrameOfMostPayloadAccepted()
    {
        // 125 bytes is accepted here, against the 126-byte pong refused in parseHybiFrameRefused.
        const QByteArray ping = WsFrame::frameHeader(true, 9, 125) + QByteArray(125, 'p');
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(ping);
        QCOMPARE(p.status, WsParseStatus::Ok);
        QCOMPARE(p.frame.payload.size(), 125);
    }

    // Valid rows sit just inside each boundary named in their row names, and invalid rows just
    // outside them. The invalid rows also include truncated and malformed sequences.
    void validUtf8_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addRow("empty") << QByteArray() << true;
        // The zero byte must be kept by giving the length 3 explicitly; it is valid as plain
        // ASCII.
        QTest::addRow("ASCII with a zero byte") << QByteArray("a\0b", 3) << true;
        QTest::addRow("two, three and four bytes")
            << QByteArray("\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80") << true;
        QTest::addRow("edges U+0080 U+07FF U+0800 U+FFFF")
            << QByteArray("\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF") << true;
        QTest::addRow("U+D7FF and U+E000 beside the surrogates")
            << QByteArray("\xED\x9F\xBF\xEE\x80\x80") << true;
        QTest::addRow("U+10000 and U+10FFFF")
            << QByteArray("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF") << true;
        QTest::addRow("Latin-1 byte") << QByteArray("caf\xE9") << false;
        QTest::addRow("lone continuation byte") << QByteArray("\x80") << false;
        QTest::addRow("overlong slash, two bytes") << QByteArray("\xC0\xAF") << false;
        QTest::addRow("overlong, C1 lead") << QByteArray("\xC1\xBF") << false;
        QTest::addRow("overlong, three bytes") << QByteArray("\xE0\x9F\xBF") << false;
        QTest::addRow("overlong, four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << false;
        QTest::addRow("high surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::addRow("low surrogate") << QByteArray("\xED\xBF\xBF") << false;
        QTest::addRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::addRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::addRow("five-byte form") << QByteArray("\xF8\x88\x80\x80\x80") << false;
        QTest::addRow("cut at the end") << QByteArray("ok\xE2\x9C") << false;
        QTest::addRow("ASCII where a continuation belongs") << QByteArray("\xE2\x9Cx") << false;
        QTest::addRow("FE and FF") << QByteArray("\xFE\xFF") << false;
    }

    void validUtf8()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(WsMessage::isValidUtf8(text), valid);
    }

    // Each row gives the input, the expected status, the kind, the payload and how many bytes the
    // parser consumes.
    void parseHixieFrame_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<WsParseStatus>("status");
        QTest::addColumn<WsFrame::HixieKind>("kind");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("consumed");
        using K = WsFrame::HixieKind;
        const auto ok = WsParseStatus::Ok;
        // The text runs from 0x00 to 0xFF. The trailing 0x00 is not consumed, so 7 of the 8 bytes
        // are taken.
        QTest::addRow("text") << QByteArray(bytes({0x00}) + "hello" + bytes({0xFF, 0x00})) << ok
                              << K::Text << QByteArray("hello") << 7;
        QTest::addRow("empty text") << bytes({0x00, 0xFF}) << ok << K::Text << QByteArray() << 2;
        QTest::addRow("closing frame")
            << bytes({0xFF, 0x00}) << ok << K::Skipped << QByteArray() << 2;
        // Each length byte after 0xFF carries 7 bits, and a set top bit means another byte
        // follows. So 0x81 0x02 gives 1*128 + 2 = 130, and 3 header bytes plus 130 makes 133,
        // leaving "rest" unread.
        QTest::addRow("length frame of 130 bytes")
            << QByteArray(bytes({0xFF, 0x81, 0x02}) + QByteArray(130, 'x') + "rest") << ok
            << K::Skipped << QByteArray() << 133;
        // A frame starting with 0x41 is reported as Unknown, and all 4 bytes are consumed.
        QTest::addRow("unknown frame type")
            << QByteArray("\x41\x42\x00\xFF", 4) << ok << K::Unknown << QByteArray() << 4;
        QTest::addRow("text without its end")
            << QByteArray(bytes({0x00}) + "hel") << WsParseStatus::Incomplete << K::Text
            << QByteArray() << 0;
        QTest::addRow("length not finished")
            << bytes({0xFF, 0x81}) << WsParseStatus::Incomplete << K::Text << QByteArray() << 0;
        QTest::addRow("length frame not all there")
            << QByteArray(bytes({0xFF, 0x05}) + "abc") << WsParseStatus::Incomplete << K::Text
            << QByteArray() << 0;
        // A length beyond the limit is Bad, with nothing consumed and no payload awaited.
        QTest::addRow("length beyond the limit")
            << bytes({0xFF, 0x88, 0x80, 0x80, 0x80, 0x01}) << WsParseStatus::Bad << K::Text
            << QByteArray() << 0;
    }

    void parseHixieFrame()
    {
        QFETCH(QByteArray, input);
        QFETCH(WsParseStatus, status);
        QFETCH(WsFrame::HixieKind, kind);
        QFETCH(QByteArray, payload);
        QFETCH(int, consumed);
        const WsFrame::HixieParse p = WsFrame::parseHixieFrame(input);
        QCOMPARE(p.status, status);
        QCOMPARE(p.consumed, consumed);
        // Only Ok rows have their kind and payload compared; other rows check just the status and
        // the consumed count of 0.
        if (status != WsParseStatus::Ok)
            return;
        QCOMPARE(p.kind, kind);
        QCOMPARE(p.payload, payload);
    }
};

// Runs the tests with a non-GUI application object, since no test here needs a display.
QTEST_GUILESS_MAIN(TestWsFrame)
#include "tst_wsframe.moc"
