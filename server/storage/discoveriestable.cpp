/*
 * Defines the discoveries table's SqlText templates. kInsert quotes the address and mask, leaves
 * the port bare and uses %4 for both timestamps.
 */
#include "discoveriestable.h"

const QString DiscoveriesTable::kSelectAll = QStringLiteral("SELECT * FROM discoveries");
const QString DiscoveriesTable::kInsert =
    QStringLiteral("INSERT INTO discoveries (net_ip, mask, port, created_at, updated_at) VALUES "
                   "('%1', '%2', %3, '%4', '%4') RETURNING id");
const QString DiscoveriesTable::kSelectAllById =
    QStringLiteral("SELECT * FROM discoveries ORDER BY id");
