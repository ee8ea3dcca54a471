#pragma once

#include "databaseconnection.h"
#include "serversettings.h"

#include <QObject>
#include <QString>

class ConnectionListener;

// One thread of agent exchanges: it takes accepted connections from the listeners and runs
// their handlers on its own thread, over a database connection of its own, so that one
// exchange waiting for the database never holds up the others. Handlers live as its children
// and go with it when the server stops.
class ExchangeWorker : public QObject
{
    Q_OBJECT
public:
    ExchangeWorker(const ServerSettings &settings, const QString &baseDir, int index);

    // Runs on the worker's thread: the connection's socket and handler are made there.
    void take(ConnectionListener *listener, qintptr descriptor, const QString &peer);

signals:
    void writeLog(QString line);
    // A statement failed: the server checks whether the database went away, and says so once.
    void statementFailed(QString error);

private:
    // Opened on first use; after a failed statement it is checked, and opened again when the
    // database went away.
    bool connectionUsable();

    ServerSettings settings;
    QString baseDir;
    int index;
    DatabaseConnection connection;
    bool opened = false;
    bool checkNeeded = false;
};
