#pragma once

#include <QString>

// The inventory, monitoring and alarm tables, filled from the agents' documents.
// Their statements, as templates for SqlText.
struct InventoryTables {
    // One machine's rows of an inventory table, before its new ones go in.
    static const QString kDeleteMachineRows;
    static const QString kInsertTotals;
    static const QString kUpdateDriveAvailable;
    static const QString kUpdateTotalsAvailable;
    // Followed by the rows' value tuples.
    static const QString kInsertAlarmsHead;
    // One machine's rows of an inventory table (%1, named by our own code).
    static const QString kSelectMachineRows;
    static const QString kCountMachineRows;
    static const QString kSelectNewestMachineRows;
    static const QString kSelectLatestMonitoring;
};
