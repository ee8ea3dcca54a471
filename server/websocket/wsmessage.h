#pragma once

#include "wsframe.h"

#include <QByteArray>
#include <QString>

// Turns parsed RFC 6455 frames into whole messages and judges what a peer may not send:
// text that is not UTF-8, close frames with a status no endpoint may put on the wire.
namespace WsMessage
{

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF, no cut sequence.
bool isValidUtf8(const QByteArray &bytes);
// The text of a received message, every byte kept (zero bytes included).
QString toText(const QByteArray &utf8);
// Whether a peer may send this status in a close frame (1005, 1006 and 1015 are local only).
bool isValidCloseCode(int code);

struct Event {
    enum class Kind {
        None,   // nothing to act on yet (a fragment, an ignored frame)
        Text,   // payload: a whole message, valid UTF-8
        Binary, // payload: a whole message
        Close,  // payload: the peer's status code (two bytes) or nothing
        Ping,   // payload: to be echoed in the pong
        Pong,
        Fail // closeCode and error say why the connection must be failed
    };
    Kind kind = Kind::None;
    QByteArray payload;
    quint16 closeCode = 0;
    QString error;
    QString note;         // a diagnostic about a frame that was ignored
    bool dropped = false; // an unfinished message was thrown away
};

class Assembler
{
public:
    explicit Assembler(quint64 limit = WsFrame::maxPayloadSize) : limit(limit) {}

    Event take(const WsFrame::HybiFrame &frame);
    void reset();

private:
    Event closeEvent(const QByteArray &payload) const;
    Event fail(quint16 code, const QString &error);

    quint64 limit;
    QByteArray messageBuffer;
    quint8 messageOpcode = 0; // opcode of the first frame of the message being assembled
};

} // namespace WsMessage
