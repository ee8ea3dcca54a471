/*
 * Defines the machine_credentials statements as SqlText templates, with one create statement per
 * database dialect because each writes the default timestamp its own way.
 */
#include "credentialstable.h"

const QString CredentialsTable::kCreatePostgres =
    QStringLiteral("CREATE TABLE IF NOT EXISTS machine_credentials (machine integer PRIMARY KEY, "
                   "credential text NOT NULL, created_at timestamp(0) without time zone "
                   "DEFAULT LOCALTIMESTAMP(0))");
// SQLite has no timestamp type, so created_at is text that strftime fills with the local time in
// the same "yyyy-MM-dd hh:mm:ss" shape the server writes.
const QString CredentialsTable::kCreateSqlite =
    QStringLiteral("CREATE TABLE IF NOT EXISTS machine_credentials (machine INTEGER PRIMARY KEY, "
                   "credential TEXT NOT NULL, created_at TEXT DEFAULT "
                   "(strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime')))");
const QString CredentialsTable::kSelectForMachine =
    QStringLiteral("SELECT c.credential FROM machine_credentials c JOIN machines m "
                   "ON m.id = c.machine WHERE c.machine = %1");
const QString CredentialsTable::kExists =
    QStringLiteral("SELECT 1 FROM machine_credentials WHERE machine = %1");
// The machine id goes in bare and the credential hash inside quotes.
const QString CredentialsTable::kInsert =
    QStringLiteral("INSERT INTO machine_credentials (machine, credential) VALUES (%1, '%2')");
const QString CredentialsTable::kDelete =
    QStringLiteral("DELETE FROM machine_credentials WHERE machine = %1");
