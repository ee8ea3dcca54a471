#pragma once

#include <QString>

// The discoveries table: the address ranges to wake.
// Its statements, as templates for SqlText.
struct DiscoveriesTable {
    static const QString kSelectAll;
    // Returns the new range's id.
    static const QString kInsert;
    static const QString kSelectAllById;
};
