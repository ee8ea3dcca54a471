/*
 * Defines the users statements for SqlText. kInsert takes four values, leaves %3 unquoted as a
 * number and writes %4 into both timestamps.
 */
#include "userstable.h"

const QString UsersTable::kSelectById = QStringLiteral("SELECT * FROM users WHERE id='%1'");
const QString UsersTable::kInsert =
    QStringLiteral("INSERT INTO users (username, full_name, user_level, created_at, updated_at) "
                   "VALUES ('%1', '%2', %3, '%4', '%4') RETURNING id");
const QString UsersTable::kSelectAll = QStringLiteral("SELECT * FROM users ORDER BY id");
