// The Agent.ini and Agent.key parsers over arbitrary text.
#include "agentsettings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    parseAgentIni(text);
    parseAgentKey(text);
    return 0;
}
