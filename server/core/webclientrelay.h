#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QWsServer;
class QWsSocket;

// The browser pages: their WebSocket server and connections, on a thread of their own, so
// that a thousand open pages cost the thread that answers agents nothing and a page's text
// reaches the others without waiting behind an agent's statements. What the server tells the
// pages arrives as a queued copy; what the relay has to say goes back as signals.
class WebClientRelay : public QObject
{
    Q_OBJECT
public:
    explicit WebClientRelay(QObject *parent = nullptr);

    // Called on the relay's thread. The port actually served (0 lets the system choose), or
    // 0 with the reason in `error`.
    quint16 listen(int port, QString *error);

public slots:
    // Sends the text to every page.
    void send(const QString &message);

signals:
    void writeLog(QString line);
    void refused(QString peer, QString reason);
    void clientCountChanged(int count);

private:
    void clientConnected();
    void clientDisconnected();
    void textReceived(const QString &text);

    QWsServer *server = nullptr;
    QList<QWsSocket *> clients;
};
