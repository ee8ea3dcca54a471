// Pure pieces of the probe library: value forms, translation tables, the query subset,
// and the parsers of the Linux backend over small texts.
#include "countersampler.h"
#include "linuxnetworkclasses.h"
#include "linuxperformanceclasses.h"
#include "linuxsoftwareclasses.h"
#include "linuxstorageclasses.h"
#include "linuxsystemclasses.h"
#include "networkcounterpattern.h"
#include "propertyvalue.h"
#include "smbiostable.h"
#include "translationtables.h"
#include "valueforms.h"
#include "wqlquery.h"

#include <QtTest>

// Registers PropertyValue with Qt's meta-type system, which QTest::addColumn and QFETCH need for a
// data column of that type.
Q_DECLARE_METATYPE(PropertyValue)

class TestProbeHelpers : public QObject
{
    Q_OBJECT
private slots:
    void escaping_data();
    void escaping();
    void variantTexts_data();
    void variantTexts();
    void numberForms_data();
    void numberForms();
    void translationFallbacks_data();
    void translationFallbacks();
    void queryShapes_data();
    void queryShapes();
    void queryFilters();
    void counterPattern_data();
    void counterPattern();

    void smbiosMemory();
    void smbiosTruncatedTable();
    void cpuLoadFromStat();
    void counterSamplerReusesPrimedReading();
    void gateways();
    void mounts();
    void dpkgLogUpdates();
    void desktopEntry();
    void managementDateTime();
};

// Each row pairs an input with its escaped form: & becomes &amp;, < and > become &lt; and &gt;,
// and % is wrapped in double quotes.
void TestProbeHelpers::escaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::addRow("all four") << "AT&T <Lab> 100%"
                              << "AT&amp;T &lt;Lab&gt; 100\"%\"";
    // Because & is replaced first, the & that an escaped < brings in is never escaped again. The
    // text's own & gets exactly one &amp;.
    QTest::addRow("ampersand first, entities not doubled") << "&lt;"
                                                           << "&amp;lt;";
    // Apostrophes and double quotes are left as they are.
    QTest::addRow("quotes stay") << "it's \"x\""
                                 << "it's \"x\"";
    QTest::addRow("empty") << ""
                           << "";
}

void TestProbeHelpers::escaping()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(escapeText(text), escaped);
}

// Each row pairs a value with the text variantText gives for it.
void TestProbeHelpers::variantTexts_data()
{
    QTest::addColumn<PropertyValue>("value");
    QTest::addColumn<QString>("text");
    // An int32 prints as unsigned, so -1 becomes 4294967295.
    QTest::addRow("int32 -1 unsigned") << PropertyValue::int32(-1) << "4294967295";
    QTest::addRow("int32 74") << PropertyValue::int32(74) << "74";
    // An int64 is held as text and returned unchanged, even above the signed range.
    QTest::addRow("int64 as delivered")
        << PropertyValue::int64(QStringLiteral("18446744073709551615")) << "18446744073709551615";
    // true prints as 65535, and false as 0.
    QTest::addRow("true") << PropertyValue::boolean(true) << "65535";
    QTest::addRow("false") << PropertyValue::boolean(false) << "0";
    QTest::addRow("date-time") << PropertyValue::dateTime(
                                      QStringLiteral("20240315081502.500000+060"))
                               << "20240315081502.500000+060";
    QTest::addRow("list") << PropertyValue::textList(
                                 {QStringLiteral("10.0.0.5"), QStringLiteral("fe80::1")})
                          << "10.0.0.5 , fe80::1";
    // Empty elements are skipped before the rest are joined with " , ".
    QTest::addRow("list with empty first element")
        << PropertyValue::textList({QString(), QStringLiteral("a"), QStringLiteral("b")})
        << "a , b";
    // An empty list and a default PropertyValue both give empty text.
    QTest::addRow("empty list") << PropertyValue::textList({}) << "";
    QTest::addRow("none") << PropertyValue() << "";
}

void TestProbeHelpers::variantTexts()
{
    QFETCH(PropertyValue, value);
    QFETCH(QString, text);
    QCOMPARE(variantText(value), text);
}

