// Frame readers and message assembly under arbitrary peer bytes, delivered in reads of varying
// size as a socket would. Checks what the connection relies on: every accepted frame consumes
// bytes, text handed on is strict UTF-8, a close echoes only a valid status, control frames
// stay small, and what the writer frames reads back unchanged.
#include "wsframe.h"
#include "wsmessage.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

using Kind = WsMessage::Event::Kind;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkEvent(const WsMessage::Event &e, quint64 limit)
{
    switch (e.kind) {
    case Kind::Text:
        check(WsMessage::isValidUtf8(e.payload));
        check(WsMessage::toText(e.payload).toUtf8() == e.payload);
        check(quint64(e.payload.size()) <= limit);
        break;
    case Kind::Binary:
        check(quint64(e.payload.size()) <= limit);
        break;
    case Kind::Close:
        check(e.payload.isEmpty() || e.payload.size() == 2);
        if (e.payload.size() == 2)
            check(WsMessage::isValidCloseCode((quint8(e.payload.at(0)) << 8) |
                                              quint8(e.payload.at(1))));
        break;
    case Kind::Ping:
        check(quint64(e.payload.size()) <= WsFrame::maxControlPayload);
        break;
    case Kind::Fail:
        check(e.closeCode == WsFrame::CloseCode::ProtocolError ||
              e.closeCode == WsFrame::CloseCode::InvalidPayload ||
              e.closeCode == WsFrame::CloseCode::TooBig);
        check(!e.error.isEmpty());
        break;
    case Kind::None:
    case Kind::Pong:
        break;
    }
}

// Returns false once the connection would be failed.
bool readHybi(QByteArray &buffer, WsMessage::Assembler &messages, quint64 limit)
{
    for (;;) {
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(buffer, limit);
        if (p.status == WsParseStatus::Incomplete)
            return true;
        if (p.status == WsParseStatus::Bad) {
            check(p.closeCode == WsFrame::CloseCode::ProtocolError ||
                  p.closeCode == WsFrame::CloseCode::TooBig);
            return false;
        }
        check(p.consumed > 0 && p.consumed <= buffer.size());
        check(quint64(p.frame.payload.size()) <= limit);
        if (p.frame.opcode & 0x08)
            check(p.frame.fin && quint64(p.frame.payload.size()) <= WsFrame::maxControlPayload);
        buffer.remove(0, p.consumed);
        const WsMessage::Event e = messages.take(p.frame);
        checkEvent(e, limit);
        if (e.kind == Kind::Fail || e.kind == Kind::Close)
            return false;
    }
}

bool readHixie(QByteArray &buffer, quint64 limit)
{
    for (;;) {
        if (buffer.isEmpty())
            return true;
        const WsFrame::HixieParse p = WsFrame::parseHixieFrame(buffer, limit);
        if (p.status == WsParseStatus::Incomplete)
            return true;
        if (p.status == WsParseStatus::Bad)
            return false;
        check(p.consumed > 0 && p.consumed <= buffer.size());
        check(!p.payload.contains(char(0xFF)));
        if (WsMessage::isValidUtf8(p.payload))
            check(WsMessage::toText(p.payload).toUtf8() == p.payload);
        buffer.remove(0, p.consumed);
    }
}

// What the writer frames must come back whole through the reader and the assembler.
void roundTrip(const QByteArray &data, bool binary, int frameLimit, bool masked)
{
    WsMessage::Assembler messages;
    WsMessage::Event last;
    for (const QByteArray &frame : WsFrame::splitIntoFrames(data, binary, frameLimit, masked)) {
        const WsFrame::HybiParse p = WsFrame::parseHybiFrame(frame);
        check(p.status == WsParseStatus::Ok && p.consumed == frame.size());
        last = messages.take(p.frame);
    }
    if (!binary && !WsMessage::isValidUtf8(data)) {
        check(last.kind == Kind::Fail && last.closeCode == WsFrame::CloseCode::InvalidPayload);
        return;
    }
    check(last.kind == (binary ? Kind::Binary : Kind::Text));
    check(last.payload == data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the framing, the size of each read and the payload limit.
    const quint8 mode = data[0];
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const bool hixie = mode & 0x01;
    const quint64 limit = (mode & 0x02) ? 64 : WsFrame::maxPayloadSize;
    const int readSize = 1 + (mode >> 2) * 4;

    QByteArray buffer;
    WsMessage::Assembler messages(limit);
    for (int at = 0; at < input.size(); at += readSize) {
        buffer += input.mid(at, readSize);
        if (!(hixie ? readHixie(buffer, limit) : readHybi(buffer, messages, limit)))
            break;
    }

    if (WsMessage::isValidUtf8(input))
        check(WsMessage::toText(input).toUtf8() == input);
    roundTrip(input, mode & 0x04, 1 + (mode >> 3), mode & 0x80);
    return 0;
}
