// The Command header and datagram decoders over arbitrary bytes: a header on the TCP ports,
// a whole datagram on the UDP ports.
#include "command.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    Command command;
    if (bytes.size() >= kHeaderSize) {
        decodeHeader(bytes, command);
        checkCommand(command);
    }
    Command datagram;
    if (decodeDatagram(bytes, datagram)) {
        // What decodes must encode again to a datagram that decodes the same.
        Command again;
        if (!decodeDatagram(encodeDatagram(datagram), again) ||
            encodeHeader(again) != encodeHeader(datagram) || again.payload != datagram.payload)
            __builtin_trap();
    }
    return 0;
}
