/*
 * Validates and assembles what RFC 6455 peers send. isValidUtf8 checks UTF-8 strictly, and
 * isValidCloseCode says which close statuses a peer may use. Assembler keeps the opcode and the
 * bytes of the message in progress across calls to take. It appends fragments until FIN arrives
 * and then returns one Text or Binary event. Control frames come back as events right away without
 * touching the partial message. Any failure resets the assembler, so it starts clean for the next
 * message.
 */
#include "wsmessage.h"

namespace WsMessage
{

bool isValidUtf8(const QByteArray &bytes)
{
    // The bytes are compared unsigned so that the range checks against 0x80 and above work.
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte fixes the length and the range of the second byte; narrowing that
        // range is what rules out overlong forms, surrogates and code points past U+10FFFF.
        int extra = 0;
        // Default range for a continuation byte. Some lead bytes narrow it for the first
        // continuation byte only.
        uchar low = 0x80;
        uchar high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c == 0xE0) {
            extra = 2;
            low = 0xA0;
        } else if (c == 0xED) {
            extra = 2;
            high = 0x9F;
        } else if (c >= 0xE1 && c <= 0xEF) {
            extra = 2;
        } else if (c == 0xF0) {
            extra = 3;
            low = 0x90;
        } else if (c == 0xF4) {
            extra = 3;
            high = 0x8F;
        } else if (c >= 0xF1 && c <= 0xF3) {
            extra = 3;
        } else {
            return false;
        }
        // `n - i <= extra` means fewer than extra bytes follow the lead byte. For example, 0xE0
        // 0x80 fails because 0x80 is below 0xA0, an overlong form, and 0xED 0xA0 fails because it
        // is above 0x9F, a surrogate.
        if (n - i <= extra || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

QString toText(const QByteArray &utf8)
{
    // Qt's QByteArray overload of fromUtf8 stops at the first zero byte.
    return QString::fromUtf8(utf8.constData(), utf8.size());
}

// Codes 3000 to 4999 are always accepted. Among the lower codes, 1004, 1005, 1006 and 1015 are not
// listed, so they are refused.
bool isValidCloseCode(int code)
{
    if (code >= 3000 && code <= 4999)
        return true; // registered with IANA or private to applications
    switch (code) {
    case 1000:
    case 1001:
    case 1002:
    case 1003:
    case 1007:
    case 1008:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1013:
    case 1014:
        return true;
    default:
        return false;
    }
}

// Returns a None event for a fragment still in progress and for an ignored frame, with note set on
// the latter. A None event can also have dropped set.
Event Assembler::take(const WsFrame::HybiFrame &frame)
{
    using namespace WsFrame;
    Event event;
    switch (frame.opcode) {
    case Opcode::Continuation:
        // An opcode of 0 means no message is open, so a stray continuation frame is ignored, not
        // failed.
        if (messageOpcode == 0) {
            event.note = QStringLiteral("continuation frame without a message");
            return event;
        }
        break;
    case Opcode::Text:
    case Opcode::Binary:
        // The unfinished message is thrown away and the new one starts in its place. The
        // connection is not failed.
        if (messageOpcode != 0) {
            event.note = QStringLiteral("new message before the previous one ended");
            event.dropped = true;
            messageBuffer.clear();
        }
        messageOpcode = frame.opcode;
        break;
    case Opcode::Close:
        return closeEvent(frame.payload);
    case Opcode::Ping:
        event.kind = Event::Kind::Ping;
        event.payload = frame.payload;
        return event;
    case Opcode::Pong:
        event.kind = Event::Kind::Pong;
        return event;
    default:
        event.note = QStringLiteral("ignored frame with opcode %1").arg(int(frame.opcode));
        return event;
    }

    // The limit covers all fragments together. With the default 16 MiB, a 10 MiB buffer followed
    // by a 7 MiB fragment fails.
    if (quint64(messageBuffer.size()) + quint64(frame.payload.size()) > limit)
        return fail(CloseCode::TooBig, QStringLiteral("message longer than %1 bytes").arg(limit));
    messageBuffer += frame.payload;
    if (!frame.fin)
        return event;

    const bool text = messageOpcode == Opcode::Text;
    event.kind = text ? Event::Kind::Text : Event::Kind::Binary;
    event.payload = messageBuffer;
    // Reset comes before the UTF-8 check, so the assembler is already clear whichever event is
    // returned.
    reset();
    // Judged on the whole message: a character may be cut between two fragments.
    if (text && !isValidUtf8(event.payload))
        return fail(CloseCode::InvalidPayload, QStringLiteral("text message not valid UTF-8"));
    return event;
}

void Assembler::reset()
{
    messageBuffer.clear();
    messageOpcode = 0;
}

// Const and stateless, so a close frame leaves any message in progress untouched. Invalid payloads
// give a Fail event that defaults to 1002.
Event Assembler::closeEvent(const QByteArray &payload) const
{
    Event event;
    event.kind = Event::Kind::Fail;
    event.closeCode = WsFrame::CloseCode::ProtocolError;
    if (payload.size() == 1) {
        event.error = QStringLiteral("close frame with a one-byte payload");
        return event;
    }
    if (payload.size() >= 2) {
        const int code = (uchar(payload.at(0)) << 8) | uchar(payload.at(1));
        if (!isValidCloseCode(code)) {
            event.error = QStringLiteral("close frame with status %1").arg(code);
            return event;
        }
        if (!isValidUtf8(payload.mid(2))) {
            event.closeCode = WsFrame::CloseCode::InvalidPayload;
            event.error = QStringLiteral("close reason not valid UTF-8");
            return event;
        }
    }
    event.kind = Event::Kind::Close;
    event.closeCode = 0;
    // Only the status code is kept. An empty payload gives a Close event with an empty payload.
    event.payload = payload.left(2);
    return event;
}

// Clears the partial message so that a failed message leaves nothing behind.
Event Assembler::fail(quint16 code, const QString &error)
{
    reset();
    Event event;
    event.kind = Event::Kind::Fail;
    event.closeCode = code;
    event.error = error;
    return event;
}

} // namespace WsMessage
