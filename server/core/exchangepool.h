#pragma once

#include <QList>
#include <QString>

class ConnectionListener;
class ExchangeWorker;
class MasterServer;
class QThread;
struct ServerSettings;

// The threads that run agent exchanges, each with its own database connection, so that the
// exchanges' database round trips overlap. Accepted connections are handed out in turn;
// everything an exchange tells the server thread goes there as queued calls carrying copies
// (only its pending job is asked for with a call that waits for the answer).
class ExchangePool
{
public:
    ExchangePool(const ServerSettings &settings, const QString &baseDir, int threads,
                 MasterServer *master);
    ~ExchangePool();
    ExchangePool(const ExchangePool &) = delete;
    ExchangePool &operator=(const ExchangePool &) = delete;

    void take(ConnectionListener *listener, qintptr descriptor, const QString &peer);

private:
    QList<QThread *> threads;
    QList<ExchangeWorker *> workers;
    int next = 0;
};
