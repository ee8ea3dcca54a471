// The Linux backend's readings over fixture files: disk space from file system figures, the
// update history across rotated package logs, device makers from a sysfs tree, and install
// locations from package file lists.
#include "devicevendor.h"
#include "dpkgdatabase.h"
#include "dpkglog.h"
#include "linuxregistry.h"
#include "linuxsoftwareclasses.h"
#include "linuxstorageclasses.h"
#include "pcinames.h"
#include "valueforms.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <zlib.h>

// Each private slot is run by QtTest. initTestCase runs first and fills the two temporary
// directories, which then serve deviceVendor, installLocation and installLocationInSoftwareList
// unchanged for the whole run. The other slots build directories of their own.
class TestLinuxSources : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void diskSpace_data();
    void diskSpace();
    void rotatedLogFiles_data();
    void rotatedLogFiles();
    void updateHistory();
    void damagedCompressedLog();
    void deviceVendor_data();
    void deviceVendor();
    void pciVendorInLargeList_data();
    void pciVendorInLargeList();
    void installLocation_data();
    void installLocation();
    void installLocationInSoftwareList();
    void packagesReadAgainAfterChange();

private:
    // Holds the device tree under devices/, bus directories under bus/, a pci.ids list, udev data
    // files and the eth0-device link. QTemporaryDir deletes all of it when the test object is
    // destroyed.
    QTemporaryDir sysfs;
    QTemporaryDir dpkg;
};

// Creates any missing parent directories, then replaces any old content. It returns true only when
// the file opened and every byte of content was written, so a short write fails the calling
// QVERIFY.
static bool writeFile(const QString &path, const QByteArray &content)
{
    // The result of mkpath is not checked here. A directory that could not be made shows up as the
    // open below failing.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// Writes content as a gzip file through zlib, for the rotated .gz logs.
static bool writeGzip(const QString &path, const QByteArray &content)
{
    gzFile file = ::gzopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    // gzwrite reports the number of uncompressed bytes it took, or 0 on error, so equality with
    // the size means the whole text went in.
    const bool written =
        ::gzwrite(file, content.constData(), unsigned(content.size())) == content.size();
    // gzclose runs even after a failed write, so the handle is always released. It also flushes
    // the compressed tail, so a close error counts as a failure too.
    return ::gzclose(file) == Z_OK && written;
}

// A device directory with its attribute files; "subsystem" becomes a link, as in sysfs.
static bool addDevice(const QString &root, const QString &path,
                      const QHash<QString, QByteArray> &attributes)
{
    // Devices live under root/devices/<path>, for example root/devices/pci0000:00/0000:00:03.0.
    const QString dir = root + QLatin1String("/devices/") + path;
    // Writing the empty uevent file also creates the device directory. The subsystem link below
    // needs that directory to exist before it can be placed inside it.
    if (!writeFile(dir + QLatin1String("/uevent"), QByteArray()))
        return false;
    // Attributes other than subsystem are written with a trailing newline, as sysfs files end, so
    // readers must strip it: vendor "0x1af4" is stored as "0x1af4\n".
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        if (it.key() == QLatin1String("subsystem")) {
            // The link target root/bus/<name> is created first, so the link never dangles.
            const QString bus = root + QLatin1String("/bus/") + QString::fromLatin1(it.value());
            if (!QDir().mkpath(bus) || !QFile::link(bus, dir + QLatin1String("/subsystem")))
                return false;
        } else if (!writeFile(dir + QLatin1Char('/') + it.key(), it.value() + '\n')) {
            return false;
        }
    }
    return true;
}

