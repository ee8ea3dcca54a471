// Machines and what their agents reported: the machine list, one machine's inventory
// summary, the rows of one inventory table, monitoring rows and alarms; and the trusted-link
// credential of an enrolled machine, which an administrator removes to let it enrol again.
#include "credentialstable.h"
#include "datetimetext.h"
#include "inventorytables.h"
#include "machinestable.h"
#include "managertool.h"
#include "rowfields.h"
#include "sqltext.h"
#include "toolarguments.h"

#include <QElapsedTimer>
#include <QSqlField>
#include <QTextStream>
#include <QThread>
#include <climits>

namespace
{

// Number of newest rows that listMonitorings and listAlarms print when no --limit is given.
constexpr int kDefaultListLimit = 10;
// Pause in milliseconds between two scans of the machines table in waitMachine.
constexpr int kPollIntervalMs = 250;
// Seconds waitMachine keeps scanning when no --timeout is given.
constexpr int kDefaultWaitSeconds = 60;
// The agentType value that modeText prints as "polls"; any other number prints "woken".
constexpr int kAgentPollingType = 0;

// One row per machine enrolled on the trusted link. Databases made before trusted agents
// lack the table until the server switches that mode on: then no machine is enrolled.
const QString kCredentialsTable = QStringLiteral("machine_credentials");
// %1 takes the machine id; readEnrolment only runs this after finding that the table exists.
const QString kSelectCredential =
    QStringLiteral("SELECT created_at FROM machine_credentials WHERE machine=%1");

// The inventory tables a machine's rows can be listed from; nothing else reaches a statement.
const char *const kInventoryTables[] = {"os_details",
                                        "cpus",
                                        "memories",
                                        "drives",
                                        "video_controllers",
                                        "network_adapters",
                                        "aggregate_values",
                                        "softwares",
                                        "processes",
                                        "environment_variables",
                                        "os_services",
                                        "printers",
                                        "start_up_applications",
                                        "updates",
                                        "os_users",
                                        "shares",
                                        "monitorings",
                                        "alarms"};

// Blank or whitespace-only text becomes "-", while other text is returned untrimmed, so " x "
// stays " x ".
QString orDash(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("-") : text;
}

// The status column "1" prints as online and "0" as offline; any other value is printed as stored,
// for example "2" stays "2", and an empty one becomes "-".
QString statusText(const QSqlRecord &machine)
{
    const QString status = field(machine, "status");
    if (status == QLatin1String("1"))
        return QStringLiteral("online");
    if (status == QLatin1String("0"))
        return QStringLiteral("offline");
    return orDash(status);
}

// QString::toInt gives 0 for empty or non-numeric text, so a missing agentType also prints as
// "polls".
QString modeText(const QSqlRecord &machine)
{
    return field(machine, "agentType").toInt() == kAgentPollingType ? QStringLiteral("polls")
                                                                    : QStringLiteral("woken");
}

} // namespace

// Opens the database, then treats an argument that parses as a base-10 integer as a machine id and
// anything else as a name; a machine whose name is all digits can therefore only be found by its
// id. The record is written only on Ok; no match gives NotFound, and two or more rows with the
// same name give Failed with a hint to pass the id.
int ManagerTool::findMachine(const QString &idOrName, QSqlRecord *machine)
{
    if (!openDatabase())
        return DatabaseUnreachable;
    bool isNumber = false;
    const int id = idOrName.toInt(&isNumber, 10);
    QList<QSqlRecord> rows;
    const bool ok =
        isNumber ? database.select(SqlText(MachinesTable::kSelectById).number(id), &rows)
                 : database.select(SqlText(MachinesTable::kSelectByName).text(idOrName), &rows);
    if (!ok)
        return fail(Failed, QStringLiteral("reading machines failed: ") + database.errorText());
    if (rows.isEmpty())
        return fail(NotFound, QStringLiteral("no machine \"%1\"").arg(idOrName));
    // Names need not be unique, so the tool refuses to guess between several machines.
    if (rows.size() > 1)
        return fail(Failed, QStringLiteral("%1 machines are named \"%2\"; give the id")
                                .arg(rows.size())
                                .arg(idOrName));
    *machine = rows.first();
    return Ok;
}

