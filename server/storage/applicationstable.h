#pragma once

#include <QString>

// The applications table: installers uploaded for deployment.
// Its statements, as templates for SqlText.
struct ApplicationsTable {
    static const QString kSelectById;
    static const QString kDelete;
};