// Builds a PCI tree with four functions and the devices under them, then the vendor sources and
// the dpkg database. Every later slot that uses sysfs or dpkg relies on all of this succeeding.
void TestLinuxSources::initTestCase()
{
    // If either temporary directory could not be made, QtTest skips the remaining slots instead of
    // letting them write into invalid paths.
    QVERIFY(sysfs.isValid() && dpkg.isValid());
    const QString root = sysfs.path();
    const QString pci = QStringLiteral("pci0000:00/");
    // A virtio network card and a virtio disk: the maker's id sits on the virtio device and on
    // the PCI function above it.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:03.0"),
                  {{QStringLiteral("subsystem"), "pci"}, {QStringLiteral("vendor"), "0x1af4"}}));
    // Device id 0x0001 is not listed under 1af4 in pci.ids below, where only 1000 is, so the list
    // can resolve just the vendor.
    QVERIFY(addDevice(root, pci + QLatin1String("0000:00:03.0/virtio2"),
                      {{QStringLiteral("subsystem"), "virtio"},
                       {QStringLiteral("vendor"), "0x1af4"},
                       {QStringLiteral("device"), "0x0001"}}));
    // An NVMe drive: the controller function below the PCI device names no maker itself.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:04.0"),
                  {{QStringLiteral("subsystem"), "pci"}, {QStringLiteral("vendor"), "0x144d"}}));
    // nvme0 has a model but no vendor file, so its vendor must come from 0000:00:04.0, whose
    // 0x144d is in pci.ids.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:04.0/nvme/nvme0"),
                  {{QStringLiteral("subsystem"), "nvme"}, {QStringLiteral("model"), "SSD 980"}}));
    // A USB network adapter: the interface lies below the device that names its maker.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:14.0"),
                  {{QStringLiteral("subsystem"), "pci"}, {QStringLiteral("vendor"), "0x8086"}}));
    // idVendor 0bda is in no list here, so the "Realtek" manufacturer text is the only source for
    // the name.
    QVERIFY(addDevice(root, pci + QLatin1String("0000:00:14.0/usb1/1-1"),
                      {{QStringLiteral("subsystem"), "usb"},
                       {QStringLiteral("idVendor"), "0bda"},
                       {QStringLiteral("manufacturer"), "Realtek"},
                       {QStringLiteral("dev"), "189:1"}}));
    // The interface has nothing but its subsystem link, so its vendor has to be found on 1-1, one
    // level up.
    QVERIFY(addDevice(root, pci + QLatin1String("0000:00:14.0/usb1/1-1/1-1:1.0"),
                      {{QStringLiteral("subsystem"), "usb"}}));
    // SCSI disks behind an Intel controller: one names its vendor, one leaves it blank.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:05.0"),
                  {{QStringLiteral("subsystem"), "pci"}, {QStringLiteral("vendor"), "0x8086"}}));
    // The vendor text is padded with trailing spaces. The deviceVendor row expects "QEMU" with the
    // padding trimmed.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:05.0/host0/target0:0:0/0:0:0:0"),
                  {{QStringLiteral("subsystem"), "scsi"}, {QStringLiteral("vendor"), "QEMU    "}}));
    // This vendor is all blanks. The expected result is empty rather than Intel from 0000:00:05.0
    // above, so a text that trims to nothing must not send the search upward.
    QVERIFY(
        addDevice(root, pci + QLatin1String("0000:00:05.0/host0/target0:0:1/0:0:1:0"),
                  {{QStringLiteral("subsystem"), "scsi"}, {QStringLiteral("vendor"), "        "}}));
    // The class entries link to their devices, as /sys/class/net/eth0/device does.
    QVERIFY(
        QFile::link(root + QLatin1String("/devices/") + pci + QLatin1String("0000:00:03.0/virtio2"),
                    root + QLatin1String("/eth0-device")));

    // In pci.ids, a vendor line is four hex digits at the start of the line, two spaces and the
    // name. Tab-indented lines are device ids of the vendor above them, and lines starting with #
    // are comments.
    QVERIFY(writeFile(root + QLatin1String("/pci.ids"), "# vendors\n"
                                                        "144d  Samsung Electronics Co Ltd\n"
                                                        "\ta808  NVMe SSD Controller 980\n"
                                                        "1af4  Red Hat, Inc.\n"
                                                        "\t1000  Virtio network device\n"
                                                        "8086  Intel Corporation\n"));
    // The file is named +pci:<address>, and its E: lines are properties. ID_VENDOR_FROM_DATABASE
    // here is the name the virtio row without pci.ids expects.
    QVERIFY(writeFile(root + QLatin1String("/udev/+pci:0000:00:03.0"),
                      "I:1234\nE:ID_PCI_CLASS_FROM_DATABASE=Network controller\n"
                      "E:ID_VENDOR_FROM_DATABASE=Red Hat, Inc.\n"));
    // The same layout for 0000:00:04.0, with only the vendor property.
    QVERIFY(writeFile(root + QLatin1String("/udev/+pci:0000:00:04.0"),
                      "E:ID_VENDOR_FROM_DATABASE=Samsung Electronics Co Ltd\n"));

    // Packages and their file lists, as dpkg keeps them.
    const QString info = dpkg.filePath(QStringLiteral("info/"));
    // Stanzas are separated by blank lines. Seven packages are "install ok installed"; the eighth,
    // removed, keeps only its configuration files, and installLocation expects exactly seven
    // packages. nolist gets no .list file at all, and viewer-plugins names its source with a
    // version in parentheses.
    QVERIFY(writeFile(dpkg.filePath(QStringLiteral("status")),
                      "Package: viewer\nStatus: install ok installed\nArchitecture: amd64\n"
                      "Version: 2.1\n\n"
                      "Package: viewer-plugins\nStatus: install ok installed\nArchitecture: amd64\n"
                      "Source: viewer (2.1)\nVersion: 2.1+b1\n\n"
                      "Package: libfoo1\nStatus: install ok installed\nArchitecture: amd64\n"
                      "Multi-Arch: same\nSource: foo\nVersion: 1.0\n\n"
                      "Package: libbar1\nStatus: install ok installed\nArchitecture: amd64\n"
                      "Source: bar\nVersion: 1.0\n\n"
                      "Package: tool\nStatus: install ok installed\nArchitecture: amd64\n"
                      "Version: 3\n\n"
                      "Package: split\nStatus: install ok installed\nArchitecture: all\n"
                      "Version: 1\n\n"
                      "Package: nolist\nStatus: install ok installed\nArchitecture: all\n"
                      "Version: 1\n\n"
                      "Package: removed\nStatus: deinstall ok config-files\nArchitecture: all\n"
                      "Version: 1\n"));
    // viewer's own files sit under /opt/viewer, while its command, menu entry, documentation and
    // configuration lie elsewhere. The expected location is still /opt/viewer.
    QVERIFY(writeFile(info + QLatin1String("viewer.list"),
                      "/.\n/opt\n/opt/viewer\n/opt/viewer/bin\n/opt/viewer/bin/viewer\n"
                      "/opt/viewer/lib\n/opt/viewer/lib/libview.so\n/opt/viewer/plugins\n"
                      "/usr\n/usr/bin\n/usr/bin/viewer\n/usr/share\n/usr/share/applications\n"
                      "/usr/share/applications/viewer.desktop\n/usr/share/doc\n"
                      "/usr/share/doc/viewer\n/usr/share/doc/viewer/copyright\n/etc\n"
                      "/etc/viewer.conf\n"));
    // viewer-plugins has viewer as its source, and its only file outside /opt/viewer/plugins is
    // under /usr/share/doc. The expected location is /opt/viewer/plugins, inside viewer's own
    // directory.
    QVERIFY(writeFile(info + QLatin1String("viewer-plugins.list"),
                      "/.\n/opt\n/opt/viewer\n/opt/viewer/plugins\n/opt/viewer/plugins/pdf.so\n"
                      "/usr/share/doc/viewer-plugins/copyright\n"));
    // libfoo1 is Multi-Arch: same, so its list name carries the :amd64 suffix. The lookup must try
    // that name to find /usr/lib/x86_64-linux-gnu/foo.
    QVERIFY(
        writeFile(info + QLatin1String("libfoo1:amd64.list"),
                  "/.\n/usr\n/usr/lib\n/usr/lib/x86_64-linux-gnu\n"
                  "/usr/lib/x86_64-linux-gnu/foo\n/usr/lib/x86_64-linux-gnu/foo/module.so\n"
                  "/usr/lib/x86_64-linux-gnu/foo/data\n/usr/lib/x86_64-linux-gnu/foo/data/a\n"));
    // libbar1's only file lies directly in /usr/lib/x86_64-linux-gnu, which also holds libfoo1's
    // files from another source, so no location is expected.
    QVERIFY(writeFile(info + QLatin1String("libbar1.list"),
                      "/.\n/usr\n/usr/lib\n/usr/lib/x86_64-linux-gnu\n"
                      "/usr/lib/x86_64-linux-gnu/libbar.so.1\n"));
    // This list holds only a command and a manual page, so the expected location is empty.
    QVERIFY(writeFile(info + QLatin1String("tool.list"),
                      "/.\n/usr\n/usr/bin\n/usr/bin/tool\n/usr/share/man/man1/tool.1.gz\n"));
    // The files lie under /usr/lib/split and /usr/share/split, with no common directory other than
    // /usr, so the expected location is empty.
    QVERIFY(writeFile(info + QLatin1String("split.list"),
                      "/.\n/usr\n/usr/lib/split\n/usr/lib/split/engine\n/usr/share/split\n"
                      "/usr/share/split/data\n"));
}