// The address column comes from peerip and last_registration from updated_at; mode and status go
// through the same helpers that showMachine uses.
int ManagerTool::listMachines(const QStringList &args)
{
    return listAll(
        args, SqlText(MachinesTable::kSelectAllById), QStringLiteral("machines"),
        {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("address"),
         QStringLiteral("port"), QStringLiteral("mode"), QStringLiteral("status"),
         QStringLiteral("last_registration")},
        [](const QSqlRecord &m) {
            return QStringList{
                field(m, "id"), field(m, "name"), field(m, "peerip"),        field(m, "port"),
                modeText(m),    statusText(m),    dateField(m, "updated_at")};
        });
}

// Takes exactly one machine id or name and prints the machine row, its trusted-link state, the
// operating system row, processors, memory banks, drives, totals, a row count per listed table and
// the newest monitoring row. A failure in findMachine, readEnrolment, the os_details read or any
// count ends the command with lines already printed left on screen.
int ManagerTool::showMachine(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    QSqlRecord m;
    const int found = findMachine(parser.positional().at(0), &m);
    if (found != Ok)
        return found;
    const int mid = field(m, "id").toInt();
    // Every section read below shares this statement; the table fragment is always a literal from
    // this function and mid is the id of the machine found above.
    auto rowsOf = [&](const char *table, QList<QSqlRecord> *rows) {
        return database.select(
            SqlText(InventoryTables::kSelectMachineRows).fragment(QLatin1String(table)).number(mid),
            rows);
    };

    printLine(QStringLiteral("Machine: %1").arg(mid));
    printLine(QStringLiteral("Name: ") + orDash(field(m, "name")));
    printLine(QStringLiteral("Address: ") + orDash(field(m, "peerip")));
    printLine(QStringLiteral("Agent port: ") + orDash(field(m, "port")));
    printLine(QStringLiteral("Mode: ") + modeText(m));
    printLine(QStringLiteral("Status: ") + statusText(m));
    printLine(QStringLiteral("Created: ") + orDash(dateField(m, "created_at")));
    printLine(QStringLiteral("Last registration: ") + orDash(dateField(m, "updated_at")));
    // Read before the inventory, so a database error here stops output after the machine lines.
    bool enrolled = false;
    QString enrolledSince;
    const int trust = readEnrolment(mid, &enrolled, &enrolledSince);
    if (trust != Ok)
        return trust;
    printLine(enrolled ? QStringLiteral("Trusted: enrolled ") + orDash(enrolledSince)
                       : QStringLiteral("Trusted: not enrolled"));

    // The same list is passed to every section read below; only this first read has its result
    // checked.
    QList<QSqlRecord> rows;
    if (!rowsOf("os_details", &rows))
        return fail(Failed, QStringLiteral("reading os_details failed: ") + database.errorText());
    // An empty os_details result is the case reported as no inventory stored yet.
    if (rows.isEmpty()) {
        printLine(QStringLiteral("Operating system: - (no inventory stored yet)"));
    } else {
        // Only the first operating-system row is shown.
        const QSqlRecord &os = rows.first();
        printLine(QStringLiteral("Operating system: ") + orDash(field(os, "OS_Caption")));
        printLine(QStringLiteral("OS version: ") + orDash(field(os, "OS_Version")));
        printLine(QStringLiteral("OS architecture: ") + orDash(field(os, "OS_Architecture")));
        printLine(QStringLiteral("Computer name: ") + orDash(field(os, "name")));
        printLine(QStringLiteral("Inventory time: ") + orDash(dateField(os, "updated_at")));
    }

    rowsOf("cpus", &rows);
    printLine(QStringLiteral("Processors: %1").arg(rows.size()));
    // qAsConst keeps the loop from detaching the list's shared data.
    for (const QSqlRecord &cpu : qAsConst(rows))
        printLine(QStringLiteral("  %1: %2, %3 cores, %4 MHz")
                      .arg(orDash(field(cpu, "cpu_id")), orDash(field(cpu, "name")),
                           orDash(field(cpu, "numberofcores")),
                           orDash(field(cpu, "maxclockspeed"))));

    rowsOf("memories", &rows);
    printLine(QStringLiteral("Memory banks: %1").arg(rows.size()));
    for (const QSqlRecord &bank : qAsConst(rows))
        printLine(QStringLiteral("  %1: %2 MiB, %3, %4 MHz")
                      .arg(orDash(field(bank, "memory_id")), orDash(field(bank, "size")),
                           orDash(field(bank, "memory_type")), orDash(field(bank, "speed"))));

    rowsOf("drives", &rows);
    printLine(QStringLiteral("Drives: %1").arg(rows.size()));
    for (const QSqlRecord &drive : qAsConst(rows))
        printLine(QStringLiteral("  %1: %2, %3 GiB, %4 GiB available")
                      .arg(orDash(field(drive, "name")), orDash(field(drive, "filesystem")),
                           orDash(field(drive, "size")), orDash(field(drive, "available"))));

    // The totals line is left out entirely when the machine has no aggregate row.
    rowsOf("aggregate_values", &rows);
    if (!rows.isEmpty()) {
        const QSqlRecord &total = rows.first();
        printLine(QStringLiteral("Totals: %1 MiB memory, %2 processors, %3 GiB drives, %4 GiB "
                                 "available")
                      .arg(orDash(field(total, "memory_size")), orDash(field(total, "cpu_numbers")),
                           orDash(field(total, "drive_size")), orDash(field(total, "available"))));
    }

    // How many rows each of the per-machine lists holds.
    const struct {
        // Text printed before the count.
        const char *label;
        // Table name put into the count statement.
        const char *table;
    } counts[] = {{"Packages", "softwares"},
                  {"Processes", "processes"},
                  {"Services", "os_services"},
                  {"Users", "os_users"},
                  {"Network adapters", "network_adapters"},
                  {"Video controllers", "video_controllers"},
                  {"Printers", "printers"},
                  {"Shares", "shares"},
                  {"Environment variables", "environment_variables"},
                  {"Start-up applications", "start_up_applications"},
                  {"Updates", "updates"},
                  {"Monitoring rows", "monitorings"},
                  {"Alarms", "alarms"}};
    // Each count prints column 0 of the statement's first row; any failed count ends the command
    // with Failed.
    for (const auto &count : counts) {
        bool ok = false;
        const QSqlRecord n = database.first(SqlText(InventoryTables::kCountMachineRows)
                                                .fragment(QLatin1String(count.table))
                                                .number(mid),
                                            &ok);
        if (!ok)
            return fail(Failed, QStringLiteral("counting %1 failed: %2")
                                    .arg(QLatin1String(count.table), database.errorText()));
        printLine(QStringLiteral("%1: %2").arg(QLatin1String(count.label), n.value(0).toString()));
    }

    // No ok flag is asked for here; an empty record prints "Latest monitoring: -".
    const QSqlRecord latest =
        database.first(SqlText(InventoryTables::kSelectLatestMonitoring).number(mid));
    if (latest.isEmpty()) {
        printLine(QStringLiteral("Latest monitoring: -"));
    } else {
        printLine(QStringLiteral("Latest monitoring: %1 cpu %2%, memory %3%, %4 processes, %5 "
                                 "threads, disk %6%, network %7%, battery %8")
                      .arg(orDash(dateField(latest, "created_at")),
                           orDash(field(latest, "cpuUsagePercentage")),
                           orDash(field(latest, "memoryUsagePercentage")),
                           orDash(field(latest, "numberOfProcess")),
                           orDash(field(latest, "numberOfThread")),
                           orDash(field(latest, "diskUsagePercentage")),
                           orDash(field(latest, "netAdapterUsagePercentage")),
                           orDash(field(latest, "battery"))));
    }
    return Ok;
}

