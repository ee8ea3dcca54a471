/*
 * Runs the manager tool's statements over one named database connection built from the server's
 * settings. open must succeed before any other call. Each read or write method executes one
 * statement. On failure it stores the driver's trimmed error text, which errorText returns until a
 * later failure overwrites it. begin, commit and rollback group several statements into one
 * transaction.
 */
#include "managerdatabase.h"

#include "managerconfig.h"
#include "sqltext.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace
{

const QString kConnectionName = QStringLiteral("kelvarix-manager");

} // namespace

bool ManagerDatabase::open(const ManagerConfig &config)
{
    const ServerSettings &s = config.settings;
    // The base directory and port are set before openNamed, which opens the connection with them.
    connection.setBaseDir(config.configDir);
    connection.setPort(s.dbPort);
    // Without a driver name there is nothing to open; the ini path tells the user which file lacks
    // it.
    if (s.dbType.isEmpty()) {
        error = QStringLiteral("no dbType in ") + config.iniPath;
        return false;
    }
    if (!connection.openNamed(s.dbType, s.dbServer, s.dbUsername, s.dbPassword, s.dbName,
                              kConnectionName)) {
        error = connection.lastErrorText().trimmed();
        // When the driver fails without a message, its name is the only clue left.
        if (error.isEmpty())
            error = QStringLiteral("driver %1 gave no reason").arg(s.dbType);
        return false;
    }
    return true;
}

void ManagerDatabase::close()
{
    connection.closeAndRemove();
}

bool ManagerDatabase::select(const SqlText &statement, QList<QSqlRecord> *rows, QSqlRecord *shape)
{
    // rows is cleared first, so it is empty after a failed statement, which first relies on.
    rows->clear();
    QSqlQuery query(connection.database());
    if (!query.exec(statement.toString())) {
        error = query.lastError().text().trimmed();
        return false;
    }
    // record() describes the result's columns even when no row follows.
    if (shape)
        *shape = query.record();
    while (query.next())
        rows->append(query.record());
    return true;
}

QSqlRecord ManagerDatabase::first(const SqlText &statement, bool *ok)
{
    QList<QSqlRecord> rows;
    const bool done = select(statement, &rows);
    if (ok)
        *ok = done;
    // An empty record stands for both no row and a failure; only ok tells them apart.
    return rows.isEmpty() ? QSqlRecord() : rows.first();
}

bool ManagerDatabase::exec(const SqlText &statement)
{
    QSqlQuery query(connection.database());
    if (!query.exec(statement.toString())) {
        error = query.lastError().text().trimmed();
        return false;
    }
    return true;
}

int ManagerDatabase::insert(const SqlText &statement)
{
    QSqlQuery query(connection.database());
    if (!query.exec(statement.toString())) {
        error = query.lastError().text().trimmed();
        return -1;
    }
    // The statement must return a row with the new id in its first column; a success without one
    // still gives -1.
    if (!query.next()) {
        error = QStringLiteral("the database returned no id for the new row");
        return -1;
    }
    return query.value(0).toInt();
}

int ManagerDatabase::change(const SqlText &statement)
{
    QSqlQuery query(connection.database());
    if (!query.exec(statement.toString())) {
        error = query.lastError().text().trimmed();
        return -1;
    }
    return query.numRowsAffected();
}

bool ManagerDatabase::hasTable(const QString &name, bool *exists)
{
    // to_regclass follows the search path as the statements do, and finds the table even
    // where this account may not read it: that failure is then reported, not hidden.
    const bool postgres = connection.database().driverName() == QLatin1String("QPSQL");
    const SqlText statement =
        SqlText(postgres ? QStringLiteral("SELECT 1 WHERE to_regclass('%1') IS NOT NULL")
                         : QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND "
                                          "name='%1' COLLATE NOCASE"))
            .text(name);
    QList<QSqlRecord> rows;
    if (!select(statement, &rows))
        return false;
    *exists = !rows.isEmpty();
    return true;
}

QString ManagerDatabase::errorText() const
{
    return error;
}

bool ManagerDatabase::begin()
{
    QSqlDatabase db = connection.database();
    if (!db.transaction()) {
        error = db.lastError().text().trimmed();
        return false;
    }
    return true;
}

bool ManagerDatabase::commit()
{
    QSqlDatabase db = connection.database();
    if (!db.commit()) {
        error = db.lastError().text().trimmed();
        // Rolling back after a failed commit leaves no transaction open, while error keeps the
        // commit's message.
        db.rollback();
        return false;
    }
    return true;
}

void ManagerDatabase::rollback()
{
    connection.database().rollback();
}
