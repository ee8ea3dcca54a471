/*
 * Builds ManagementObject rows for the operating system, the computer, the processors, memory
 * modules and arrays, video controllers and batteries. It reads these from uname, /proc, /sys,
 * files under /etc and the firmware SMBIOS table. computerSystem and processors share readCpuInfo.
 * The two memory methods share readSmbios, and each one parses the table again.
 * managementDateTime, architectureCode and batteryStatusCode turn Linux values into the codes and
 * timestamp text the rows carry. Every public method returns true except in two cases:
 * operatingSystem returns false when uname fails, and processors returns false when /proc/cpuinfo
 * lists no processor.
 */
#include "linuxsystemclasses.h"

#include "linuxfiles.h"
#include "pcinames.h"
#include "smbiostable.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <sys/utsname.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace
{

// Summary of /proc/cpuinfo. logical counts the processor blocks, and the identity fields come from
// the first block that has a model name.
struct CpuInfo {
    int logical = 0;
    // physical id -> set of core ids
    QMap<QString, QSet<QString>> packages;
    QString vendor;
    QString model;
    QString family;
    QString modelNumber;
    QString stepping;
    // The current clock of that first block; maxClockMHz uses it only when no rated clock can be
    // found.
    double mhz = 0;
};

CpuInfo readCpuInfo()
{
    CpuInfo info;
    QString physical = QStringLiteral("0");
    // /proc/cpuinfo has one block per logical processor, with blank lines between the blocks.
    const QStringList blocks =
        LinuxFiles::readText(QStringLiteral("/proc/cpuinfo")).split(QStringLiteral("\n\n"));
    for (const QString &block : blocks) {
        QHash<QString, QString> fields;
        for (const QString &line : block.split(QLatin1Char('\n'))) {
            const int colon = line.indexOf(QLatin1Char(':'));
            // A line needs a key before its colon; lines that start with ':' or have no colon are
            // dropped.
            if (colon > 0)
                fields.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // Blocks without a "processor" key, such as a trailing hardware summary, do not count as
        // processors.
        if (!fields.contains(QStringLiteral("processor")))
            continue;
        ++info.logical;
        // With no physical id, every processor falls into package "0". With no core id, the
        // processor number is used instead, so each logical processor counts as a core.
        physical = fields.value(QStringLiteral("physical id"), QStringLiteral("0"));
        info.packages[physical].insert(
            fields.value(QStringLiteral("core id"), fields.value(QStringLiteral("processor"))));
        // Identity is filled from each block in turn until one yields a model. "Processor" is the
        // fallback key for the model name.
        if (info.model.isEmpty()) {
            info.vendor = fields.value(QStringLiteral("vendor_id"));
            info.model = fields.value(QStringLiteral("model name"),
                                      fields.value(QStringLiteral("Processor")));
            info.family = fields.value(QStringLiteral("cpu family"));
            info.modelNumber = fields.value(QStringLiteral("model"));
            info.stepping = fields.value(QStringLiteral("stepping"));
            info.mhz = fields.value(QStringLiteral("cpu MHz")).toDouble();
        }
    }
    return info;
}

// The rated clock, stable between calls so that hardware snapshots compare equal.
qint32 maxClockMHz(const CpuInfo &info)
{
    // The cpufreq limit is in kHz: 3600000 gives 3600 MHz.
    const qint64 khz = LinuxFiles::readNumber(
        QStringLiteral("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (khz > 0)
        return qint32(khz / 1000);
    // Next, the rated speed in the model name: "... @ 2.40GHz" gives 2400, since the + 0.5 rounds
    // to the nearest MHz.
    static const QRegularExpression rated(QStringLiteral("@\\s*([0-9.]+)\\s*GHz"));
    const QRegularExpressionMatch m = rated.match(info.model);
    if (m.hasMatch())
        return qint32(m.captured(1).toDouble() * 1000 + 0.5);
    // Last resort: the current clock, which may differ between calls.
    return qint32(info.mhz + 0.5);
}

QString processorId()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // CPUID leaf 1 yields 16 uppercase hex digits: EDX, then EAX, each padded to 8. On other
    // architectures, or when the leaf is unavailable, the result is empty.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return QStringLiteral("%1%2")
            .arg(edx, 8, 16, QLatin1Char('0'))
            .arg(eax, 8, 16, QLatin1Char('0'))
            .toUpper();
#endif
    return QString();
}

// Returns the number text of a meminfo entry, e.g. "16303412" from "16303412 kB", and an empty
// string when the key is missing.
QString memoryKiB(const char *key)
{
    return LinuxFiles::readColonFields(QStringLiteral("/proc/meminfo"))
        .value(QLatin1String(key))
        .section(QLatin1Char(' '), 0, 0);
}

void readSmbios(QVector<SmbiosTable::MemoryArray> &arrays,
                QVector<SmbiosTable::MemoryModule> &modules)
{
    // Braces: with parentheses this would read as a function declaration.
    QFile file{QLatin1String(SmbiosTable::kTablePath)};
    // If the table cannot be opened, both vectors are left as they were passed in.
    if (file.open(QIODevice::ReadOnly))
        SmbiosTable::parse(file.readAll(), arrays, modules);
}

} // namespace

QString LinuxSystemClasses::managementDateTime(const QDateTime &time)
{
    // Offset in minutes, written as a sign and three digits: +120 minutes ends the text with
    // "+120", -330 with "-330", and UTC with "+000". Before that come 14 date-time digits and
    // ".000000".
    const int offset = time.offsetFromUtc() / 60;
    return time.toString(QStringLiteral("yyyyMMddhhmmss")) + QLatin1String(".000000") +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1").arg(qAbs(offset), 3, 10, QLatin1Char('0'));
}

qint32 LinuxSystemClasses::architectureCode(const QString &machine)
{
    // Each kernel machine name maps to one code. i386 to i686 give 0, and names that match no
    // branch, such as riscv64, give 0xFFFF. "arm" prefixes never match "aarch64".
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return 9;
    if (QRegularExpression(QStringLiteral("^i[3-6]86$")).match(machine).hasMatch())
        return 0;
    if (machine.startsWith(QLatin1String("mips")))
        return 1;
    if (machine.startsWith(QLatin1String("alpha")))
        return 2;
    if (machine.startsWith(QLatin1String("ppc")))
        return 3;
    if (machine == QLatin1String("ia64"))
        return 6;
    if (machine.startsWith(QLatin1String("arm")))
        return 5;
    if (machine == QLatin1String("aarch64"))
        return 12;
    return 0xFFFF; // no code for this machine: shown as its number
}

qint32 LinuxSystemClasses::batteryStatusCode(const QString &status)
{
    if (status == QLatin1String("Discharging"))
        return 1;
    if (status == QLatin1String("Full"))
        return 3;
    if (status == QLatin1String("Charging"))
        return 6;
    if (status == QLatin1String("Not charging"))
        return 2;
    // "Not charging", "Unknown", an empty status or any status not listed here all give 2.
    return 2; // "Unknown": on mains, not known to charge
}

bool LinuxSystemClasses::operatingSystem(QVector<ManagementObject> &instances)
{
    struct utsname uts;
    if (::uname(&uts) != 0)
        return false;
    const auto release = LinuxFiles::readAssignments(QStringLiteral("/etc/os-release"));
    ManagementObject os;
    os.set(QStringLiteral("Caption"),
           PropertyValue::text(
               release.value(QStringLiteral("PRETTY_NAME"), QSysInfo::prettyProductName())));
    os.set(QStringLiteral("Version"), PropertyValue::text(QString::fromLocal8Bit(uts.release)));
    // A Debian point release is the cumulative update of its version, like a service pack.
    const QString debian = LinuxFiles::readFirstLine(QStringLiteral("/etc/debian_version"));
    const QStringList point = debian.split(QLatin1Char('.'));
    bool numeric = false;
    // "12.5" splits into two parts and gives 5. "bookworm/sid" has one part and gives 0, and so
    // does a missing file. In "11.x" the second part is not a number, so numeric stays false and 0
    // is used.
    const int pointRelease = point.size() == 2 ? point.at(1).toInt(&numeric) : 0;
    os.set(QStringLiteral("ServicePackMajorVersion"),
           PropertyValue::int32(numeric ? pointRelease : 0));
    os.set(QStringLiteral("ServicePackMinorVersion"), PropertyValue::int32(0));
    os.set(QStringLiteral("OSArchitecture"),
           PropertyValue::text(QString::fromLocal8Bit(uts.machine)));
    // Falls back to the D-Bus copy when /etc/machine-id is empty or unreadable.
    QString machineId = LinuxFiles::readFirstLine(QStringLiteral("/etc/machine-id"));
    if (machineId.isEmpty())
        machineId = LinuxFiles::readFirstLine(QStringLiteral("/var/lib/dbus/machine-id"));
    os.set(QStringLiteral("SerialNumber"), PropertyValue::text(machineId));
    // Both values stay in KiB, as /proc/meminfo gives them.
    os.set(QStringLiteral("TotalVisibleMemorySize"), PropertyValue::int64(memoryKiB("MemTotal")));
    os.set(QStringLiteral("FreePhysicalMemory"), PropertyValue::int64(memoryKiB("MemAvailable")));
    os.set(QStringLiteral("CSName"), PropertyValue::text(QSysInfo::machineHostName()));
    for (const QString &line :
         LinuxFiles::readText(QStringLiteral("/proc/stat")).split(QLatin1Char('\n'))) {
        // btime is the boot time in seconds since the epoch. If the line is missing,
        // LastBootUpTime is not set.
        if (line.startsWith(QLatin1String("btime "))) {
            const QDateTime boot = QDateTime::fromSecsSinceEpoch(line.mid(6).toLongLong());
            os.set(QStringLiteral("LastBootUpTime"),
                   PropertyValue::dateTime(managementDateTime(boot)));
        }
    }
    instances.append(os);
    return true;
}

bool LinuxSystemClasses::computerSystem(QVector<ManagementObject> &instances)
{
    const CpuInfo cpu = readCpuInfo();
    ManagementObject system;
    system.set(QStringLiteral("Name"), PropertyValue::text(QSysInfo::machineHostName()));
    // qMax keeps the counts at least 1 even when /proc/cpuinfo yields nothing.
    system.set(QStringLiteral("NumberOfProcessors"),
               PropertyValue::int32(qMax(1, cpu.packages.size())));
    system.set(QStringLiteral("NumberOfLogicalProcessors"),
               PropertyValue::int32(qMax(1, cpu.logical)));
    // KiB times 1024 gives bytes; a missing MemTotal gives 0.
    system.set(QStringLiteral("TotalPhysicalMemory"),
               PropertyValue::uint64(memoryKiB("MemTotal").toULongLong() * 1024));
    instances.append(system);
    return true;
}

bool LinuxSystemClasses::processors(QVector<ManagementObject> &instances)
{
    const CpuInfo cpu = readCpuInfo();
    if (cpu.logical == 0)
        return false;
    struct utsname uts;
    ::uname(&uts);
    // With a "cpu family" field the text reads like "x86_64 Family 6 Model 158 Stepping 10";
    // without one, the model name is used.
    const QString description = cpu.family.isEmpty()
                                    ? cpu.model
                                    : QStringLiteral("%1 Family %2 Model %3 Stepping %4")
                                          .arg(QString::fromLocal8Bit(uts.machine), cpu.family,
                                               cpu.modelNumber, cpu.stepping);
    int index = 0;
    // One row per physical package, in QMap key order, numbered CPU0, CPU1 and so on. Every row
    // carries the first block's identity and the same ProcessorId.
    for (auto it = cpu.packages.constBegin(); it != cpu.packages.constEnd(); ++it) {
        ManagementObject processor;
        processor.set(QStringLiteral("DeviceID"),
                      PropertyValue::text(QStringLiteral("CPU%1").arg(index++)));
        processor.set(QStringLiteral("Name"), PropertyValue::text(cpu.model));
        processor.set(QStringLiteral("Manufacturer"), PropertyValue::text(cpu.vendor));
        processor.set(QStringLiteral("Description"), PropertyValue::text(description));
        processor.set(QStringLiteral("ProcessorId"), PropertyValue::text(processorId()));
        processor.set(QStringLiteral("Architecture"),
                      PropertyValue::int32(architectureCode(QString::fromLocal8Bit(uts.machine))));
        // The number of distinct core ids seen in this package.
        processor.set(QStringLiteral("NumberOfCores"), PropertyValue::int32(it.value().size()));
        processor.set(QStringLiteral("MaxClockSpeed"), PropertyValue::int32(maxClockMHz(cpu)));
        instances.append(processor);
    }
    return true;
}

bool LinuxSystemClasses::physicalMemory(QVector<ManagementObject> &instances)
{
    // Without a readable firmware table (not root, or none exposed) there are no modules.
    QVector<SmbiosTable::MemoryArray> arrays;
    QVector<SmbiosTable::MemoryModule> modules;
    readSmbios(arrays, modules);
    for (const auto &module : qAsConst(modules)) {
        ManagementObject object;
        object.set(QStringLiteral("Capacity"), PropertyValue::uint64(module.capacityBytes));
        object.set(QStringLiteral("DeviceLocator"), PropertyValue::text(module.deviceLocator));
        object.set(QStringLiteral("FormFactor"), PropertyValue::int32(module.formFactor));
        object.set(QStringLiteral("MemoryType"), PropertyValue::int32(module.memoryType));
        object.set(QStringLiteral("TypeDetail"), PropertyValue::int32(module.typeDetail));
        // Speed is set only when known, so a zero speed leaves the property absent rather than 0.
        if (module.speed > 0)
            object.set(QStringLiteral("Speed"), PropertyValue::int32(module.speed));
        instances.append(object);
    }
    return true;
}

bool LinuxSystemClasses::physicalMemoryArrays(QVector<ManagementObject> &instances)
{
    QVector<SmbiosTable::MemoryArray> arrays;
    QVector<SmbiosTable::MemoryModule> modules;
    readSmbios(arrays, modules);
    // One row per memory array in the table; the modules read alongside are not used here.
    for (const auto &array : qAsConst(arrays)) {
        ManagementObject object;
        object.set(QStringLiteral("MemoryDevices"), PropertyValue::int32(array.memoryDevices));
        instances.append(object);
    }
    return true;
}

bool LinuxSystemClasses::videoControllers(QVector<ManagementObject> &instances)
{
    const QString root = QStringLiteral("/sys/bus/pci/devices/");
    struct utsname uts;
    ::uname(&uts);
    for (const QString &slot : LinuxFiles::entries(root)) {
        const QString dir = root + slot + QLatin1Char('/');
        const QString pciClass = LinuxFiles::readFirstLine(dir + QLatin1String("class"));
        // Display controllers are PCI base class 0x03.
        if (!pciClass.startsWith(QLatin1String("0x03")))
            continue;
        // The files hold text like "0x1234"; dropping the "0x" leaves the bare hex id that
        // deviceName takes.
        const QString vendor = LinuxFiles::readFirstLine(dir + QLatin1String("vendor")).mid(2);
        const QString device = LinuxFiles::readFirstLine(dir + QLatin1String("device")).mid(2);
        ManagementObject video;
        video.set(QStringLiteral("Name"),
                  PropertyValue::text(PciNames::deviceName(vendor, device)));
        video.set(QStringLiteral("DeviceID"), PropertyValue::text(slot));
        // The largest memory window of the device: its frame buffer aperture.
        quint64 largest = 0;
        // Each resource line holds start, end and flags in hex. A window with start 0xe0000000 and
        // end 0xefffffff has a size of 0x10000000, which is 256 MiB.
        for (const QString &line :
             LinuxFiles::readText(dir + QLatin1String("resource")).split(QLatin1Char('\n'))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (parts.size() < 3)
                continue;
            const quint64 start = parts.at(0).toULongLong(nullptr, 16);
            const quint64 end = parts.at(1).toULongLong(nullptr, 16);
            const quint64 flags = parts.at(2).toULongLong(nullptr, 16);
            if ((flags & 0x200) && end > start) // IORESOURCE_MEM
                largest = qMax(largest, end - start + 1);
        }
        // A driver-reported VRAM total wins when it is positive; otherwise the largest memory
        // window is used.
        const qint64 vram = LinuxFiles::readNumber(dir + QLatin1String("mem_info_vram_total"));
        video.set(QStringLiteral("AdapterRAM"),
                  PropertyValue::uint64(vram > 0 ? quint64(vram) : largest));
        // The last path part of the driver link is the driver's name. With no driver, both the
        // name and the version stay empty.
        const QString driver =
            LinuxFiles::linkTarget(dir + QLatin1String("driver")).section(QLatin1Char('/'), -1);
        video.set(QStringLiteral("InstalledDisplayDrivers"), PropertyValue::text(driver));
        QString version;
        if (!driver.isEmpty())
            version = LinuxFiles::readFirstLine(QLatin1String("/sys/module/") + driver +
                                                QLatin1String("/version"));
        // A driver whose module has no version file reports the kernel release instead.
        if (version.isEmpty() && !driver.isEmpty())
            version = QString::fromLocal8Bit(uts.release);
        video.set(QStringLiteral("DriverVersion"), PropertyValue::text(version));
        // The first mode of a connected output of this card.
        for (const QString &connector : LinuxFiles::entries(dir + QLatin1String("drm"))) {
            const QString card = dir + QLatin1String("drm/") + connector + QLatin1Char('/');
            for (const QString &output : LinuxFiles::entries(card)) {
                if (LinuxFiles::readFirstLine(card + output + QLatin1String("/status")) ==
                    QLatin1String("connected")) {
                    const QString mode =
                        LinuxFiles::readFirstLine(card + output + QLatin1String("/modes"));
                    // The has() check keeps the first mode found. Later connected outputs, in
                    // directory order, do not replace it.
                    if (!mode.isEmpty() && !video.has(QStringLiteral("VideoModeDescription")))
                        video.set(QStringLiteral("VideoModeDescription"),
                                  PropertyValue::text(mode));
                }
            }
        }
        // Subclass 00 is VGA-compatible, 01 XGA; others (3D controllers) have no such name.
        const QString subclass = pciClass.mid(4, 2);
        // Example: class "0x030000" gives the subclass "00" and the code 5.
        video.set(QStringLiteral("VideoArchitecture"),
                  PropertyValue::int32(subclass == QLatin1String("00")   ? 5
                                       : subclass == QLatin1String("01") ? 11
                                                                         : 2));
        video.set(QStringLiteral("VideoMemoryType"), PropertyValue::int32(2));
        instances.append(video);
    }
    return true;
}

bool LinuxSystemClasses::batteries(QVector<ManagementObject> &instances)
{
    const QString root = QStringLiteral("/sys/class/power_supply/");
    for (const QString &name : LinuxFiles::entries(root)) {
        const QString dir = root + name + QLatin1Char('/');
        // Only entries of type Battery are kept; mains adapters and other supplies are skipped.
        if (LinuxFiles::readFirstLine(dir + QLatin1String("type")) != QLatin1String("Battery"))
            continue;
        ManagementObject battery;
        const QString model = LinuxFiles::readFirstLine(dir + QLatin1String("model_name"));
        // Uses the directory name, such as BAT0, when the driver gives no model name.
        battery.set(QStringLiteral("Name"), PropertyValue::text(model.isEmpty() ? name : model));
        battery.set(QStringLiteral("DeviceID"), PropertyValue::text(name));
        const qint64 capacity = LinuxFiles::readNumber(dir + QLatin1String("capacity"));
        // A negative reading leaves EstimatedChargeRemaining unset.
        if (capacity >= 0)
            battery.set(QStringLiteral("EstimatedChargeRemaining"),
                        PropertyValue::int32(qint32(capacity)));
        battery.set(QStringLiteral("BatteryStatus"),
                    PropertyValue::int32(batteryStatusCode(
                        LinuxFiles::readFirstLine(dir + QLatin1String("status")))));
        instances.append(battery);
    }
    return true;
}
