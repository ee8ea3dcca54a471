/*
 * Defines the applications table's statement templates for SqlText. The inserts and the id lookup
 * put their values inside quotes, while kDelete takes the id bare.
 */
#include "applicationstable.h"

const QString ApplicationsTable::kSelectById =
    QStringLiteral("SELECT * FROM applications WHERE id='%1'");
const QString ApplicationsTable::kDelete = QStringLiteral("DELETE FROM applications WHERE id=%1");
// %8 is the chosen id and comes first in the column list; %7 fills both created_at and updated_at,
// so a new row starts with the two equal.
const QString ApplicationsTable::kInsertWithId =
    QStringLiteral("INSERT INTO applications (id, name, fileName, execName, installSwitches, "
                   "uninstallname, uninstallSwitches, created_at, updated_at) VALUES (%8, '%1', "
                   "'%2', '%3', '%4', '%5', '%6', '%7', '%7') RETURNING id");
const QString ApplicationsTable::kInsert =
    QStringLiteral("INSERT INTO applications (name, fileName, execName, installSwitches, "
                   "uninstallname, uninstallSwitches, created_at, updated_at) VALUES ('%1', '%2', "
                   "'%3', '%4', '%5', '%6', '%7', '%7') RETURNING id");
const QString ApplicationsTable::kSelectAll =
    QStringLiteral("SELECT * FROM applications ORDER BY id");
