/*
 * Defines the statement templates for the inventory, monitoring and alarm tables. They are keyed
 * by mid, the machine's id, and several of them take the table's own name as %1.
 */
#include "inventorytables.h"

const QString InventoryTables::kDeleteMachineRows = QStringLiteral("DELETE FROM %1 WHERE mid=%2");
// The four totals and mid go in bare, while %5 and %6 are the quoted creation and update times.
const QString InventoryTables::kInsertTotals = QStringLiteral(
    "INSERT INTO aggregate_values(memory_size,cpu_numbers,drive_size,mid,created_at,updated_at) "
    "VALUES (%1,%2,%3,%4,'%5','%6')");
const QString InventoryTables::kUpdateDriveAvailable =
    QStringLiteral("UPDATE drives SET available='%1' where name='%2' AND mid=%3");
const QString InventoryTables::kUpdateTotalsAvailable =
    QStringLiteral("UPDATE aggregate_values SET available='%1' where mid=%2");
// The text ends after VALUES, so the caller appends comma-separated value tuples and inserts many
// alarms in one statement.
const QString InventoryTables::kInsertAlarmsHead =
    QStringLiteral("INSERT into alarms (alarm_id, data, mid, created_at, updated_at) VALUES ");
const QString InventoryTables::kSelectMachineRows =
    QStringLiteral("SELECT * FROM %1 WHERE mid=%2 ORDER BY id");
const QString InventoryTables::kCountMachineRows =
    QStringLiteral("SELECT COUNT(*) FROM %1 WHERE mid=%2");
// Rows come newest first: the %3 rows with the highest ids.
const QString InventoryTables::kSelectNewestMachineRows =
    QStringLiteral("SELECT * FROM %1 WHERE mid=%2 ORDER BY id DESC LIMIT %3");
const QString InventoryTables::kSelectLatestMonitoring =
    QStringLiteral("SELECT * FROM monitorings WHERE mid=%1 ORDER BY id DESC LIMIT 1");
