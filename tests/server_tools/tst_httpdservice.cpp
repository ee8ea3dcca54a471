/*
 * Tests the Apache-backed HTTP service on a temporary layout: install, query, start, restart, stop
 * and uninstall through ServerTools, plus starting and stopping Apache from a systemd unit's own
 * lines. initTestCase sets up a loopback QTcpServer that replies to every request with a fixed
 * body, writes the services file so the layout's web manager port points at it, and keeps the
 * unfilled httpd.conf text. run starts one ServerTools action as a process and collects its exit
 * code and output; fetch sends GET / to Apache's port so each step can check that requests reach
 * the backend. Slots run in declaration order, and the first relies on httpd.conf still holding
 * its placeholders.
 */
#include "httpdservice.h"
#include "processcheck.h"
#include "servertools.h"
#include "setupfiles.h"
#include "testlayout.h"
#include "testports.h"

#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Debian's Apache as the service "KelvarixHttpServer" on the filled httpd.conf of a temporary
// layout, forwarding to a stand-in for the web manager on loopback.
class TestHttpdService : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedConfigurationIsNotInstalled();
    void serviceLifecycle();
    // Where systemd runs, the unit's own lines start and stop Apache.
    void unitLinesRunApache();

private:
    struct Result {
        // Stays -1 when the process does not finish within the wait.
        int code = -1;
        QString out;
        QString err;
    };
    Result run(ServerTools::Httpd action);
    // GET / through Apache; the body, or the error text with a leading "!".
    QString fetch();
    void fillHttpdConf();

    TestLayout layout;
    std::unique_ptr<ServerTools> tools;
    QTcpServer backend;
    int httpPort = 0;
    QString templateText;
};

void TestHttpdService::initTestCase()
{
    // The whole class is skipped when no Apache binary is found.
    if (HttpdService::apacheProgram().isEmpty())
        QSKIP("apache2 is not installed");
    // QSignalSpy on QProcess::finished needs the ExitStatus argument type registered.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Never /etc/systemd: the installation is recorded beside httpd.conf.
    qputenv("KELVARIX_SERVICE_MANAGER", "none");
    QVERIFY2(layout.copyTemplates(), qPrintable(layout.errorText()));
    // Port 0 lets the system choose a free loopback port.
    QVERIFY(backend.listen(QHostAddress::LocalHost, 0));
    connect(&backend, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = backend.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // Answers only once a chunk holding the blank line that ends the request headers
                // arrives.
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                const QByteArray body = "web manager here";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" +
                              body);
                socket->disconnectFromHost();
            });
            // Each connection's socket deletes itself once the peer or the reply closes it.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    httpPort = freeTcpPort();
    // Apache gets httpPort, the services file another free port and, as the web manager's port,
    // the backend's.
    QVERIFY(layout.writeServicesIni(freeTcpPort(), backend.serverPort()));
    // Read once before any fill, so each fillHttpdConf starts again from the placeholders.
    templateText = layout.readFile(QStringLiteral("httpd/conf/httpd.conf"));
    tools = std::make_unique<ServerTools>(ServerLayout(layout.programDir()));
}

TestHttpdService::Result TestHttpdService::run(ServerTools::Httpd action)
{
    QProcess process;
    tools->httpd(action).startOn(process);
    Result result;
    // Waited in the event loop, so the stand-in keeps answering meanwhile.
    QSignalSpy finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // On timeout the result keeps code -1 and empty output.
    if (finished.wait(60000)) {
        result.code = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
    }
    return result;
}

QString TestHttpdService::fetch()
{
    QNetworkAccessManager manager;
    QNetworkReply *reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(httpPort))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(30000))
        return QStringLiteral("!timeout");
    const QString text = reply->error() == QNetworkReply::NoError
                             ? QString::fromUtf8(reply->readAll())
                             : QLatin1Char('!') + reply->errorString();
    reply->deleteLater();
    return text;
}

void TestHttpdService::fillHttpdConf()
{
    const ServerLayout &paths = tools->layout();
    const QString port = QString::number(httpPort);
    const QString block = SetupFiles::virtualHost(port, QStringLiteral("127.0.0.1"),
                                                  paths.applicationDir(), paths.webManagerPort());
    QVERIFY(layout.writeFile(QStringLiteral("httpd/conf/httpd.conf"),
                             SetupFiles::filledHttpdConf(templateText, QStringLiteral("127.0.0.1"),
                                                         port, paths.httpdDir(), block)));
}

void TestHttpdService::refusedConfigurationIsNotInstalled()
{
    // Placeholders never filled: Apache refuses the file, so there is no service.
    Result install = run(ServerTools::Httpd::Install);
    // A nonzero code and error text without the success line mean Apache rejected the file.
    QVERIFY(install.code != 0);
    QVERIFY2(!install.err.contains(QStringLiteral("successfully installed")),
             qPrintable(install.err));
    QVERIFY(!install.err.trimmed().isEmpty());
    // Nothing was recorded as installed.
    QVERIFY(!HttpdService(tools->layout()).isInstalled());
}

