/*
 * Writes one machine's parsed inventory sections into the database inside one ReportTransaction,
 * committed only after every statement of the call has run. store() first checks the section count
 * and the connection. When an operating-system row is present it clears the machine's hardware
 * tables and rewrites the totals, the os_details row and the hardware rows. It then replaces
 * software and processes, adds a monitoring row when one is due, updates drive free space, and
 * replaces the later tables in list order. Writer carries the transaction, machine id and
 * timestamp that every row shares, and sends rows through COPY when the transaction allows it,
 * falling back to INSERT statements built from quoted tuples.
 */
#include "inventorystore.h"

#include "ingestionlog.h"
#include "inventorytables.h"
#include "inventorytemplates.h"
#include "pgcopy.h"
#include "reporttransaction.h"
#include "sqltext.h"

namespace
{

using T = InventoryTemplates;

// A table replaced from one section: DELETE for the machine, then one INSERT per row.
struct ReplacedTable {
    T::Section section;
    const char *table;
    // copyStatement() rewrites this text, so every prefix must begin with exactly "INSERT into"
    // and hold " VALUES "; its column list must end with the columns tuples() and copyRows()
    // append after the row's own values: mid, then available for drives, then created_at and
    // updated_at.
    const char *insertPrefix;
};

// Replaced for every report that carries software rows, whether or not it carries an
// operating-system row.
const ReplacedTable kSoftware = {T::RegistrySoftware, "softwares",
                                 "INSERT into softwares "
                                 "(displayName,publisher,version,installLocation,unistallString,"
                                 "mid,created_at,updated_at) VALUES "};
const ReplacedTable kProcesses = {
    T::Processes, "processes",
    "INSERT into processes (pid, name, path, mid, created_at, updated_at) VALUES "};

// Replaced after the monitoring row, in this order.
const ReplacedTable kLaterTables[] = {
    {T::Environment, "environment_variables",
     "INSERT into environment_variables (name, systemvariable, variablevalue, mid, created_at, "
     "updated_at) VALUES "},
    {T::Services, "os_services",
     "INSERT into os_services "
     "(display_name,name,process_id,path_name,state,start_mode,error_control,mid,created_at,"
     "updated_at) VALUES "},
    {T::Printers, "printers",
     "INSERT into printers "
     "(caption,name,status,sharename,portname,network,shared,mid,created_at,updated_at) VALUES "},
    {T::StartUpApplications, "start_up_applications",
     "INSERT into start_up_applications "
     "(name,description,command,username,location,mid,created_at,updated_at) VALUES "},
    {T::Updates, "updates",
     "INSERT into updates "
     "(name,status,hotfixid,caption,InstalledOn,ServicePackInEffect,mid,created_at,updated_at) "
     "VALUES "},
    {T::Users, "os_users",
     "INSERT into os_users (caption,domain,fullname,name,mid,created_at,updated_at) VALUES "},
    {T::Shares, "shares",
     "INSERT into shares (name,description,caption,path,mid,created_at,updated_at) VALUES "},
};

// Hardware rows inserted after the aggregate values and the operating system.
const ReplacedTable kHardwareRows[] = {
    {T::Memory, "memories",
     "INSERT into memories (memory_id, form, detail, memory_type, size, speed, mid, "
     "created_at,updated_at) VALUES "},
    {T::Drives, "drives",
     "INSERT into drives (name, description, filesystem, size, volumeSerialNumber, mid, available, "
     "created_at,updated_at) VALUES "},
    {T::Processors, "cpus",
     "INSERT into cpus (cpu_id, name, manufacturer, description, processorid, architecture, "
     "numberofcores, maxclockspeed, mid, created_at,updated_at) VALUES "},
    {T::Video, "video_controllers",
     "INSERT into video_controllers "
     "(name,adapterram,acceleratorcapabilities,adapterdactype,driverversion,installeddrivers,"
     "videomode,videoarch,videomemtype,mid,created_at,updated_at) VALUES "},
    {T::NetworkAdapters, "network_adapters",
     "INSERT into network_adapters "
     "(name,adaptertype,manufacturer,macaddress,dhcpenabled,ipaddress,ipsubnet,defaultipgateway,"
     "dhcpserver,mid,created_at,updated_at) VALUES "},
};

// Cleared for the machine before any hardware row is written; os_details and aggregate_values have
// no entry in kHardwareRows because store() writes them with statements of their own.
const char *const kHardwareTables[] = {
    "os_details",        "memories",         "drives",          "cpus",
    "video_controllers", "network_adapters", "aggregate_values"};

class Writer
{
public:
    Writer(const QSqlDatabase &db, int machineId, const QString &timestamp)
        : transaction(db), machineId(machineId), timestamp(timestamp)
    {
    }