// Form 0 selects twoDecimalForm, 1 selects integerForm and 2 selects sixDigitForm.
void TestProbeHelpers::numberForms_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // 500105736192 bytes / 2^30 = 465.7628..., which rounds to 465.76.
    QTest::addRow("two decimals") << 0 << 500105736192.0 / 1073741824.0 << "465.76";
    QTest::addRow("two decimals of zero") << 0 << 0.0 << "0.00";
    // 2047.99 becomes 2047, not 2048, because the integer form truncates.
    QTest::addRow("integer truncates") << 1 << 2047.99 << "2047";
    // Six significant digits, as printf's %g gives: 43.21449 rounds to 43.2145.
    QTest::addRow("six digits") << 2 << 43.21449 << "43.2145";
    // Trailing zeros and the decimal point are dropped.
    QTest::addRow("six digits whole") << 2 << 100.0 << "100";
    // At exponent 6, no longer below the six digits of precision, the output switches to exponent
    // form.
    QTest::addRow("six digits exponent") << 2 << 1.5e6 << "1.5e+06";
}

void TestProbeHelpers::numberForms()
{
    QFETCH(int, form);
    QFETCH(double, value);
    QFETCH(QString, text);
    const QString result = form == 0   ? twoDecimalForm(value)
                           : form == 1 ? integerForm(value)
                                       : sixDigitForm(value);
    QCOMPARE(result, text);
}

// The translation functions are called while the rows are built. result holds what they returned
// and text the expected string.
void TestProbeHelpers::translationFallbacks_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("text");
    // Codes with no entry fall back differently per table: architecture, accelerator, video
    // architecture and battery status give the code in decimal, while memory type gives empty
    // text, as for 21 and -1 below.
    QTest::addRow("architecture x64") << architectureText(9) << "x64";
    QTest::addRow("architecture decimal") << architectureText(5) << "5";
    QTest::addRow("form factor unknown") << formFactorText(9) << "Unknown";
    QTest::addRow("memory type 20") << memoryTypeText(20) << "DDR";
    QTest::addRow("memory type 21") << memoryTypeText(21) << "";
    QTest::addRow("memory type negative") << memoryTypeText(-1) << "";
    QTest::addRow("type detail 4096") << typeDetailText(4096) << "Non-volatile";
    // A value with two bits set, 128 + 8192, gives "Unknown" rather than either bit's name, while
    // 4096 alone has a name of its own.
    QTest::addRow("type detail combined") << typeDetailText(128 + 8192) << "Unknown";
    QTest::addRow("accelerator 3") << acceleratorCapabilitiesText(3) << "Graphics Accelerator";
    QTest::addRow("accelerator decimal") << acceleratorCapabilitiesText(7) << "7";
    QTest::addRow("video architecture 0") << videoArchitectureText(0) << "0";
    QTest::addRow("video architecture 160") << videoArchitectureText(160) << "PC-98";
    QTest::addRow("video memory 13") << videoMemoryTypeText(13) << "SGRAM";
    QTest::addRow("battery 11") << batteryStatusText(11) << "Partially Charged";
    QTest::addRow("battery decimal") << batteryStatusText(0) << "0";
}

void TestProbeHelpers::translationFallbacks()
{
    QFETCH(QString, result);
    QFETCH(QString, text);
    QCOMPARE(result, text);
}