// Each row gives the file system figures in blocks, then the expected used bytes and the expected
// percentage available.
void TestLinuxSources::diskSpace_data()
{
    QTest::addColumn<quint64>("blocks");
    QTest::addColumn<quint64>("freeBlocks");
    QTest::addColumn<quint64>("availableBlocks");
    QTest::addColumn<quint64>("blockSize");
    // The expected value is (blocks - freeBlocks) * blockSize. Every free block, reserved or not,
    // is excluded from used.
    QTest::addColumn<quint64>("used");
    // The expected value is available / (used + available) as a percentage, truncated, and 100
    // when there is no space at all.
    QTest::addColumn<int>("percentAvailable");

    // 100 minus the percentage is df's Use%; the reserve counts neither as used nor as free.
    QTest::addRow("no reserve") << quint64(1000) << quint64(800) << quint64(800) << quint64(4096)
                                << quint64(200 * 4096) << 80;
    // 300 free blocks leave 700 used, and 250 blocks are available. 250 / (700 + 250) = 26.3%,
    // which gives 26, while df shows 74% use.
    QTest::addRow("five percent reserve, df use 74")
        << quint64(1000) << quint64(300) << quint64(250) << quint64(4096) << quint64(700 * 4096)
        << 26;
    // Used is 264212084 - 245958064 = 18254020 blocks, and 82083168 / (18254020 + 82083168) =
    // 81.8%, truncated to 81. The 163874896 reserved blocks count on neither side.
    QTest::addRow("large reserve, df use 19")
        << quint64(264212084) << quint64(245958064) << quint64(82083168) << quint64(1024)
        << quint64(18254020) * 1024 << 81;
    // All free space is reserve: 950 blocks are used and 0 are available, which gives 0%.
    QTest::addRow("only the reserve left")
        << quint64(1000) << quint64(50) << quint64(0) << quint64(4096) << quint64(950 * 4096) << 0;
    QTest::addRow("exactly half") << quint64(1000) << quint64(500) << quint64(500) << quint64(512)
                                  << quint64(500 * 512) << 50;
    // The expected 100 for no blocks at all means the percentage never divides by zero.
    QTest::addRow("no blocks at all")
        << quint64(0) << quint64(0) << quint64(0) << quint64(4096) << quint64(0) << 100;
    // Used and available are each 2^39 blocks of 2^20 bytes, 2^59 bytes apiece. Multiplying that
    // by 100 exceeds 2^64, so the expected 50 holds only if the percentage avoids that product.
    QTest::addRow("beyond 2^64 / 100 bytes")
        << (quint64(1) << 40) << (quint64(1) << 39) << (quint64(1) << 39) << (quint64(1) << 20)
        << (quint64(1) << 59) << 50;
}

