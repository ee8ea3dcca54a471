#include "exchangepool.h"

#include "exchangeworker.h"
#include "masterserver.h"

#include <QCoreApplication>
#include <QThread>

namespace
{

constexpr int kShutdownPollMs = 10;

} // namespace

ExchangePool::ExchangePool(const ServerSettings &settings, const QString &baseDir, int count,
                           MasterServer *master)
{
    for (int i = 0; i < count; ++i) {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("exchanges %1").arg(i + 1));
        auto *worker = new ExchangeWorker(settings, baseDir, i + 1);
        worker->moveToThread(thread);
        // The worker, its handlers and its database connection go on its own thread.
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(worker, &ExchangeWorker::writeLog, master, &MasterServer::writeLog);
        QObject::connect(worker, &ExchangeWorker::statementFailed, master,
                         &MasterServer::checkDatabase);
        thread->start();
        threads.append(thread);
        workers.append(worker);
    }
}

ExchangePool::~ExchangePool()
{
    for (QThread *thread : qAsConst(threads))
        thread->quit();
    for (QThread *thread : qAsConst(threads)) {
        // An exchange may be waiting for the server thread (its pending job): its call is
        // answered meanwhile, or the two threads would wait for each other.
        while (!thread->wait(kShutdownPollMs))
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        delete thread;
    }
}

void ExchangePool::take(ConnectionListener *listener, qintptr descriptor, const QString &peer)
{
    ExchangeWorker *worker = workers.at(next);
    next = (next + 1) % workers.size();
    QMetaObject::invokeMethod(
        worker, [worker, listener, descriptor, peer] { worker->take(listener, descriptor, peer); },
        Qt::QueuedConnection);
}
