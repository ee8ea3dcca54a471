#pragma once

#include <QString>

// The discoveries table: the address ranges to wake.
// Its statements, as templates for SqlText.
struct DiscoveriesTable {
    static const QString kSelectAll;
};