void TestLinuxSources::diskSpace()
{
    QFETCH(quint64, blocks);
    QFETCH(quint64, freeBlocks);
    QFETCH(quint64, availableBlocks);
    QFETCH(quint64, blockSize);
    QFETCH(quint64, used);
    QFETCH(int, percentAvailable);
    const LinuxStorageClasses::Space space =
        LinuxStorageClasses::spaceFromBlocks(blocks, freeBlocks, availableBlocks, blockSize);
    // Size counts the reserved blocks too; only used and the percentage leave them out.
    QCOMPARE(space.size, blocks * blockSize);
    QCOMPARE(space.used, used);
    // freeBlocks affects only used; available comes straight from availableBlocks.
    QCOMPARE(space.available, availableBlocks * blockSize);
    QCOMPARE(LinuxStorageClasses::percentAvailable(space), percentAvailable);
}

// Each row lists the files present in a directory and the ones logFiles should return, newest
// first.
void TestLinuxSources::rotatedLogFiles_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("expected");
    // The current log, the last rotation uncompressed and two older compressed ones are all
    // returned.
    const QStringList delayed = {QStringLiteral("dpkg.log"), QStringLiteral("dpkg.log.1"),
                                 QStringLiteral("dpkg.log.2.gz"), QStringLiteral("dpkg.log.3.gz")};
    QTest::addRow("newest rotation left uncompressed") << delayed << delayed;
    const QStringList atOnce = {QStringLiteral("dpkg.log"), QStringLiteral("dpkg.log.1.gz"),
                                QStringLiteral("dpkg.log.2.gz")};
    QTest::addRow("every rotation compressed") << atOnce << atOnce;
    // With dpkg.log.2 missing in both forms, the series ends at 1 and dpkg.log.3.gz is not
    // returned.
    QTest::addRow("a gap ends the series")
        << QStringList{QStringLiteral("dpkg.log"), QStringLiteral("dpkg.log.1"),
                       QStringLiteral("dpkg.log.3.gz")}
        << QStringList{QStringLiteral("dpkg.log"), QStringLiteral("dpkg.log.1")};
    // A missing dpkg.log does not stop the search; numbering still starts at 1.
    QTest::addRow("no current log yet")
        << QStringList{QStringLiteral("dpkg.log.1"), QStringLiteral("dpkg.log.2.gz")}
        << QStringList{QStringLiteral("dpkg.log.1"), QStringLiteral("dpkg.log.2.gz")};
}