    void deleteRows(const char *table)
    {
        transaction.run(SqlText(InventoryTables::kDeleteMachineRows)
                            .fragment(QLatin1String(table))
                            .number(qint64(machineId)));
    }

    // The row's values as literals; drives carry a 0 availability after the machine id.
    QStringList tuples(const ValueRows &rows, bool withAvailability) const
    {
        // Example: a drives row of five values for machine 7 becomes five quoted literals, 7, 0
        // and the quoted timestamp twice, nine fields for the nine columns of the drives prefix;
        // the reserve of four covers the appended fields.
        const QString mid = QString::number(machineId);
        const QString date = SqlText::literal(timestamp);
        QStringList tuples;
        tuples.reserve(rows.size());
        for (const QStringList &row : rows) {
            QStringList literals;
            literals.reserve(row.size() + 4);
            for (const QString &value : row)
                literals << SqlText::literal(value);
            literals << mid;
            if (withAvailability)
                literals << QStringLiteral("0");
            literals << date << date;
            tuples << ReportTransaction::tuple(literals);
        }
        return tuples;
    }

    // The same rows in COPY's text format.
    QByteArray copyRows(const ValueRows &rows, bool withAvailability) const
    {
        // Example: for machine 7 a drives row ends in a tab, 7, a tab, 0, a tab, the timestamp, a
        // tab, the timestamp and a newline; other tables lack the 0 field.
        const QByteArray tail = '\t' + QByteArray::number(machineId) +
                                (withAvailability ? "\t0\t" : "\t") + timestamp.toUtf8() + '\t' +
                                timestamp.toUtf8() + '\n';
        QByteArray data;
        for (const QStringList &row : rows) {
            PgCopy::appendFields(data, row);
            data += tail;
        }
        return data;
    }

    // "INSERT into t (columns) VALUES " as "COPY t (columns) FROM STDIN".
    static QString copyStatement(const ReplacedTable &table)
    {
        // Example: "INSERT into processes (pid, ...) VALUES " becomes "COPY processes (pid, ...)
        // FROM STDIN"; replacing " VALUES " with its spaces also drops the trailing blank.
        QString statement = QLatin1String(table.insertPrefix);
        statement.replace(0, int(qstrlen("INSERT into")), QStringLiteral("COPY"));
        statement.replace(QLatin1String(" VALUES "), QLatin1String(" FROM STDIN"));
        return statement;
    }

    void insert(const ReplacedTable &table, const ValueRows &rows)
    {
        if (rows.isEmpty())
            return;
        // Drives is the only section whose table has an available column after mid.
        const bool withAvailability = table.section == T::Drives;
        // COPY is tried first; when it is not possible or copyRows() reports failure, the same
        // rows are sent again as INSERT tuples.
        if (transaction.canCopy() &&
            transaction.copyRows(copyStatement(table), copyRows(rows, withAvailability)))
            return;
        transaction.insertRows(QLatin1String(table.insertPrefix), tuples(rows, withAvailability));
    }

    void replace(const ReplacedTable &table, const ValueRows &rows)
    {
        // An empty or missing section leaves the table's existing rows in place instead of
        // clearing them.
        if (rows.isEmpty())
            return;
        deleteRows(table.table);
        insert(table, rows);
    }

    ReportTransaction transaction;
    const int machineId;
    const QString timestamp;
};

QString firstValue(const ValueRows &rows)
{
    // A null string when there is no row or the first row has no field.
    return rows.isEmpty() || rows.first().isEmpty() ? QString() : rows.first().first();
}

} // namespace

