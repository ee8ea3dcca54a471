#pragma once

#include <QString>

// The machines table: one row per registered computer.
// Its statements, as templates for SqlText.
struct MachinesTable {
    // Rows claiming an identity (at most two: one is enough to know, two is a conflict).
    static const QString kSelectByUuid;
    // A new computer, online; returns its id.
    static const QString kInsert;
    // A new row takes its own id as its identity.
    static const QString kSetUuid;
    // What a known computer says of itself at each hello; online again. Changes nothing
    // when no row claims the identity, so that a known agent's hello is one statement.
    static const QString kUpdateOnHello;
    // Every machine, for the observer.
    static const QString kSelectAll;
    static const QString kMarkOffline;
    static const QString kSelectById;
    static const QString kSelectByName;
    static const QString kSelectAllById;
};
