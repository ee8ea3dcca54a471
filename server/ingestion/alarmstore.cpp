/*
 * Writes one machine's alarm rows as a single insert inside one transaction. Each alarm kind maps
 * to its alarm id, each row's first value becomes the alarm text, and the timestamp fills both
 * date columns.
 */
#include "alarmstore.h"

#include "ingestionlog.h"
#include "inventorytables.h"
#include "inventorytemplates.h"
#include "reporttransaction.h"
#include "sqltext.h"

void AlarmStore::store(const QSqlDatabase &db, int machineId, const QVector<ValueRows> &kinds,
                       const QString &timestamp)
{
    // Anything but exactly one list per kind is ignored, since the list index is the kind.
    if (kinds.size() != InventoryTemplates::AlarmKindCount)
        return;
    if (!db.isOpen()) {
        qCWarning(lcIngestion) << "alarms of machine" << machineId << "not stored: no database";
        return;
    }
    const QString mid = QString::number(machineId);
    const QString date = SqlText::literal(timestamp);
    QStringList tuples;
    for (int kind = 0; kind < kinds.size(); ++kind) {
        const QString alarmId = SqlText::literal(QString::number(
            InventoryTemplates::alarmId(static_cast<InventoryTemplates::AlarmKind>(kind))));
        for (const QStringList &row : kinds.at(kind)) {
            // An empty row stores an empty text rather than being skipped.
            const QString data = row.isEmpty() ? QString() : row.first();
            tuples << ReportTransaction::tuple({alarmId, SqlText::literal(data), mid, date, date});
        }
    }
    if (tuples.isEmpty())
        return;
    ReportTransaction transaction(db);
    transaction.insertRows(InventoryTables::kInsertAlarmsHead, tuples);
    transaction.commit();
}
