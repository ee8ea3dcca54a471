#include "discoveriestable.h"

const QString DiscoveriesTable::kSelectAll = QStringLiteral("SELECT * FROM discoveries");