void InventoryStore::store(const QSqlDatabase &db, int machineId,
                           const QVector<ValueRows> &sections, const QString &timestamp)
{
    // A wrong section count stores nothing and logs nothing, since every rows() index below
    // assumes the full vector.
    if (sections.size() != T::SectionCount)
        return;
    if (!db.isOpen()) {
        qCWarning(lcIngestion) << "inventory of machine" << machineId << "not stored: no database";
        return;
    }
    Writer writer(db, machineId, timestamp);
    const auto rows = [&sections](T::Section section) -> const ValueRows & {
        return sections.at(section);
    };

    // Without an operating-system row the hardware tables, totals and os_details keep what earlier
    // reports wrote.
    if (!rows(T::OperatingSystem).isEmpty()) {
        for (const char *table : kHardwareTables)
            writer.deleteRows(table);
        // Totals come from the memory, processor and drive sections; the totals row written here
        // is updated again below from the disk-load section.
        const InventoryValues::Totals totals =
            InventoryValues::totals(rows(T::Memory), rows(T::Processors), rows(T::Drives));
        writer.transaction.run(SqlText(InventoryTables::kInsertTotals)
                                   .fragment(totals.memorySize)
                                   .number(qint64(totals.cpuNumbers))
                                   .fragment(totals.driveSize)
                                   .number(qint64(machineId))
                                   .text(timestamp)
                                   .text(timestamp));

        // Further operating-system rows are ignored; the computer name completes the first.
        QStringList os = rows(T::OperatingSystem).first();
        // Pads a short first row to five fields so os.at(i) below stays in range; fields past the
        // fifth are ignored.
        while (os.size() < 5)
            os << QString();
        // %1 to %5 take the five operating-system fields, %6 the computer name, %7 the machine id,
        // and %8 and %9 the timestamp, in the order of the text() calls below.
        SqlText osDetails(QStringLiteral(
            "INSERT into os_details (OS_Caption, OS_Version, OS_Servicepack, OS_Architecture, "
            "OS_SerialNumber, name, mid, created_at,updated_at) VALUES "
            "('%1','%2','%3','%4','%5', '%6','%7', '%8','%9')"));
        for (int i = 0; i < 5; ++i)
            osDetails.text(os.at(i));
        osDetails.text(firstValue(rows(T::ComputerName)))
            .text(QString::number(machineId))
            .text(timestamp)
            .text(timestamp);
        writer.transaction.run(osDetails);

        // insert() rather than replace(): the tables were already cleared above, so an empty
        // section leaves its table empty for this machine.
        for (const ReplacedTable &table : kHardwareRows)
            writer.insert(table, rows(table.section));
    }

    writer.replace(kSoftware, rows(T::RegistrySoftware));
    writer.replace(kProcesses, rows(T::Processes));

    // The due check sees five sections while the values also use the disk-load section;
    // placeholders %4 to %10 take the metrics in the order they are returned.
    if (InventoryValues::monitoringDue(rows(T::CpuLoad), rows(T::MemoryLoad),
                                       rows(T::SystemObjects), rows(T::NetworkLoad),
                                       rows(T::Batteries))) {
        const QStringList metrics = InventoryValues::monitoringValues(
            rows(T::CpuLoad), rows(T::MemoryLoad), rows(T::SystemObjects), rows(T::DiskLoad),
            rows(T::NetworkLoad), rows(T::Batteries));
        SqlText monitoring(QStringLiteral(
            "INSERT into monitorings (mid, created_at,updated_at, cpuUsagePercentage, "
            "memoryUsagePercentage, numberOfProcess, numberOfThread, diskUsagePercentage, "
            "netAdapterUsagePercentage, battery) VALUES "
            "(%1, '%2', '%3', '%4', '%5', '%6', '%7', '%8', '%9', '%10')"));
        monitoring.number(qint64(machineId)).text(timestamp).text(timestamp);
        for (const QString &metric : metrics)
            monitoring.text(metric);
        writer.transaction.run(monitoring);
    }

    // Runs after the drive rows are inserted, so the available column set here is not overwritten
    // by the 0 that insert() gives every drive row.
    for (const InventoryValues::FreeSpace &drive :
         InventoryValues::driveAvailability(rows(T::DiskLoad))) {
        writer.transaction.run(SqlText(InventoryTables::kUpdateDriveAvailable)
                                   .text(drive.freeSpace)
                                   .text(drive.name)
                                   .number(qint64(machineId)));
        writer.transaction.run(SqlText(InventoryTables::kUpdateTotalsAvailable)
                                   .text(drive.freeSpace)
                                   .number(qint64(machineId)));
    }

    // Later tables follow kLaterTables order, each replaced only when its section has rows; the
    // commit below ends the one transaction holding every statement of this call.
    for (const ReplacedTable &table : kLaterTables)
        writer.replace(table, rows(table.section));
    writer.transaction.commit();
}