void TestLinuxSources::rotatedLogFiles()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    // The content is irrelevant; only the names count.
    for (const QString &name : present)
        QVERIFY(writeFile(dir.filePath(name), "x\n"));
    // logFiles gets the current log's path and looks for the rotated files beside it.
    QStringList files = DpkgLog::logFiles(dir.filePath(QStringLiteral("dpkg.log")));
    // Names are reduced to file names, so the expectation does not depend on the temporary path.
    for (QString &file : files)
        file = QFileInfo(file).fileName();
    QCOMPARE(files, expected);
}

void TestLinuxSources::updateHistory()
{
    // A year of monthly logs, cut short: the current one, last month's left uncompressed, and
    // two compressed older ones, the oldest from before the history's horizon.
    QTemporaryDir dir;
    // The startup and status lines are not upgrades. curl's "upgrade" from 7.88.1-10 to 7.88.1-10
    // is a reinstallation.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("dpkg.log")),
                      "2025-06-24 14:36:25 startup archives unpack\n"
                      "2025-06-24 14:36:25 upgrade libudev1:amd64 252.36-1 252.38-1\n"
                      "2025-06-24 14:36:26 status installed libudev1:amd64 252.38-1\n"
                      "2025-06-25 09:00:00 upgrade curl:amd64 7.88.1-10 7.88.1-10\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("dpkg.log.1")),
                      "2025-05-02 10:00:00 install newpkg:all <none> 1.0\n"
                      "2025-05-03 10:00:00 upgrade openssl:amd64 3.0.15-1 3.0.16-1\n"));
    // This file is compressed, so history must decompress rotated files. libc6 appears here for
    // two architectures.
    QVERIFY(writeGzip(dir.filePath(QStringLiteral("dpkg.log.2.gz")),
                      "2025-04-01 08:00:00 upgrade curl:amd64 7.88.1-9 7.88.1-10\n"
                      "2025-04-01 08:00:01 upgrade libc6:amd64 2.36-9 2.36-9+deb12u10\n"
                      "2025-04-01 08:00:02 upgrade libc6:i386 2.36-9 2.36-9+deb12u10\n"));
    // 2024-03-01 lies before the horizon passed below, so tzdata is left out.
    QVERIFY(writeGzip(dir.filePath(QStringLiteral("dpkg.log.3.gz")),
                      "2024-03-01 08:00:00 upgrade tzdata:all 2024a-0 2024a-1\n"));

    // The horizon is given in the log's own "YYYY-MM-DD HH:MM:SS" form, and older entries are
    // dropped.
    const auto history = DpkgLog::history(dir.filePath(QStringLiteral("dpkg.log")),
                                          QStringLiteral("2024-06-25 00:00:00"));
    // Each upgrade becomes one line of the form "time package=newVersion".
    QStringList seen;
    for (const DpkgLog::Upgrade &upgrade : history)
        seen.append(upgrade.time + QLatin1Char(' ') + upgrade.package + QLatin1Char('=') +
                    upgrade.newVersion);
    // Oldest first; curl's reinstallation of 7.88.1-10 is listed once, at its newest time,
    // and the two architectures of libc6 are separate upgrades.
    QCOMPARE(seen, (QStringList{
                       QStringLiteral("2025-04-01 08:00:01 libc6:amd64=2.36-9+deb12u10"),
                       QStringLiteral("2025-04-01 08:00:02 libc6:i386=2.36-9+deb12u10"),
                       QStringLiteral("2025-05-03 10:00:00 openssl:amd64=3.0.16-1"),
                       QStringLiteral("2025-06-24 14:36:25 libudev1:amd64=252.38-1"),
                       QStringLiteral("2025-06-25 09:00:00 curl:amd64=7.88.1-10"),
                   }));

    // The rendered objects carry the package without its architecture as the update's name.
    const auto objects = LinuxSoftwareClasses::updateObjects(history);
    // updateObjects makes one object per upgrade, in the same order.
    QCOMPARE(objects.size(), history.size());
    // Index 2 is openssl, the third entry in oldest-first order.
    QCOMPARE(variantText(objects.at(2).get(QStringLiteral("Name"))), QStringLiteral("openssl"));
    QCOMPARE(variantText(objects.at(2).get(QStringLiteral("HotFixID"))),
             QStringLiteral("openssl=3.0.16-1"));
    // The caption keeps the architecture and both versions.
    QCOMPARE(variantText(objects.at(2).get(QStringLiteral("Caption"))),
             QStringLiteral("openssl:amd64 3.0.15-1 -> 3.0.16-1"));
    QCOMPARE(variantText(objects.at(2).get(QStringLiteral("InstalledOn"))),
             QStringLiteral("2025-05-03 10:00:00"));

    // Without any log there is simply no history.
    QVERIFY(DpkgLog::history(dir.filePath(QStringLiteral("none.log")),
                             QStringLiteral("2000-01-01 00:00:00"))
                .isEmpty());
}