// Rows give a query and whether parse accepts it. Accepted rows also give the class, the selected
// columns (empty for *) and the number of conditions.
void TestProbeHelpers::queryShapes_data()
{
    QTest::addColumn<QString>("wql");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<int>("conditions");
    QTest::addRow("star") << "SELECT * FROM Win32_Process" << true << "Win32_Process"
                          << QStringList() << 0;
    // Keywords match in any case: "Select" here, and "where" and "or" below.
    QTest::addRow("one column") << "Select MemoryDevices FROM Win32_PhysicalMemoryArray" << true
                                << "Win32_PhysicalMemoryArray" << QStringList{"MemoryDevices"} << 0;
    QTest::addRow("column list")
        << "Select Capacity,DeviceLocator,FormFactor,MemoryType,TypeDetail,Speed FROM "
           "Win32_PhysicalMemory"
        << true << "Win32_PhysicalMemory"
        << QStringList{"Capacity",   "DeviceLocator", "FormFactor",
                       "MemoryType", "TypeDetail",    "Speed"}
        << 0;
    QTest::addRow("index") << "SELECT * FROM Win32_NetworkAdapterConfiguration WHERE Index=7"
                           << true << "Win32_NetworkAdapterConfiguration" << QStringList() << 1;
    QTest::addRow("quoted name")
        << "SELECT * FROM Win32_PerfFormattedData_PerfOS_Processor where Name = '_Total'" << true
        << "Win32_PerfFormattedData_PerfOS_Processor" << QStringList() << 1;
    // Each side of an or counts as one condition.
    QTest::addRow("or")
        << "SELECT * FROM Win32_NetworkAdapter WHERE NetConnectionStatus=2 or NetConnectionStatus=9"
        << true << "Win32_NetworkAdapter" << QStringList() << 2;
    QTest::addRow("like")
        << "SELECT * FROM Win32_PerfFormattedData_Tcpip_NetworkInterface WHERE Name LIKE '%eth0%'"
        << true << "Win32_PerfFormattedData_Tcpip_NetworkInterface" << QStringList() << 1;
    QTest::addRow("no class") << "SELECT * FROM" << false << "" << QStringList() << 0;
    // and is not part of the accepted grammar, so parse returns false.
    QTest::addRow("and is not understood")
        << "SELECT * FROM X WHERE A=1 AND B=2" << false << "" << QStringList() << 0;
    QTest::addRow("unterminated string")
        << "SELECT * FROM X WHERE Name = 'a" << false << "" << QStringList() << 0;
    // like takes only a quoted string; a number makes parsing fail.
    QTest::addRow("like needs a string")
        << "SELECT * FROM X WHERE Name LIKE 5" << false << "" << QStringList() << 0;
}

void TestProbeHelpers::queryShapes()
{
    QFETCH(QString, wql);
    QFETCH(bool, ok);
    WqlQuery query;
    QCOMPARE(query.parse(wql), ok);
    // For a rejected query, the other columns are not compared.
    if (!ok)
        return;
    QFETCH(QString, className);
    QFETCH(QStringList, columns);
    QFETCH(int, conditions);
    QCOMPARE(query.className, className);
    QCOMPARE(query.columns, columns);
    QCOMPARE(query.conditions.size(), conditions);
}

void TestProbeHelpers::queryFilters()
{
    ManagementObject adapter;
    // Brackets and an underscore in the name exercise LIKE against literal characters.
    adapter.set(QStringLiteral("Name"),
                PropertyValue::text(QStringLiteral("Intel[R] PRO_1000 MT Network Connection")));
    adapter.set(QStringLiteral("NetConnectionStatus"), PropertyValue::int32(9));
    adapter.set(QStringLiteral("Speed"), PropertyValue::int32(100));

    WqlQuery query;
    QVERIFY(query.parse(
        QStringLiteral("SELECT * FROM A WHERE NetConnectionStatus=2 or NetConnectionStatus=9")));
    // Status 9 matches the second side of the or.
    QVERIFY(query.matches(adapter));
    // parse on the same object replaces its conditions. If the earlier or were kept, the adapter
    // would still match.
    QVERIFY(query.parse(QStringLiteral("SELECT * FROM A WHERE NetConnectionStatus=2")));
    QVERIFY(!query.matches(adapter));
    // The pattern matches despite case ("intel" against "Intel"). %intel% takes "Intel[R]", and
    // the _ in pro_1000 takes the single character "_".
    QVERIFY(query.parse(QStringLiteral(
        "SELECT * FROM A WHERE Name LIKE '%intel% pro_1000 MT Network Connection%'")));
    QVERIFY(query.matches(adapter));
    // '_Total' is compared with = against a different name, so there is no match.
    QVERIFY(query.parse(QStringLiteral("SELECT * FROM A WHERE Name = '_Total'")));
    QVERIFY(!query.matches(adapter));
    // A condition on a property the object lacks never matches.
    QVERIFY(query.parse(QStringLiteral("SELECT * FROM A WHERE Missing=0")));
    QVERIFY(!query.matches(adapter));

    QVERIFY(query.parse(QStringLiteral("Select Name,Speed FROM A")));
    ManagementObject projected = adapter;
    // project removes every property not in the column list.
    query.project(projected);
    // "name" finds Name, so has looks up names without regard to case.
    QVERIFY(projected.has(QStringLiteral("name")));
    QVERIFY(!projected.has(QStringLiteral("NetConnectionStatus")));

    // % matches any run of characters, including none.
    QVERIFY(WqlQuery::likeMatches(QStringLiteral("eth0"), QStringLiteral("%eth0%")));
    // _ matches exactly one character.
    QVERIFY(WqlQuery::likeMatches(QStringLiteral("abc"), QStringLiteral("a_c")));
    // The whole text must be covered, and "a_" covers only two of the three characters of "abc".
    QVERIFY(!WqlQuery::likeMatches(QStringLiteral("abc"), QStringLiteral("a_")));
    // Each % matches a run of its own.
    QVERIFY(WqlQuery::likeMatches(QStringLiteral("aXbXc"), QStringLiteral("a%b%c")));
    QVERIFY(!WqlQuery::likeMatches(QStringLiteral("eth1"), QStringLiteral("%eth0%")));
}

