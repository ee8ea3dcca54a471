// The guard every inventory and alarm document passes before the query engine reads it.
#include "documentguard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    DocumentGuard::check(bytes);
    DocumentGuard::check(DocumentGuard::transportBytes(QString::fromLatin1(bytes)));
    return 0;
}
