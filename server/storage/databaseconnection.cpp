/*
 * Opens and tears down one named Qt SQL connection and keeps the text of why the last open failed.
 * openNamed first drops whatever this object registered before, then registers the new connection.
 * It resolves an embedded SQLite file relative to baseDir and refuses a missing one, and only then
 * opens. setPort and setBaseDir take effect only if they are called before the open.
 * closeAndRemove, which the destructor also runs, unregisters the name so that it can be used
 * again.
 */
#include "databaseconnection.h"

#include "serversettings.h"
#include "storagelog.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace
{

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kPostgresDriver = QStringLiteral("QPSQL");

} // namespace

DatabaseConnection::~DatabaseConnection()
{
    // Unregisters the name so that a later connection can be added under it.
    closeAndRemove();
}

bool DatabaseConnection::openDefault(const QString &driver, const QString &host,
                                     const QString &user, const QString &password,
                                     const QString &databaseName)
{
    return openNamed(driver, host, user, password, databaseName,
                     QLatin1String(QSqlDatabase::defaultConnection));
}

bool DatabaseConnection::openNamed(const QString &driver, const QString &host, const QString &user,
                                   const QString &password, const QString &databaseName,
                                   const QString &connectionName)
{
    // An earlier registration is dropped first, so reopening, even under another name, leaves
    // nothing registered behind.
    closeAndRemove();
    name = connectionName;
    errorText.clear();

    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    // This is set as soon as addDatabase has registered the name, before the open can fail, so
    // closeAndRemove also unregisters it after every failed return below.
    registered = true;

    QString database = databaseName;
    if (driver == kSqliteDriver) {
        // For example, "data.db" with baseDir "/srv" becomes "/srv/data.db", while an absolute
        // name is kept as it is.
        database = embeddedDatabasePath(databaseName, baseDir);
        // SQLite would quietly create an empty file; the server never creates tables,
        // so a missing database is a failure to open, not a new database.
        if (databaseName.isEmpty() || !QFileInfo::exists(database)) {
            errorText = QStringLiteral("Database file not found: ") + database;
            qCWarning(lcStorage) << errorText;
            return false;
        }
    }

    if (driver == kSqliteDriver) {
        // The file has more than one writer (the server's threads, the web manager): a
        // writer waits this long for another's transaction before its statement fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    }
    db.setHostName(host);
    db.setUserName(user);
    db.setPassword(password);
    db.setDatabaseName(database);
    if (port > 0)
        db.setPort(port);

    if (!db.open()) {
        errorText = db.lastError().text();
        qCWarning(lcStorage) << "database open failed:" << name << errorText;
        return false;
    }
    if (driver == kPostgresDriver) {
        // Backslashes in literals are then plain characters, as the escaping relies on.
        QSqlQuery query(db);
        query.exec(QStringLiteral("SET standard_conforming_strings = on"));
    }
    return true;
}

bool DatabaseConnection::openNamed(const ServerSettings &settings, const QString &baseDir,
                                   const QString &connectionName)
{
    // The base directory and port are stored before the open because openNamed reads them from the
    // members.
    setBaseDir(baseDir);
    setPort(settings.dbPort);
    return openNamed(settings.dbType, settings.dbServer, settings.dbUsername, settings.dbPassword,
                     settings.dbName, connectionName);
}

QString DatabaseConnection::lastErrorText() const
{
    return errorText;
}

void DatabaseConnection::closeAndRemove()
{
    if (!registered)
        return;
    {
        // Passing false fetches the handle without opening it. The scope ends the handle's life
        // before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    // No handle may outlive the registration.
    QSqlDatabase::removeDatabase(name);
    registered = false;
}

void DatabaseConnection::setPort(int port)
{
    this->port = port;
}

void DatabaseConnection::setBaseDir(const QString &dir)
{
    baseDir = dir;
}

QString DatabaseConnection::connectionName() const
{
    return name;
}

QSqlDatabase DatabaseConnection::database() const
{
    return QSqlDatabase::database(name, false);
}

bool DatabaseConnection::isOpen() const
{
    // This stays false until this object has registered a connection, even when another object
    // holds one under the same name.
    return registered && database().isOpen();
}

QString DatabaseConnection::embeddedDatabasePath(const QString &databaseName,
                                                 const QString &baseDir)
{
    // An empty name, an absolute path or an empty base directory comes back unchanged.
    if (databaseName.isEmpty() || QDir::isAbsolutePath(databaseName) || baseDir.isEmpty())
        return databaseName;
    return QDir(baseDir).filePath(databaseName);
}