// Each row is an adapter name and the pattern networkCounterPattern builds from it.
void TestProbeHelpers::counterPattern_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    // "(R)" becomes % and "/" becomes _, both of which LIKE treats as wildcards.
    QTest::addRow("bracketed") << "Intel(R) PRO/1000 MT Network Connection"
                               << "Intel% PRO_1000 MT Network Connection";
    // With a second bracketed part, everything from the first bracket on becomes a single %.
    QTest::addRow("two brackets") << "Realtek(R) PCIe GbE Family Controller (2)"
                                  << "Realtek%";
    QTest::addRow("plain") << "eth0"
                           << "eth0";
    // A slash is replaced by _ even when there are no brackets.
    QTest::addRow("slash only") << "TAP/Win32 Adapter"
                                << "TAP_Win32 Adapter";
}

void TestProbeHelpers::counterPattern()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QCOMPARE(networkCounterPattern(name), pattern);
}

// Builds one SMBIOS structure: a type byte, a length byte, handle 0x0001 in little-endian order,
// the formatted area, then each string with its NUL.
static QByteArray structure(quint8 type, QByteArray formatted, const QList<QByteArray> &strings)
{
    QByteArray s;
    s.append(char(type));
    // The length counts the 4-byte header and the formatted area but not the strings; the char
    // cast limits the formatted area to 251 bytes.
    s.append(char(formatted.size() + 4));
    s.append("\x01\x00", 2);
    s.append(formatted);
    for (const QByteArray &text : strings)
        s.append(text).append('\0');
    // A structure without strings must still end in two NULs, so an empty string set gets one NUL
    // here and the closing one below.
    if (strings.isEmpty())
        s.append('\0');
    // This final NUL ends the string set.
    s.append('\0');
    return s;
}

// Builds the formatted area of a type 17 memory device, 0x20 bytes in all less the 4-byte header
// that structure adds. That is why every field offset, counted from the structure start, is
// reduced by 4.
static QByteArray memoryDevice(quint16 size, quint8 formFactor, quint8 type, quint16 detail,
                               quint16 speed, quint32 extended = 0)
{
    QByteArray f(0x20 - 4, '\0');
    // Stores a 16-bit field in little-endian order, as SMBIOS lays it out.
    auto put16 = [&](int offset, quint16 v) {
        f[offset - 4] = char(v & 0xFF);
        f[offset - 3] = char(v >> 8);
    };
    // The size is in MiB. smbiosMemory shows that 0x7FFF sends the reader to the extended size,
    // and that bit 15 set means KiB.
    put16(0x0C, size);
    f[0x0E - 4] = char(formFactor);
    f[0x10 - 4] = 1; // device locator: string 1
    f[0x12 - 4] = char(type);
    put16(0x13, detail);
    put16(0x15, speed);
    // The 32-bit extended size at 0x1C, little-endian, in MiB.
    for (int i = 0; i < 4; ++i)
        f[0x1C - 4 + i] = char((extended >> (8 * i)) & 0xFF);
    return f;
}

