#pragma once

#include <QString>

// The applications table: installers uploaded for deployment.
// Its statements, as templates for SqlText.
struct ApplicationsTable {
    static const QString kSelectById;
    static const QString kDelete;
    // A manager's new application with the id it chose; returns the id.
    static const QString kInsertWithId;
    // A manager's new application, numbered by the database; returns the id.
    static const QString kInsert;
    static const QString kSelectAll;
};