// Takes a machine and a section name, checks the section against kInventoryTables before the
// database is touched, then prints every row of that table for the machine with the columns the
// result reports. An unknown section gives Usage and lists the accepted names.
int ManagerTool::showSection(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 2, 2))
        return exitCode;
    const QString section = parser.positional().at(1);
    QString table;
    // The names are distinct, so at most one entry matches and no break is needed.
    for (const char *name : kInventoryTables)
        if (section == QLatin1String(name))
            table = section;
    if (table.isEmpty()) {
        QStringList names;
        for (const char *name : kInventoryTables)
            names.append(QLatin1String(name));
        return fail(Usage, QStringLiteral("unknown section \"%1\"; one of: %2")
                               .arg(section, names.join(QStringLiteral(", "))));
    }
    QSqlRecord m;
    const int found = findMachine(parser.positional().at(0), &m);
    if (found != Ok)
        return found;
    QList<QSqlRecord> rows;
    QSqlRecord shape;
    // shape receives the result's column layout, and the header is built from it rather than from
    // the rows.
    if (!database.select(SqlText(InventoryTables::kSelectMachineRows)
                             .fragment(table)
                             .number(field(m, "id").toInt()),
                         &rows, &shape))
        return fail(Failed,
                    QStringLiteral("reading %1 failed: %2").arg(table, database.errorText()));
    QStringList header;
    QList<QStringList> lines;
    // The table's own columns, without the row id and the machine id every row shares.
    QList<int> columns;
    // Column names are compared and printed in lower case, so "ID" or "Mid" are also left out.
    for (int c = 0; c < shape.count(); ++c) {
        const QString name = shape.fieldName(c).toLower();
        if (name == QLatin1String("id") || name == QLatin1String("mid"))
            continue;
        columns.append(c);
        header.append(name);
    }
    for (const QSqlRecord &row : qAsConst(rows)) {
        QStringList cells;
        for (int c : qAsConst(columns)) {
            // Values are looked up by name, so each cell lines up with its header even if a row
            // lists its fields in another order.
            const QVariant v = row.value(shape.fieldName(c));
            const QString name = shape.fieldName(c).toLower();
            // Columns ending in "_at", such as created_at and updated_at, are printed through
            // DateTimeText; all others as plain text.
            cells.append(name.endsWith(QLatin1String("_at")) ? DateTimeText::fromDatabase(v)
                                                             : v.toString());
        }
        lines.append(cells);
    }
    printTable(header, lines);
    return Ok;
}