void TestProbeHelpers::smbiosMemory()
{
    // Builds the formatted area of a type 16 memory array, 0x0F bytes less the header.
    QByteArray array(0x0F - 4, '\0');
    array[0x05 - 4] = 3; // system memory
    // Offset 0x0D holds the number of memory device slots, which comes back as memoryDevices.
    array[0x0D - 4] = 4;
    QByteArray other(0x0F - 4, '\0');
    other[0x05 - 4] = 4; // video memory: not listed
    // The table holds a BIOS structure, two arrays, four memory devices and the type 127 end
    // marker. The parser must step over each structure's strings to find the next one.
    const QByteArray table =
        structure(0, QByteArray(20, '\x01'), {"BIOS vendor"}) + structure(16, array, {}) +
        structure(16, other, {}) +
        structure(17, memoryDevice(8192, 0x09, 0x1A, 0x80, 2400), {"DIMM 0"}) +
        structure(17, memoryDevice(0, 0x09, 0x1A, 0x80, 0), {"DIMM 1"}) +
        structure(17, memoryDevice(0x7FFF, 0x0D, 0x22, 0x4080, 4800, 65536), {"SODIMM"}) +
        structure(17, memoryDevice(0x8000 | 512, 0x03, 0x07, 0, 0), {"CHIP"}) +
        structure(127, QByteArray(), {});
    QVector<SmbiosTable::MemoryArray> arrays;
    QVector<SmbiosTable::MemoryModule> modules;
    SmbiosTable::parse(table, arrays, modules);
    // Only the system-memory array is returned.
    QCOMPARE(arrays.size(), 1);
    QCOMPARE(arrays.at(0).memoryDevices, 4);
    QCOMPARE(modules.size(), 3); // the empty slot is no module
    // 8192 MiB, shifted left by 20 into bytes.
    QCOMPARE(modules.at(0).capacityBytes, quint64(8192) << 20);
    QCOMPARE(modules.at(0).deviceLocator, QStringLiteral("DIMM 0"));
    // Form factor 0x09 comes back as 8 while memory type 0x1A comes back as 26: the form factor is
    // translated and the type passed through.
    QCOMPARE(modules.at(0).formFactor, 8);
    QCOMPARE(modules.at(0).memoryType, 26);
    QCOMPARE(modules.at(0).typeDetail, 128);
    QCOMPARE(modules.at(0).speed, 2400);
    // Size 0x7FFF sends the reader to the extended field, which holds 65536 MiB.
    QCOMPARE(modules.at(1).capacityBytes, quint64(65536) << 20);
    QCOMPARE(modules.at(1).formFactor, 12);
    // With bit 15 set, the low bits count KiB: 512 << 10 bytes.
    QCOMPARE(modules.at(2).capacityBytes, quint64(512) << 10);
    QCOMPARE(modules.at(2).formFactor, 7);
}

// Parses every prefix of a two-structure table, so each parse must stay within the bytes it was
// given.
void TestProbeHelpers::smbiosTruncatedTable()
{
    const QByteArray whole = structure(16, QByteArray(0x0F - 4, '\x03'), {}) +
                             structure(17, memoryDevice(1024, 9, 0x18, 0x80, 1600), {"DIMM"});
    for (int size = 0; size < whole.size(); ++size) {
        QVector<SmbiosTable::MemoryArray> arrays;
        QVector<SmbiosTable::MemoryModule> modules;
        SmbiosTable::parse(whole.left(size), arrays, modules);
        // The last 6 bytes are "DIMM", its NUL and the closing NUL. A module may appear only in
        // those last 6 prefixes, once its formatted area is complete.
        QVERIFY(modules.isEmpty() || size >= whole.size() - 6);
    }
}

