#include "applicationstable.h"

const QString ApplicationsTable::kSelectById =
    QStringLiteral("SELECT * FROM applications WHERE id='%1'");
const QString ApplicationsTable::kDelete = QStringLiteral("DELETE FROM applications WHERE id=%1");
