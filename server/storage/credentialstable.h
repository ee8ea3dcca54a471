#pragma once

#include <QString>

// The machine_credentials table: the salted hash of each enrolled machine's credential.
// Its statements, as templates for SqlText.
struct CredentialsTable {
    // Databases made before trusted agents existed get the table when the mode is switched on.
    static const QString kCreatePostgres;
    static const QString kCreateSqlite;
    // The stored hash of a machine that still exists; no row for a deleted machine.
    static const QString kSelectForMachine;
    // Whether a machine is enrolled, for the plain port of a mixed fleet.
    static const QString kExists;
    static const QString kInsert;
    // Re-enrolment: without its row a machine may enrol again with the enrolment secret.
    static const QString kDelete;
};
