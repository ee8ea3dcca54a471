/*
 * Encodes and decodes WebSocket frames as pure functions over byte arrays, with no socket or state
 * of their own. Outgoing data goes through splitIntoFrames, which builds headers with frameHeader
 * and masks payloads with applyMask under one key from randomMaskingKey. Incoming bytes go through
 * parseHybiFrame or parseHixieFrame, which read a single frame from the front of a buffer. Each
 * parser reports Incomplete until the whole frame is present, and Bad as soon as the header alone
 * breaks a rule. The caller must drop `consumed` bytes from the front of its buffer before parsing
 * again.
 */
#include "wsframe.h"

#include <QRandomGenerator>

namespace WsFrame
{

namespace
{

// Same default as QWsSocket::defaultFrameLimit; kept here so the codec stands alone.
constexpr int defaultLimit = 1400;
// Largest length that fits the two-byte extended form selected by the marker 126.
constexpr quint64 largest16BitLength = 0xFFFF;
// A masked frame carries exactly four key bytes; any other key size means the frame is unmasked.
constexpr int maskingKeySize = 4;

// Reads the byte as unsigned so that shifts and bit tests never see a sign-extended negative char.
quint8 byteAt(const QByteArray &buffer, int i)
{
    return quint8(buffer.at(i));
}

HybiParse badHybi(quint16 closeCode, const QString &error)
{
    HybiParse p;
    p.status = WsParseStatus::Bad;
    p.error = error;
    p.closeCode = closeCode;
    return p;
}

// Opcodes 8 to 15 have bit 3 set and are the control frames.
bool isControl(quint8 opcode)
{
    return opcode & 0x08;
}

} // namespace

// The length field takes one of three sizes. For example, a length of 300 is above 125, so the
// second byte is 126 and the next two bytes are 0x01 0x2C.
QByteArray frameHeader(bool fin, quint8 opcode, quint64 payloadLength, const QByteArray &maskingKey)
{
    QByteArray header;
    header.append(char((opcode & 0x0F) | (fin ? 0x80 : 0x00)));
    const bool masked = maskingKey.size() == maskingKeySize;
    const char maskBit = masked ? char(0x80) : char(0);
    if (payloadLength <= 125) {
        header.append(char(maskBit | char(payloadLength)));
    } else if (payloadLength <= largest16BitLength) {
        header.append(char(maskBit | 126));
        header.append(char(payloadLength >> 8));
        header.append(char(payloadLength & 0xFF));
    } else {
        header.append(char(maskBit | 127));
        // Most significant byte first, as the 64-bit length is written in network order.
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((payloadLength >> shift) & 0xFF));
    }
    if (masked)
        header.append(maskingKey);
    return header;
}

// n full chunks plus one remainder give n + 1 frames. For 3000 bytes at limit 1400, n = 2 and the
// frames carry 1400, 1400 and 200 bytes. When the size is an exact multiple, the last frame is
// empty but still carries FIN. Empty data gives one empty FIN frame.
QList<QByteArray> splitIntoFrames(const QByteArray &data, bool binary, int frameLimit, bool masked)
{
    const int limit = frameLimit > 0 ? frameLimit : defaultLimit;
    const int n = data.size() / limit;
    const QByteArray key = masked ? randomMaskingKey() : QByteArray();
    QList<QByteArray> frames;
    frames.reserve(n + 1);
    for (int i = 0; i <= n; ++i) {
        const QByteArray payload = data.mid(i * limit, i < n ? limit : data.size() - n * limit);
        const quint8 opcode =
            i == 0 ? (binary ? Opcode::Binary : Opcode::Text) : Opcode::Continuation;
        frames << frameHeader(i == n, opcode, quint64(payload.size()), key) +
                      (masked ? applyMask(payload, key) : payload);
    }
    return frames;
}

// XOR with the repeating four-byte key, so applying the same key twice returns the original bytes.
QByteArray applyMask(const QByteArray &data, const QByteArray &key)
{
    if (key.size() != maskingKeySize)
        return data;
    QByteArray out = data;
    for (int i = 0; i < out.size(); ++i)
        out[i] = char(out.at(i) ^ key.at(i % maskingKeySize));
    return out;
}

QByteArray randomMaskingKey()
{
    QByteArray key(maskingKeySize, Qt::Uninitialized);
    for (int i = 0; i < maskingKeySize; ++i)
        key[i] = char(QRandomGenerator::global()->generate() & 0xFF);
    return key;
}