// Maps each monitoring row to the eight printed columns, the time coming from created_at.
int ManagerTool::listMonitorings(const QStringList &args)
{
    return listForMachine(args, QStringLiteral("monitorings"),
                          {QStringLiteral("time"), QStringLiteral("cpu"), QStringLiteral("memory"),
                           QStringLiteral("processes"), QStringLiteral("threads"),
                           QStringLiteral("disk"), QStringLiteral("network"),
                           QStringLiteral("battery")},
                          [](const QSqlRecord &r) {
                              return QStringList{dateField(r, "created_at"),
                                                 field(r, "cpuUsagePercentage"),
                                                 field(r, "memoryUsagePercentage"),
                                                 field(r, "numberOfProcess"),
                                                 field(r, "numberOfThread"),
                                                 field(r, "diskUsagePercentage"),
                                                 field(r, "netAdapterUsagePercentage"),
                                                 field(r, "battery")};
                          });
}

// Prints the alarm row id, its time, the alarm_id column as "alarm" and the raw data column.
int ManagerTool::listAlarms(const QStringList &args)
{
    return listForMachine(args, QStringLiteral("alarms"),
                          {QStringLiteral("id"), QStringLiteral("time"), QStringLiteral("alarm"),
                           QStringLiteral("data")},
                          [](const QSqlRecord &r) {
                              return QStringList{field(r, "id"), dateField(r, "created_at"),
                                                 field(r, "alarm_id"), field(r, "data")};
                          });
}