void TestLinuxSources::damagedCompressedLog()
{
    QByteArray text;
    // The lines are distinct, so the prefix check below can tell exactly where the surviving text
    // ends.
    for (int i = 0; i < 2000; ++i)
        text += "2025-04-01 08:00:00 upgrade package" + QByteArray::number(i) + ":amd64 1.0 1.1\n";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dpkg.log.2.gz"));
    QVERIFY(writeGzip(path, text));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Halving the compressed file loses the rest of the deflate stream and the gzip trailer with
    // its checksum.
    QVERIFY(file.resize(file.size() / 2));
    file.close();

    // The complete lines before the cut survive; the cut line does not.
    QByteArray content;
    // readLog still succeeds on the damaged file and returns what could be decompressed.
    QVERIFY(DpkgLog::readLog(path, content));
    QVERIFY(content.size() > 0 && content.size() < text.size());
    // The output ends at the last complete line, and the partly decompressed line is dropped.
    QVERIFY(content.endsWith('\n'));
    // What survives is an exact prefix of the original text.
    QVERIFY(text.startsWith(content));
    // Every surviving line parses as one upgrade.
    QCOMPARE(DpkgLog::parse(content).size(), content.count('\n'));

    // A file that does not exist makes readLog fail.
    QVERIFY(!DpkgLog::readLog(dir.filePath(QStringLiteral("missing.gz")), content));
}

// The idList and udev flags switch each source on by pointing at the real file, or off by pointing
// at a name that is never created.
void TestLinuxSources::deviceVendor_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("idList");
    QTest::addColumn<bool>("udev");
    QTest::addColumn<QString>("vendor");

    // eth0-device is the link to virtio2, so name must resolve the link to reach the PCI function
    // above it.
    const QString virtio = QStringLiteral("eth0-device");
    const QString nvme = QStringLiteral("devices/pci0000:00/0000:00:04.0/nvme/nvme0");
    const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    const QString scsi =
        QStringLiteral("devices/pci0000:00/0000:00:05.0/host0/target0:0:0/0:0:0:0");
    const QString blank =
        QStringLiteral("devices/pci0000:00/0000:00:05.0/host0/target0:0:1/0:0:1:0");
    const QString redHat = QStringLiteral("Red Hat, Inc.");
    QTest::addRow("virtio id named by the list") << virtio << true << false << redHat;
    // Without pci.ids, 0x1af4 is named by the udev data of 0000:00:03.0, the PCI function above
    // the virtio device.
    QTest::addRow("virtio without the list, udev names the PCI function")
        << virtio << false << true << redHat;
    // With neither source the result is empty, even though the vendor id is present in sysfs.
    QTest::addRow("virtio with neither: left to the caller")
        << virtio << false << false << QString();
    QTest::addRow("NVMe controller: the PCI function above names it")
        << nvme << true << false << QStringLiteral("Samsung Electronics Co Ltd");
    // Both sources are off, since the manufacturer attribute of USB device 1-1 needs neither.
    QTest::addRow("USB interface: the device's manufacturer")
        << usb << false << false << QStringLiteral("Realtek");
    // The padding is trimmed from "QEMU    ".
    QTest::addRow("SCSI vendor text") << scsi << true << true << QStringLiteral("QEMU");
    QTest::addRow("blank SCSI vendor is not the controller's")
        << blank << true << true << QString();
    // A path that does not exist gives an empty name.
    QTest::addRow("no such device") << QStringLiteral("missing") << true << true << QString();
}

