// The scanner that reads plain inventory and alarm documents, against QXmlStreamReader: every
// document the scanner reads itself must give the rows QXmlStreamReader's reading gives.
#include "inventorytemplates.h"
#include "templatereader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TemplateReader sections(InventoryTemplates::sectionTemplates());
    static const TemplateReader alarms(InventoryTemplates::alarmTemplates());
    const QByteArray document(reinterpret_cast<const char *>(data), int(size));
    for (const TemplateReader *reader : {&sections, &alarms}) {
        QVector<ValueRows> scanned;
        if (reader->read(document, &scanned, nullptr, TemplateReader::ScannerOnly) !=
            TemplateReader::Read)
            continue;
        QVector<ValueRows> read;
        if (reader->read(document, &read, nullptr, TemplateReader::QtReaderOnly) !=
                TemplateReader::Read ||
            read != scanned)
            std::abort();
    }
    return 0;
}