void TestHttpdService::serviceLifecycle()
{
    using H = ServerTools::Httpd;
    fillHttpdConf();
    Result query = run(H::Query);
    // Before installation the query reports FAILED 1060 and start refuses with a named error.
    QVERIFY2(query.out.contains(QStringLiteral("FAILED 1060")), qPrintable(query.out));
    Result early = run(H::Start);
    QVERIFY(early.code != 0);
    QVERIFY2(
        early.err.contains(QStringLiteral("No installed service named \"KelvarixHttpServer\"")),
        qPrintable(early.err));

    Result install = run(H::Install);
    QCOMPARE(install.code, 0);
    // Only the text the set-up looks for: "Syntax OK" would count as an error there.
    QCOMPARE(install.err.trimmed(),
             QStringLiteral("The KelvarixHttpServer service is successfully installed."));
    // Installation leaves the service stopped.
    QCOMPARE(ServerTools::httpdState(run(H::Query).out), ServerTools::State::Stopped);

    Result start = run(H::Start);
    QVERIFY2(start.code == 0, qPrintable(start.err));
    QCOMPARE(ServerTools::httpdState(run(H::Query).out), ServerTools::State::Running);
    // The recorded process id must belong to a live apache2 process.
    const qint64 pid = HttpdService(tools->layout()).runningPid();
    QVERIFY(pid > 0);
    QCOMPARE(ProcessCheck::commandName(pid), QStringLiteral("apache2"));
    QCOMPARE(fetch(), QStringLiteral("web manager here"));
    // Apache logs a request once it has answered it.
    QTRY_VERIFY(QFileInfo(tools->layout().httpdDir() + QStringLiteral("/logs/access_log")).size() >
                0);

    Result restart = run(H::Restart);
    QVERIFY2(restart.code == 0, qPrintable(restart.err));
    // Apache may not answer yet right after restart, so the fetch is retried for up to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(), QStringLiteral("web manager here"), 20000);

    Result stop = run(H::Stop);
    QVERIFY2(stop.code == 0, qPrintable(stop.err));
    QCOMPARE(ServerTools::httpdState(run(H::Query).out), ServerTools::State::Stopped);
    QVERIFY(!ProcessCheck::isAlive(pid));
    // Once stopped, the old process is gone and a request fails.
    QVERIFY(fetch().startsWith(QLatin1Char('!')));
    Result stopAgain = run(H::Stop);
    QVERIFY(stopAgain.code != 0);
    QVERIFY2(stopAgain.err.contains(QStringLiteral("not running")), qPrintable(stopAgain.err));

    Result uninstall = run(H::Uninstall);
    QCOMPARE(uninstall.code, 0);
    QVERIFY(uninstall.err.contains(QStringLiteral("removed successfully")));
    QVERIFY(run(H::Query).out.contains(QStringLiteral("FAILED 1060")));
    // A second uninstall fails, since nothing is installed any more.
    QVERIFY(run(H::Uninstall).code != 0);
}

void TestHttpdService::unitLinesRunApache()
{
    fillHttpdConf();
    const ServerLayout &paths = tools->layout();
    const QString unit = HttpdService::unitText(HttpdService::apacheProgram(),
                                                paths.httpdConfFile(), paths.httpdPidFile());
    QMap<QString, QString> keys;
    for (const QString &line : unit.split(QLatin1Char('\n'))) {
        const int equals = line.indexOf(QLatin1Char('='));
        // Splits at the first '=' and skips lines with no key before it; a repeated key keeps its
        // last value.
        if (equals > 0)
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    // systemd waits for the file that the status query reads, or the start never completes.
    QCOMPARE(keys.value(QStringLiteral("Type")), QStringLiteral("forking"));
    QCOMPARE(keys.value(QStringLiteral("PIDFile")), paths.httpdPidFile());
    const auto runLine = [](const QString &command) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        // Success means the shell finished within 60 seconds with exit code 0.
        return shell.waitForFinished(60000) && shell.exitCode() == 0;
    };
    QVERIFY(runLine(keys.value(QStringLiteral("ExecStart"))));
    // Polled, because the start command can return before Apache has written its process id.
    QTRY_VERIFY(HttpdService(paths).runningPid() > 0);
    const qint64 pid = HttpdService(paths).runningPid();
    QTRY_COMPARE_WITH_TIMEOUT(fetch(), QStringLiteral("web manager here"), 20000);
    QVERIFY(runLine(keys.value(QStringLiteral("ExecStop"))));
    // The stop line must end the same process the start line launched.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessCheck::isAlive(pid), 20000);
}

QTEST_GUILESS_MAIN(TestHttpdService)
#include "tst_httpdservice.moc"