void TestProbeHelpers::cpuLoadFromStat()
{
    // The intr and ctxt lines are ignored, leaving 3 entries.
    const auto before = LinuxPerformanceClasses::parseStat(
        QStringLiteral("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50 0 0 0 0 0\ncpu1 50 0 "
                       "50 350 50 0 0 0 0 0\n"
                       "intr 1 2 3\nctxt 99\n"));
    const auto after = LinuxPerformanceClasses::parseStat(
        QStringLiteral("cpu  150 0 150 800 100 0 0 0 0 0\ncpu0 100 0 100 350 50 0 0 0 0 0\ncpu1 50 "
                       "0 50 450 50 0 0 0 0 0\n"));
    // The aggregate "cpu" line is stored as _Total, and each cpuN line as "N".
    QCOMPARE(before.size(), 3);
    QVERIFY(after.contains(QStringLiteral("_Total")));
    // For _Total the counters sum to 1000 before and 1200 after. Idle rose by 100 of the 200 new
    // ticks, which gives 50% busy.
    QCOMPARE(LinuxPerformanceClasses::busyPercent(before.value(QStringLiteral("_Total")),
                                                  after.value(QStringLiteral("_Total"))),
             qint64(50));
    // All 100 of cpu0's new ticks are user and system time, which gives 100%.
    QCOMPARE(LinuxPerformanceClasses::busyPercent(before.value(QStringLiteral("0")),
                                                  after.value(QStringLiteral("0"))),
             qint64(100));
    // All 100 of cpu1's new ticks are idle, which gives 0%.
    QCOMPARE(LinuxPerformanceClasses::busyPercent(before.value(QStringLiteral("1")),
                                                  after.value(QStringLiteral("1"))),
             qint64(0));
    // No time passed: no load, never a division by zero.
    QCOMPARE(LinuxPerformanceClasses::busyPercent(after.value(QStringLiteral("1")),
                                                  after.value(QStringLiteral("1"))),
             qint64(0));
}

namespace
{
// A counter that counts its own readings.
int readings = 0;
int nextReading()
{
    // Returns the next integer on each call, starting at 1 after the reset below.
    return ++readings;
}
} // namespace

void TestProbeHelpers::counterSamplerReusesPrimedReading()
{
    // The sampler calls nextReading for each reading it takes.
    CounterSampler<int> sampler(nextReading);
    // The count is reset after construction, so readings counts only what prime and sample take.
    readings = 0;
    int before = 0, after = 0;

    // Primed: the call reads once more and never returns readings closer than the interval.
    sampler.prime();
    // prime took reading 1 and sample takes reading 2, with at least kSampleIntervalMs between
    // them.
    qint64 elapsed = sampler.sample(before, after);
    QCOMPARE(readings, 2);
    QCOMPARE(before, 1);
    QCOMPARE(after, 2);
    QVERIFY(elapsed >= CounterSampler<int>::kSampleIntervalMs);

    // A primed reading serves one call; the next takes both of its own.
    elapsed = sampler.sample(before, after);
    // The primed reading is used up, so this call takes readings 3 and 4 itself, again at least
    // the interval apart.
    QCOMPARE(readings, 4);
    QCOMPARE(before, 3);
    QCOMPARE(after, 4);
    QVERIFY(elapsed >= CounterSampler<int>::kSampleIntervalMs);
}

