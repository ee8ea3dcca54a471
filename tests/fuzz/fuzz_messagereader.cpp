// The message reader over arbitrary bytes cut into arbitrary pieces: the first byte chooses
// the piece size, as a connection receives its bytes in whatever pieces the network makes.
#include "messagereader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // Odd types go to files, even ones to text; type 7 is refused, as a port refuses types.
    const MessageReader::PayloadRule rule = [](const Command &header, QString *why) {
        if (header.type == 7) {
            *why = QStringLiteral("refused");
            return MessageReader::Payload::Refused;
        }
        return header.type % 2 ? MessageReader::Payload::File : MessageReader::Payload::Text;
    };
    MessageReader reader;
    QByteArray pending;
    qint64 fileBytes = 0;
    for (int at = 0; at < bytes.size(); at += piece) {
        pending += bytes.mid(at, piece);
        for (;;) {
            const MessageReader::Step step = reader.feed(pending, rule);
            if (step.consumed < 0 || step.consumed > pending.size())
                __builtin_trap();
            pending.remove(0, int(step.consumed));
            fileBytes += step.fileBytes.size();
            if (step.status == MessageReader::Status::Bad)
                return 0;
            if (step.status == MessageReader::Status::Incomplete)
                break;
            const Command &done = reader.command();
            const QByteArray payload = reader.takePayload();
            // A complete message holds exactly the payload its header declared.
            if (payload.size() + fileBytes != done.payloadLength)
                __builtin_trap();
            fileBytes = 0;
        }
    }
    return 0;
}
