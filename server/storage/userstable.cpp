#include "userstable.h"

const QString UsersTable::kSelectById = QStringLiteral("SELECT * FROM users WHERE id='%1'");
