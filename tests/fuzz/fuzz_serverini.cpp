// The Server.ini line parser over arbitrary text.
#include "serversettings.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer(&bytes);
    // Text mode turns each \r\n into \n as it is read, so the parser sees the lines a text file
    // would give it.
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    ServerSettings settings;
    settings.applyAll(buffer);
    return 0;
}
