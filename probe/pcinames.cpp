#include "pcinames.h"

#include <QFile>

QStringList PciNames::defaultLists()
{
    return {QStringLiteral("/usr/share/misc/pci.ids"), QStringLiteral("/usr/share/hwdata/pci.ids")};
}

namespace
{

// Leaves the file at the start of the first line that begins with key, found a block at a
// time: the list has tens of thousands of lines, and reading them one by one before the
// vendor's took longer than the rest of the hardware section.
bool seekLineStarting(QFile &file, const QByteArray &key)
{
    constexpr qint64 kBlock = 64 * 1024;
    const QByteArray needle = '\n' + key;
    if (file.peek(key.size()) == key)
        return true;
    // Starts with the end of the block before, in case the newline and key straddle two.
    QByteArray data;
    for (;;) {
        const qint64 blockStart = file.pos();
        const QByteArray block = file.read(kBlock);
        if (block.isEmpty())
            return false;
        data = data.right(needle.size() - 1) + block;
        const qint64 dataStart = blockStart - (data.size() - block.size());
        const int found = data.indexOf(needle);
        if (found >= 0)
            return file.seek(dataStart + found + 1);
    }
}

} // namespace

bool PciNames::lookup(const QStringList &idLists, const QString &vendorId, const QString &deviceId,
                      QString &vendor, QString &device)
{
    for (const QString &path : idLists) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray vendorKey = vendorId.toLower().toLatin1() + "  ";
        const QByteArray deviceKey = '\t' + deviceId.toLower().toLatin1() + "  ";
        bool inVendor = false;
        if (!seekLineStarting(file, vendorKey))
            return false;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (line.startsWith('#') || line.trimmed().isEmpty())
                continue;
            if (!line.startsWith('\t')) {
                if (inVendor)
                    return true;
                inVendor = line.startsWith(vendorKey);
                if (inVendor)
                    vendor = QString::fromUtf8(line.mid(vendorKey.size())).trimmed();
            } else if (inVendor && !deviceId.isEmpty() && line.startsWith(deviceKey)) {
                device = QString::fromUtf8(line.mid(deviceKey.size())).trimmed();
                return true;
            }
        }
        return inVendor;
    }
    return false;
}

QString PciNames::deviceName(const QString &vendorId, const QString &deviceId)
{
    QString vendor, device;
    if (lookup(defaultLists(), vendorId, deviceId, vendor, device) && !device.isEmpty())
        return vendor + QLatin1Char(' ') + device;
    return QStringLiteral("PCI device %1:%2").arg(vendorId, deviceId);
}

QString PciNames::vendorName(const QString &vendorId, const QStringList &idLists)
{
    QString vendor, device;
    lookup(idLists, vendorId, QString(), vendor, device);
    return vendor;
}