// Shared by listMonitorings and listAlarms: takes one machine and an optional --limit, finds the
// machine, then fills the newest-rows statement with the table, the machine id and the limit, in
// that order, and lets printRows print the rows, with the table name also passed as the label.
int ManagerTool::listForMachine(const QStringList &args, const QString &table,
                                const QStringList &header, const RowCells &cells)
{
    ToolArguments parser({QStringLiteral("limit")}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    int limit = kDefaultListLimit;
    // limit starts at the default; parser.number checks the range 1 to 1000000 and a value outside
    // it gives Usage.
    if (!parser.number(QStringLiteral("limit"), 1, 1000000, &limit))
        return fail(Usage, parser.errorText());
    QSqlRecord m;
    const int found = findMachine(parser.positional().at(0), &m);
    if (found != Ok)
        return found;
    return printRows(SqlText(InventoryTables::kSelectNewestMachineRows)
                         .fragment(table)
                         .number(field(m, "id").toInt())
                         .number(limit),
                     table, header, cells);
}

// Takes no positional arguments and scans the whole machines table until a row with status "1"
// also matches the optional --name and --port, then prints that machine's id and returns Ok. An
// empty name or a port left at -1 filters nothing. The timeout is capped at INT_MAX/1000 seconds
// so that it still fits in an int when counted in milliseconds.
int ManagerTool::waitMachine(const QStringList &args)
{
    ToolArguments parser(
        {QStringLiteral("name"), QStringLiteral("port"), QStringLiteral("timeout")}, {});
    if (!parseArguments(parser, args, 0, 0))
        return exitCode;
    int timeout = kDefaultWaitSeconds;
    int port = -1;
    if (!parser.number(QStringLiteral("timeout"), 0, INT_MAX / 1000, &timeout) ||
        !parser.number(QStringLiteral("port"), 0, 65535, &port))
        return fail(Usage, parser.errorText());
    if (!openDatabase())
        return DatabaseUnreachable;
    const QString name = parser.value(QStringLiteral("name"));
    QElapsedTimer clock;
    clock.start();
    // The time check comes after each scan, so even --timeout 0 scans once; with the default 60
    // the loop gives up at the first check after 60000 ms, roughly 240 scans of 250 ms plus query
    // time.
    for (;;) {
        QList<QSqlRecord> rows;
        if (!database.select(SqlText(MachinesTable::kSelectAllById), &rows))
            return fail(Failed, QStringLiteral("reading machines failed: ") + database.errorText());
        // The first matching row, in the order the statement returns them, is the one printed.
        for (const QSqlRecord &m : qAsConst(rows)) {
            if (field(m, "status") != QLatin1String("1"))
                continue;
            if (!name.isEmpty() && field(m, "name") != name)
                continue;
            if (port >= 0 && field(m, "port").toInt() != port)
                continue;
            printLine(field(m, "id"));
            return Ok;
        }
        // qint64 keeps the multiplication from overflowing even at the largest allowed timeout.
        if (clock.elapsed() >= qint64(timeout) * 1000)
            return fail(Failed,
                        QStringLiteral("no matching machine came online within %1 s").arg(timeout));
        QThread::msleep(kPollIntervalMs);
    }
}

// Clears *enrolled first, so a database without the credentials table reads as not enrolled and
// returns Ok. *since is written only when a credential row exists; if several exist the first
// one's created_at is used.
int ManagerTool::readEnrolment(int machineId, bool *enrolled, QString *since)
{
    *enrolled = false;
    bool hasTable = false;
    if (!database.hasTable(kCredentialsTable, &hasTable))
        return fail(Failed, QStringLiteral("reading the database's tables failed: ") +
                                database.errorText());
    if (!hasTable)
        return Ok;
    QList<QSqlRecord> rows;
    if (!database.select(SqlText(kSelectCredential).number(machineId), &rows))
        return fail(Failed,
                    QStringLiteral("reading machine_credentials failed: ") + database.errorText());
    if (!rows.isEmpty()) {
        *enrolled = true;
        *since = dateField(rows.first(), "created_at");
    }
    return Ok;
}

// Takes one machine, deletes its trusted-link credential rows and reports whether anything was
// removed; both outcomes return Ok, and only a failing table check or delete returns Failed.
int ManagerTool::reenrolMachine(const QStringList &args)
{
    ToolArguments parser({}, {});
    if (!parseArguments(parser, args, 1, 1))
        return exitCode;
    QSqlRecord m;
    const int found = findMachine(parser.positional().at(0), &m);
    if (found != Ok)
        return found;
    const int mid = field(m, "id").toInt();
    const QString machine =
        QStringLiteral("Machine %1 (%2)").arg(QString::number(mid), orDash(field(m, "name")));
    bool hasTable = false;
    if (!database.hasTable(kCredentialsTable, &hasTable))
        return fail(Failed, QStringLiteral("reading the database's tables failed: ") +
                                database.errorText());
    // A database without the credentials table counts as zero rows removed; a negative count is
    // treated as a failed delete.
    const int removed =
        hasTable ? database.change(SqlText(CredentialsTable::kDelete).number(mid)) : 0;
    if (removed < 0)
        return fail(Failed, QStringLiteral("the credential of %1 was not removed: %2")
                                .arg(machine, database.errorText()));
    // Nothing to undo is no failure: the machine may already enrol.
    if (removed == 0) {
        printLine(machine +
                  QStringLiteral(" is not enrolled on the trusted link; nothing changed"));
        return Ok;
    }
    // Reached only when at least one credential row was deleted.
    printLine(machine + QStringLiteral(" may enrol again with the enrolment secret"));
    return Ok;
}
