/*
 * Reads processor, memory and process counters from /proc and turns each into ManagementObject
 * rows. Processor load needs two readings. A CounterSampler is built once around
 * readProcessorTimes, and processorCounters asks it for a before and an after reading. Both
 * readings are parsed by parseStat, and busyPercent turns each processor's difference into a
 * percent. primeCounters reaches the same sampler, so it must stay the one shared object. Memory
 * and object counts come from a single read of /proc/meminfo and of the numeric /proc directories.
 */
#include "linuxperformanceclasses.h"

#include "countersampler.h"
#include "linuxfiles.h"

#include <QDir>

namespace
{

using ProcessorReading = QHash<QString, LinuxPerformanceClasses::CpuTimes>;

ProcessorReading readProcessorTimes()
{
    return LinuxPerformanceClasses::parseStat(LinuxFiles::readText(QStringLiteral("/proc/stat")));
}

// Built on first call and returned by reference, so processorCounters and primeCounters always
// work on the same sampler.
CounterSampler<ProcessorReading> &processorSampler()
{
    static CounterSampler<ProcessorReading> sampler(readProcessorTimes);
    return sampler;
}

} // namespace

QHash<QString, LinuxPerformanceClasses::CpuTimes>
LinuxPerformanceClasses::parseStat(const QString &statText)
{
    QHash<QString, CpuTimes> result;
    for (const QString &line : statText.split(QLatin1Char('\n'))) {
        // Keeps the summary "cpu" line and every "cpuN" line; intr, ctxt, btime and the rest are
        // skipped.
        if (!line.startsWith(QLatin1String("cpu")))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Needs the name plus at least four times (user, nice, system, idle); shorter lines are
        // ignored.
        if (fields.size() < 5)
            continue;
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        CpuTimes times;
        // Sums fields 1 to 8 into total, and all but idle (4) and iowait (5) into busy. For
        // example, "cpu0 100 0 50 800 50 0 0 0" gives total 1000 and busy 150.
        for (int i = 1; i < fields.size() && i <= 8; ++i) {
            const quint64 value = fields.at(i).toULongLong();
            times.total += value;
            if (i != 4 && i != 5)
                times.busy += value;
        }
        // "cpu" becomes "_Total" and "cpu3" becomes "3", the names processorCounters sorts and
        // reports.
        const QString name = fields.first() == QLatin1String("cpu") ? QStringLiteral("_Total")
                                                                    : fields.first().mid(3);
        result.insert(name, times);
    }
    return result;
}

qint64 LinuxPerformanceClasses::busyPercent(const CpuTimes &before, const CpuTimes &after)
{
    // A counter that did not advance or went backwards gives 0, and this also keeps total from
    // being zero below. Example: busy 150→250 and total 1000→1400 give 100*100/400 = 25.
    if (after.total <= before.total || after.busy < before.busy)
        return 0;
    const quint64 busy = after.busy - before.busy;
    const quint64 total = after.total - before.total;
    return qint64(qMin<quint64>(100, busy * 100 / total));
}

bool LinuxPerformanceClasses::processorCounters(QVector<ManagementObject> &instances)
{
    ProcessorReading before, after;
    processorSampler().sample(before, after);
    // With no cpu lines in either reading there is nothing to compare, so no rows are added.
    if (before.isEmpty() || after.isEmpty())
        return false;

    QStringList names;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (it.key() != QLatin1String("_Total"))
            names.append(it.key());
    }
    // Sorts by number so that "10" follows "9" and not "1", then adds _Total last.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    names.append(QStringLiteral("_Total"));
    for (const QString &name : qAsConst(names)) {
        ManagementObject cpu;
        cpu.set(QStringLiteral("Name"), PropertyValue::text(name));
        cpu.set(QStringLiteral("PercentProcessorTime"),
                PropertyValue::int64(busyPercent(before.value(name), after.value(name))));
        instances.append(cpu);
    }
    return true;
}

void LinuxPerformanceClasses::primeCounters()
{
    processorSampler().prime();
}

bool LinuxPerformanceClasses::memoryCounters(QVector<ManagementObject> &instances)
{
    const auto meminfo = LinuxFiles::readColonFields(QStringLiteral("/proc/meminfo"));
    if (!meminfo.contains(QStringLiteral("MemTotal")))
        return false;
    // Keeps the number before the unit, e.g. "8048576 kB" gives 8048576; a missing key gives 0.
    auto kib = [&](const char *key) {
        return meminfo.value(QLatin1String(key)).section(QLatin1Char(' '), 0, 0).toULongLong();
    };
    // On kernels without MemAvailable, free plus buffer plus cache memory approximates it.
    const quint64 available = meminfo.contains(QStringLiteral("MemAvailable"))
                                  ? kib("MemAvailable")
                                  : kib("MemFree") + kib("Buffers") + kib("Cached");
    ManagementObject memory;
    // KiB to MiB by integer division: 2048000 KiB gives 2000.
    memory.set(QStringLiteral("AvailableMBytes"), PropertyValue::uint64(available / 1024));
    memory.set(QStringLiteral("AvailableKBytes"), PropertyValue::uint64(available));
    // Committed_AS is in KiB, so it is multiplied by 1024 to give bytes.
    memory.set(QStringLiteral("CommittedBytes"), PropertyValue::uint64(kib("Committed_AS") * 1024));
    instances.append(memory);
    return true;
}

bool LinuxPerformanceClasses::objectCounters(QVector<ManagementObject> &instances)
{
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    qint32 processes = 0;
    qint32 threads = 0;
    for (const QString &entry : entries) {
        bool numeric = false;
        // Only directories with all-digit names are processes; self, sys and the like fail the
        // conversion.
        entry.toUInt(&numeric);
        if (!numeric)
            continue;
        ++processes;
        // A process that ended meanwhile still counts as one thread.
        const QString count =
            LinuxFiles::readColonFields(QLatin1String("/proc/") + entry + QLatin1String("/status"))
                .value(QStringLiteral("Threads"));
        threads += count.isEmpty() ? 1 : count.toInt();
    }
    // No process directories at all means /proc gave nothing, so this reports failure.
    if (processes == 0)
        return false;
    ManagementObject objects;
    objects.set(QStringLiteral("Processes"), PropertyValue::int32(processes));
    objects.set(QStringLiteral("Threads"), PropertyValue::int32(threads));
    instances.append(objects);
    return true;
}
