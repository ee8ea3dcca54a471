// Opening-handshake parser under arbitrary client bytes: it must never crash, never report a
// refusal that consumes nothing (the listener would loop on it) and never let a header value
// break the lines of the answer.
#include "wshandshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkParse(const QByteArray &buffer)
{
    const WsHandshake::Parse p = WsHandshake::parseRequest(buffer);
    switch (p.status) {
    case WsParseStatus::Incomplete:
        check(buffer.size() <= WsHandshake::maxRequestSize + WsHandshake::hixieKey3Size + 4);
        return;
    case WsParseStatus::Bad:
        check(p.consumed > 0 && p.consumed <= buffer.size());
        check(!p.error.isEmpty());
        return;
    case WsParseStatus::Ok:
        break;
    }
    check(p.consumed > 0 && p.consumed <= buffer.size());
    const WsHandshake::Request &r = p.request;
    check(!r.hostName.isEmpty() && !r.resource.isEmpty());
    const QByteArray answer = WsHandshake::response(r);
    const bool hixie = r.handshakeVersion < WsHandshake::firstHybiVersion;
    // The hixie-76 digest is binary and may hold any byte; only the header lines are judged.
    const QByteArray header = hixie ? answer.left(answer.size() - 16) : answer;
    if (hixie)
        check(answer.size() > 16 &&
              answer.right(16) == WsHandshake::hixieDigest(r.key1, r.key2, r.key3));
    check(header.endsWith("\r\n\r\n"));
    check(header.indexOf("\r\n\r\n") == header.size() - 4);
    const int lines = header.count("\r\n");
    check(hixie ? (lines == 6 || lines == 7) : lines == 5);
    check(header.count('\r') == lines && header.count('\n') == lines);
    if (!hixie)
        check(WsHandshake::hybiAcceptKey(r.key).size() == 28);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > size_t(4 * WsHandshake::maxRequestSize))
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    // The listener judges whatever has arrived so far, so a cut request must be safe as well.
    const int cut = size > 0 ? int(data[0]) * int(size) / 256 : 0;
    checkParse(input.left(cut));
    checkParse(input);
    return 0;
}