void TestLinuxSources::deviceVendor()
{
    QFETCH(QString, device);
    QFETCH(bool, idList);
    QFETCH(bool, udev);
    QFETCH(QString, vendor);
    DeviceVendor::Sources sources;
    // no-pci.ids and no-udev are never created, so whichever source is switched off is simply
    // absent.
    sources.idLists = QStringList{idList ? sysfs.filePath(QStringLiteral("pci.ids"))
                                         : sysfs.filePath(QStringLiteral("no-pci.ids"))};
    sources.udevDataDir = sysfs.filePath(udev ? QStringLiteral("udev") : QStringLiteral("no-udev"));
    // The row's relative device path is joined to the sysfs root before the lookup.
    QCOMPARE(DeviceVendor::name(sysfs.filePath(device), sources), vendor);
}

// Each row's id is looked up in the list that pciVendorInLargeList builds.
void TestLinuxSources::pciVendorInLargeList_data()
{
    QTest::addColumn<QString>("vendorId");
    QTest::addColumn<QString>("vendor");
    QTest::addRow("first line") << "0001"
                                << "First";
    // The uppercase id finds the lowercase entry "beef", so the match ignores case.
    QTest::addRow("across two blocks of the reading") << "BEEF"
                                                      << "Straddling";
    QTest::addRow("after the vendor across blocks") << "beef"
                                                    << "Straddling";
    // "f00d  Last" ends the file without a newline and must still be read.
    QTest::addRow("last line without a newline") << "f00d"
                                                 << "Last";
    // cafe appears only as a tab-indented device id, not as a vendor.
    QTest::addRow("only a device id") << "cafe"
                                      << "";
    // dead appears only after "# ", on a comment line.
    QTest::addRow("only in a comment") << "dead"
                                       << "";
    QTest::addRow("absent") << "1234"
                            << "";
}

// The list is searched a block at a time; what it finds is what reading it line by line
// finds.
void TestLinuxSources::pciVendorInLargeList()
{
    QFETCH(QString, vendorId);
    QFETCH(QString, vendor);
    // The list opens with vendor 0001, a device line holding cafe, and a comment holding dead.
    QByteArray list = "0001  First\n\tcafe  Only a device\n# dead  Commented\n";
    // Each filler pair is 41 bytes, with ids from 0x2000 for about 1600 entries, so none equals an
    // id looked up. The loop stops at most 40 bytes past 65472, which leaves room for the padding
    // line.
    for (int id = 0x2000; list.size() < 65536 - 64; ++id)
        list += QByteArray::number(id, 16) + "  Filler vendor\n\t0001  Filler device\n";
    // "beef" starts two bytes before the 64 KiB mark.
    list += "# " + QByteArray(65536 - 2 - list.size() - 3, 'x') + "\n";
    // The padding comment takes "# ", the run of x and "\n", so it fills the list to exactly 65534
    // bytes.
    QCOMPARE(list.size(), 65536 - 2);
    // "beef" occupies bytes 65534 to 65537, so a 64 KiB block boundary splits it after "be". f00d
    // comes last, without a newline.
    list += "beef  Straddling\n\t0002  Its device\nf00d  Last";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pci.ids"));
    QVERIFY(writeFile(path, list));
    // vendorName takes the id as text and a list of list files to search.
    QCOMPARE(PciNames::vendorName(vendorId, {path}), vendor);
}

