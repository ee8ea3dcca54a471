#pragma once

#include <QString>

// The users table: the administrators of the web manager.
// Its statements, as templates for SqlText.
struct UsersTable {
    static const QString kSelectById;
    // Returns the new administrator's id.
    static const QString kInsert;
    static const QString kSelectAll;
};