// A default HybiParse means Incomplete with nothing consumed, and the caller waits for more bytes.
HybiParse parseHybiFrame(const QByteArray &buffer, quint64 limit)
{
    const int size = buffer.size();
    if (size < 2)
        return HybiParse();
    HybiFrame frame;
    frame.fin = byteAt(buffer, 0) & 0x80;
    frame.opcode = byteAt(buffer, 0) & 0x0F;
    // Unmasked frames are accepted too: our own pages always mask, other clients may not.
    frame.masked = byteAt(buffer, 1) & 0x80;
    quint64 length = byteAt(buffer, 1) & 0x7F;
    // These checks use only the seven-bit length, so the extended markers 126 and 127 already
    // exceed 125 and are rejected here.
    if (isControl(frame.opcode)) {
        if (!frame.fin)
            return badHybi(
                CloseCode::ProtocolError,
                QStringLiteral("fragmented control frame (opcode %1)").arg(int(frame.opcode)));
        if (length > maxControlPayload)
            return badHybi(CloseCode::ProtocolError,
                           QStringLiteral("control frame (opcode %1) longer than %2 bytes")
                               .arg(int(frame.opcode))
                               .arg(maxControlPayload));
    }
    int pos = 2;
    if (length == 126) {
        if (size < pos + 2)
            return HybiParse();
        length = (quint64(byteAt(buffer, 2)) << 8) | byteAt(buffer, 3);
        pos += 2;
    } else if (length == 127) {
        if (size < pos + 8)
            return HybiParse();
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | byteAt(buffer, pos + i);
        pos += 8;
    }
    // Rejected from the header alone, so an oversized frame is never buffered while its payload
    // arrives.
    if (length > limit)
        return badHybi(CloseCode::TooBig,
                       QStringLiteral("declared frame length %1 beyond %2").arg(length).arg(limit));
    QByteArray key;
    if (frame.masked) {
        if (size < pos + maskingKeySize)
            return HybiParse();
        key = buffer.mid(pos, maskingKeySize);
        pos += maskingKeySize;
    }
    if (quint64(size - pos) < length)
        return HybiParse();
    frame.payload = buffer.mid(pos, int(length));
    if (frame.masked)
        frame.payload = applyMask(frame.payload, key);

    HybiParse p;
    p.status = WsParseStatus::Ok;
    p.frame = frame;
    p.consumed = pos + int(length);
    return p;
}

HixieParse parseHixieFrame(const QByteArray &buffer, quint64 limit)
{
    HixieParse p;
    if (buffer.isEmpty())
        return p;
    const quint8 type = byteAt(buffer, 0);
    if (type == 0x00) {
        // The search starts after the type byte, so the payload runs up to the first 0xFF.
        const int end = buffer.indexOf(char(0xFF), 1);
        if (end < 0) {
            // Bad is reported only while the frame is still unterminated and already longer than
            // the limit. Otherwise the result stays Incomplete.
            if (quint64(buffer.size() - 1) > limit) {
                p.status = WsParseStatus::Bad;
                p.error = QStringLiteral("text frame longer than %1 bytes").arg(limit);
            }
            return p;
        }
        p.status = WsParseStatus::Ok;
        p.kind = HixieKind::Text;
        p.payload = buffer.mid(1, end - 1);
        p.consumed = end + 1;
        return p;
    }
    if (type == 0xFF) {
        // The length is base-128, seven bits per byte, and a set top bit means more bytes follow.
        // For example, 0x81 0x00 gives 1 * 128 + 0 = 128.
        quint64 length = 0;
        int pos = 1;
        for (;;) {
            if (pos >= buffer.size())
                return p;
            const quint8 b = byteAt(buffer, pos++);
            length = length * 128 + (b & 0x7F);
            if (length > limit) {
                p.status = WsParseStatus::Bad;
                p.error = QStringLiteral("declared frame length beyond %1").arg(limit);
                return p;
            }
            if (!(b & 0x80))
                break;
        }
        if (quint64(buffer.size() - pos) < length)
            return p;
        p.status = WsParseStatus::Ok;
        p.kind = HixieKind::Skipped;
        p.consumed = pos + int(length);
        return p;
    }
    // The whole buffer is consumed, so nothing that follows an unknown type byte is parsed.
    p.status = WsParseStatus::Ok;
    p.kind = HixieKind::Unknown;
    p.consumed = buffer.size();
    return p;
}

// Unmasked, with a two-byte big-endian code. For 1002 the frame is 0x88 0x02 0x03 0xEA.
QByteArray closeFrame(quint16 code)
{
    QByteArray frame = frameHeader(true, Opcode::Close, 2);
    frame.append(char(code >> 8));
    frame.append(char(code & 0xFF));
    return frame;
}

} // namespace WsFrame