// Each row names a package in the status file that initTestCase writes, and the install location
// expected for it; empty means none.
void TestLinuxSources::installLocation_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("location");
    QTest::addRow("own directory; commands, menu entry, docs and configuration aside")
        << QStringLiteral("viewer") << QStringLiteral("/opt/viewer");
    QTest::addRow("add-on of the same source inside it")
        << QStringLiteral("viewer-plugins") << QStringLiteral("/opt/viewer/plugins");
    QTest::addRow("list named with the architecture")
        << QStringLiteral("libfoo1") << QStringLiteral("/usr/lib/x86_64-linux-gnu/foo");
    QTest::addRow("directory holding another source's files")
        << QStringLiteral("libbar1") << QString();
    QTest::addRow("only a command and its manual") << QStringLiteral("tool") << QString();
    QTest::addRow("files in two separate trees") << QStringLiteral("split") << QString();
    QTest::addRow("no file list") << QStringLiteral("nolist") << QString();
}

void TestLinuxSources::installLocation()
{
    QFETCH(QString, package);
    QFETCH(QString, location);
    QVector<DpkgDatabase::Package> packages;
    QVERIFY(DpkgDatabase::installedPackages(dpkg.filePath(QStringLiteral("status")), packages));
    // There are eight stanzas but only seven installed packages; the config-files-only package is
    // not returned.
    QCOMPARE(packages.size(), 7);
    for (const auto &found : qAsConst(packages)) {
        if (found.name == package) {
            // On a mismatch QCOMPARE leaves the slot; on a match, the return below ends the
            // search.
            QCOMPARE(found.installLocation, location);
            return;
        }
    }
    // Reached only when the package is not among those read.
    QFAIL("package not listed");
}

void TestLinuxSources::installLocationInSoftwareList()
{
    // Only the status path is set here; the other two arguments are left empty.
    LinuxRegistry registry(dpkg.filePath(QStringLiteral("status")), QString(), QString());
    QVector<SoftwareRegistry::UninstallEntry> entries;
    QVERIFY(registry.uninstallEntries(entries));
    // The test expects viewer first, the package that heads the status file, with its location
    // reported as InstallLocation.
    QCOMPARE(entries.at(0).values.value(QStringLiteral("DisplayName")), QStringLiteral("viewer"));
    QCOMPARE(entries.at(0).values.value(QStringLiteral("InstallLocation")),
             QStringLiteral("/opt/viewer"));
}

void TestLinuxSources::packagesReadAgainAfterChange()
{
    // The last reading is kept only while dpkg's database stays as it was.
    QTemporaryDir root;
    const QString status = root.filePath(QStringLiteral("status"));
    // The first status names a single package, at version 1.
    QVERIFY(writeFile(status, "Package: one\nStatus: install ok installed\nVersion: 1\n"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("info/one.list")), "/.\n/opt/one/bin/one\n"));
    QVector<DpkgDatabase::Package> packages;
    QVERIFY(DpkgDatabase::installedPackages(status, packages));
    QCOMPARE(packages.size(), 1);

    // The new list is written before status changes, so it already exists when the changed status
    // is read.
    QVERIFY(writeFile(root.filePath(QStringLiteral("info/two.list")), "/.\n/opt/two/lib/two.so\n"));
    // Rewriting status changes both its content and its size.
    QVERIFY(writeFile(status, "Package: one\nStatus: install ok installed\nVersion: 1.1\n\n"
                              "Package: two\nStatus: install ok installed\nVersion: 2\n"));
    packages.clear();
    QVERIFY(DpkgDatabase::installedPackages(status, packages));
    QCOMPARE(packages.size(), 2);
    // Version 1.1 shows the call read the new status rather than returning the first reading.
    QCOMPARE(packages.at(0).version, QStringLiteral("1.1"));
    // two.list holds a single file, so the location is that file's directory.
    QCOMPARE(packages.at(1).installLocation, QStringLiteral("/opt/two/lib"));

    QVERIFY(QFile::remove(status));
    // With status gone, the call fails instead of returning the last reading.
    QVERIFY(!DpkgDatabase::installedPackages(status, packages));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, with no GUI, and runs every slot.
QTEST_GUILESS_MAIN(TestLinuxSources)
#include "tst_linuxsources.moc"