void TestProbeHelpers::gateways()
{
    const auto v4 = LinuxNetworkClasses::parseIpv4Gateways(QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"));
    // The second route's gateway, 00000000, adds nothing to eth0's list.
    QCOMPARE(v4.value(QStringLiteral("eth0")), QStringList{QStringLiteral("192.0.2.1")});
    // In /proc/net/ipv6_route the next hop is the fifth field and the interface the last.
    const auto v6 = LinuxNetworkClasses::parseIpv6Gateways(QStringLiteral(
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "fd000000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"));
    // The next hop is printed in compressed form: fd00...0001 becomes fd00::1.
    QCOMPARE(v6.value(QStringLiteral("eth0")), QStringList{QStringLiteral("fd00::1")});
    // lo's all-zero next hop gives no gateway, and no entry at all.
    QVERIFY(!v6.contains(QStringLiteral("lo")));
    // connectionStatus takes the operational state text and a flag: "up" with true gives 2, and
    // "down" with false gives 7.
    QCOMPARE(LinuxNetworkClasses::connectionStatus(QStringLiteral("up"), true), 2);
    QCOMPARE(LinuxNetworkClasses::connectionStatus(QStringLiteral("down"), false), 7);
}

void TestProbeHelpers::mounts()
{
    // Each /proc/mounts line holds the device, mount point, type, options and two numbers. An
    // octal escape such as \040 stands for a space.
    const auto mounts = LinuxStorageClasses::parseMounts(
        QStringLiteral("proc /proc proc rw 0 0\n"
                       "/dev/vda1 / ext4 rw 0 0\n"
                       "/dev/vda1 /srv/bind ext4 rw 0 0\n"
                       "/dev/loop0 /snap/core squashfs ro 0 0\n"
                       "/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\n"
                       "tmpfs /run tmpfs rw 0 0\n"
                       "files:/export /mnt/files nfs4 rw 0 0\n"));
    // Of seven lines, three mounts are kept. proc, the second mount of /dev/vda1, the squashfs
    // loop device and tmpfs are dropped.
    QCOMPARE(mounts.size(), 3);
    QCOMPARE(mounts.at(0).mountPoint, QStringLiteral("/"));
    // The \040 escape is decoded to a space.
    QCOMPARE(mounts.at(1).mountPoint, QStringLiteral("/media/USB Stick"));
    QCOMPARE(mounts.at(1).type, QStringLiteral("vfat"));
    // A network source of the form host:/path is kept as given.
    QCOMPARE(mounts.at(2).device, QStringLiteral("files:/export"));
}

void TestProbeHelpers::dpkgLogUpdates()
{
    QString newest;
    // parse reads dpkg log text and reports the newest time it saw through the optional second
    // argument.
    const auto updates = LinuxSoftwareClasses::updateObjects(DpkgLog::parse(
        "2025-06-24 14:36:25 startup archives unpack\n"
        "2025-06-24 14:36:25 upgrade libudev1:amd64 252.36-1~deb12u1 252.38-1~deb12u1\n"
        "2025-06-24 14:36:26 status installed libudev1:amd64 252.38-1~deb12u1\n"
        "2025-06-24 14:36:27 install newpkg:all <none> 1.0\n"
        "garbage upgrade x y z\n",
        &newest));
    // The newest time comes from the install line, so it covers every dated line, not only
    // upgrades.
    QCOMPARE(newest, QStringLiteral("2025-06-24 14:36:27"));
    // Only the upgrade line becomes an update; the startup, status, install and undated lines do
    // not.
    QCOMPARE(updates.size(), 1);
    QCOMPARE(variantText(updates.at(0).get(QStringLiteral("Name"))), QStringLiteral("libudev1"));
    QCOMPARE(variantText(updates.at(0).get(QStringLiteral("HotFixID"))),
             QStringLiteral("libudev1=252.38-1~deb12u1"));
    QCOMPARE(variantText(updates.at(0).get(QStringLiteral("InstalledOn"))),
             QStringLiteral("2025-06-24 14:36:25"));
}

void TestProbeHelpers::desktopEntry()
{
    // Only keys from the [Desktop Entry] group count; the comment and the action group are
    // skipped.
    const auto keys = LinuxSoftwareClasses::parseDesktopEntry(QStringLiteral(
        "# comment\n[Desktop Entry]\nName=Agent\nName[de]=Agent DE\nExec=/opt/agent --tray\n"
        "[Desktop Action Quit]\nExec=/opt/agent --quit\n"));
    QCOMPARE(keys.value(QStringLiteral("Name")), QStringLiteral("Agent"));
    // The Quit action's Exec does not replace the entry's own Exec.
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("/opt/agent --tray"));
    // Localized keys such as Name[de] are left out.
    QVERIFY(!keys.contains(QStringLiteral("Name[de]")));
}

void TestProbeHelpers::managementDateTime()
{
    // A time one hour east of UTC.
    const QDateTime time(QDate(2024, 3, 15), QTime(8, 15, 2), Qt::OffsetFromUTC, 3600);
    // The format is yyyyMMddHHmmss, a dot and six fractional digits, then the offset in minutes as
    // a sign and three digits, here +060.
    QCOMPARE(LinuxSystemClasses::managementDateTime(time),
             QStringLiteral("20240315081502.000000+060"));
    const QDateTime west(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, -5 * 3600);
    const QString text = LinuxSystemClasses::managementDateTime(west);
    // Five hours west of UTC gives -300.
    QCOMPARE(text, QStringLiteral("20240102030405.000000-300"));
    // 14 date and time digits, a dot, 6 fraction digits and a 4-character offset make 25.
    QCOMPARE(text.size(), 25);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, with no GUI, and runs every slot.
QTEST_GUILESS_MAIN(TestProbeHelpers)
#include "tst_probehelpers.moc"
