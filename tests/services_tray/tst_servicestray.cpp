/*
 * Runs the services window end to end against a real server installation and checks what it logs,
 * colours and starts. `initTestCase` installs the layout into a temporary base and picks free
 * ports. It points the desktop browser at a script that records URLs, then drives the
 * configuration wizard until the installation is configured. QtTest runs the private slots in
 * declaration order, and they share state. The first startup test creates `window`, the second
 * replaces it, and every later test requires it; Exit comes last because it ends everything. The
 * helpers `answer`, `currentStatus` and `colouredPieces` let each test act through the window's
 * actions and read back its log.
 */
#include "configurationpage.h"
#include "configurationwizard.h"
#include "mainwindow.h"
#include "servertools.h"
#include "servicesresources.h"
#include "testlayout.h"
#include "testports.h"
#include "wizarddriver.h"
#include "xvfbdisplay.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <sys/types.h>

// The services program against a real server machine: the layout installed into a temporary
// base and set up by KelvarixConfig's wizard, then the window under Xvfb with a tray host
// checking, starting and stopping PostgreSQL, Apache, the web manager and the server program.
class TestServicesTray : public QObject
{
    Q_OBJECT
public:
    // The display is not owned; it is used only for screenshots.
    explicit TestServicesTray(XvfbDisplay *display) : display(display) {}

private slots:
    void initTestCase();
    void startupStartsWhatIsStopped();
    void startupWithEverythingRunningStartsNothing();
    void stopStartRestart_data();
    void stopStartRestart();
    void statusAfterAServiceDied_data();
    void statusAfterAServiceDied();
    void openManager_data();
    void openManager();
    void aboutAndTrayMenu();
    void exitAsksFirst();
    // Last: Exit ends the event loops of this program too.
    void exitStopsEverything();

private:
    // A null `title` means no modal widget appeared while `answer` was waiting.
    struct Box {
        QString title;
        QString text;
    };
    // Calls `open`, which shows a modal box; the box is read and answered with `button`
    // (a QMessageBox::StandardButton; dialogs are closed) as soon as it is up.
    Box answer(const std::function<void()> &open, int button = QMessageBox::Ok,
               const QString &screenshotName = QString());
    // Saves a PNG of the whole virtual screen under the display's output directory.
    void screenshot(const QString &name);
    // Text and colour of every coloured piece of the window's lines, "text|#rrggbb".
    QStringList colouredPieces() const;
    // The window's log as trimmed lines, with blank lines dropped.
    QStringList statusLines() const;
    // Returns false if the command runs past 60 s or exits non-zero; `output` gets stdout and
    // stderr merged.
    bool runTool(const ToolCommand &command, QString *output = nullptr);
    // Returns 0 when no reply arrives within 60 s or the reply carries no HTTP status.
    int httpStatus(const QString &path);
    // Blocks until the window stops reporting busy, failing the test after the startup timeout.
    void waitIdle();
    // Looks the action up by object name and fails the test if it is absent.
    void trigger(const QString &action);
    // The line Services Status shows for one service ("Apache: " ...).
    QString currentStatus(const QString &service);
    // Returns 0 for a missing or non-numeric pid file.
    static qint64 pidIn(const QString &pidFile);

    // Not owned; outlives this object in `main`.
    XvfbDisplay *display;
    TestLayout layout;
    // Created once the layout is installed, and shared by every test for direct service commands
    // and paths.
    std::unique_ptr<ServerTools> tools;
    // Replaced by each startup test; later tests only check that it exists.
    std::unique_ptr<MainWindow> window;
    QNetworkAccessManager network;
    // Holds the recording browser script, its record file and the private XDG folders.
    QTemporaryDir browserHome;
    QString browserRecord;
    // The port given to the wizard for the web address, so Apache serves the manager there.
    int httpPort = 0;
};

namespace
{

// Limits the wizard's configuration run.
constexpr int kRunTimeoutMs = 180000;
// Limits the startup check and every `waitIdle`.
constexpr int kStartupTimeoutMs = 240000;
// How often `answer` looks for a modal widget.
constexpr int kPollMs = 20;
// Colours are compared as `QColor::name()` gives them, lower-case `#rrggbb`.
const QString kGreen = QStringLiteral("#008000");
const QString kRed = QStringLiteral("#ff0000");
// Each service's status line ends in one of these two texts.
const QString kRunning = QStringLiteral("server is running ...");
const QString kStopped = QStringLiteral("no server running ...");

} // namespace

void TestServicesTray::initTestCase()
{
    initServicesResources();
    // Registered so that signals carrying an exit status can be queued or recorded by spies.
    qRegisterMetaType<QProcess::ExitStatus>();
    // Never the machine's own service manager: the installation is recorded in the layout.
    qputenv("KELVARIX_SERVICE_MANAGER", "none");
    // Fails with the layout's own error text.
    QVERIFY2(layout.install(), qPrintable(layout.errorText()));
    httpPort = freeTcpPort();
    // Two more free ports go into the services ini, each from a separate call.
    QVERIFY(layout.writeServicesIni(freeTcpPort(), freeTcpPort()));
    QVERIFY(layout.useFreeServerPorts());
    tools = std::make_unique<ServerTools>(ServerLayout(layout.programDir()));

    // The desktop's browser setting names a program that records what it was asked to open;
    // private XDG folders keep any default browser of this machine out of it.
    QVERIFY(browserHome.isValid());
    // The script appends one line per call to this file, so `openManager` can read what was
    // opened.
    browserRecord = browserHome.filePath(QStringLiteral("opened"));
    const QString browser = browserHome.filePath(QStringLiteral("record-browser"));
    QFile script(browser);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // `$*` joins all arguments, so one URL gives one line.
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(browserRecord).toUtf8());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("BROWSER", browser.toUtf8());
    qputenv("DEFAULT_BROWSER", browser.toUtf8());
    // All four XDG variables point at the empty temporary folder, so no system or user association
    // can choose another opener.
    for (const char *variable :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
        qputenv(variable, browserHome.path().toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");

    // The server machine as KelvarixConfig sets it up.
    ConfigurationWizard wizard(QString(), ServerLayout(layout.programDir()));
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    WizardDriver driver(&wizard);
    // Each `pressNext` moves one page on; the fields typed after it belong to the page then shown.
    driver.pressNext();
    driver.type(QStringLiteral("httpAddress"), QStringLiteral("127.0.0.1"));
    driver.type(QStringLiteral("httpPort"), QString::number(httpPort));
    driver.pressNext();
    driver.typeAccount(QStringLiteral("dbRoot"), QStringLiteral("kx_root"),
                       QStringLiteral("root's pw"));
    driver.pressNext();
    driver.typeAccount(QStringLiteral("dbKelvarixServer"), QStringLiteral("kelvarix"),
                       QStringLiteral("server pw"));
    driver.pressNext();
    driver.typeAccount(QStringLiteral("manager"), QStringLiteral("admin"),
                       QStringLiteral("admin pw"));
    driver.pressNext();
    // After the address page and three account pages, the wizard must be on the configuration
    // page; the next press starts the configuration.
    QCOMPARE(driver.currentId(), int(ConfigurationWizard::ConfigurationPageId));
    driver.pressNext();
    ConfigurationPage *page = wizard.configurationPage();
    // Waiting also stops when the label reports a problem, so a failed configuration ends early
    // instead of running out the three minutes.
    QTRY_VERIFY_WITH_TIMEOUT(page->isConfigured() || page->labelText().contains("problem"),
                             kRunTimeoutMs);
    // On failure, the configuration log is printed.
    QVERIFY2(page->isConfigured(), qPrintable(page->logText()));
    wizard.hide();
}

TestServicesTray::Box TestServicesTray::answer(const std::function<void()> &open, int button,
                                               const QString &screenshotName)
{
    // `title` stays null until a modal is seen; this also stops a second tick from answering
    // twice.
    Box read;
    // `open()` blocks inside the modal's own event loop, and this timer keeps firing in that
    // nested loop to find and answer the box.
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !read.title.isNull())
            return;
        read.title = modal->windowTitle();
        // Taken while the box is still up, so the screenshot shows it.
        if (!screenshotName.isEmpty())
            screenshot(screenshotName);
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            read.text = box->text();
            // A button value with no matching button, such as 0, gives null, and the box is closed
            // instead.
            QAbstractButton *pressed = box->button(QMessageBox::StandardButton(button));
            if (pressed)
                pressed->click();
            else
                box->close();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            // Other dialogs are rejected, and their text stays empty.
            dialog->reject();
        }
    });
    // Started before `open()` so the first tick already lands inside the modal loop.
    poll.start(kPollMs);
    open();
    // If `open()` showed nothing, `title` is still null; `openManager` relies on that.
    return read;
}

void TestServicesTray::screenshot(const QString &name)
{
    // The server program started from the window shows its own window; ours goes on top.
    if (window && !QApplication::activeModalWidget())
        window->raise();
    // Gives the raised window time to repaint before capture.
    QTest::qWait(200);
    // For example, "about" is saved as `services-about.png`.
    QVERIFY(display->screenshot(XvfbDisplay::outputDir() + QStringLiteral("/services-") + name +
                                QStringLiteral(".png")));
}

QStringList TestServicesTray::colouredPieces() const
{
    QStringList pieces;
    // The log view is found by its object name.
    auto *edit = window->findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Only fragments with an explicit foreground count, e.g. `no server running
            // ...|#ff0000`.
            if (fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                pieces << fragment.text() + QLatin1Char('|') +
                              fragment.charFormat().foreground().color().name();
        }
    }
    // A running text can include its trailing space, as in `server is running ... |#008000`.
    return pieces;
}

QStringList TestServicesTray::statusLines() const
{
    QStringList result;
    // Lines end where the window's "<br>" put a break.
    const QRegularExpression breaks(QStringLiteral("[\\n\\x{2028}]"));
    for (const QString &line : window->logText().split(breaks)) {
        if (!line.trimmed().isEmpty())
            result << line.trimmed();
    }
    return result;
}

bool TestServicesTray::runTool(const ToolCommand &command, QString *output)
{
    QProcess process;
    // Merged so that `output` holds error messages too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    command.startOn(process);
    if (!process.waitForFinished(60000))
        return false;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode() == 0;
}

int TestServicesTray::httpStatus(const QString &path)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path)));
    QNetworkReply *reply = network.get(request);
    // The spy is made right after `get()`, before the event loop can run, so `finished` cannot be
    // missed.
    QSignalSpy done(reply, &QNetworkReply::finished);
    const int status =
        done.wait(60000) ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // Deferred because the reply may still be in use by the manager when this returns.
    reply->deleteLater();
    return status;
}

void TestServicesTray::waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), kStartupTimeoutMs);
}

void TestServicesTray::trigger(const QString &action)
{
    auto *found = window->findChild<QAction *>(action);
    QVERIFY2(found, qPrintable(action));
    found->trigger();
}

QString TestServicesTray::currentStatus(const QString &service)
{
    // Clearing first leaves only this check's lines in the log.
    window->clear();
    trigger(QStringLiteral("actionServices_Status"));
    waitIdle();
    // The first line naming the service, or an empty string when there is none, so `contains`
    // checks on it then fail.
    return statusLines().filter(service).value(0);
}

qint64 TestServicesTray::pidIn(const QString &pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

void TestServicesTray::startupStartsWhatIsStopped()
{
    // The wizard left the cluster running; everything else has never run.
    QVERIFY(runTool(tools->postgres(ServerTools::Postgres::Stop)));
    QString status;
    // The comma operator runs the status command and then tests its parsed state, repeating for up
    // to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT((runTool(tools->postgres(ServerTools::Postgres::Status), &status),
                              ServerTools::postgresState(status) == ServerTools::State::Stopped),
                             30000);

    window = std::make_unique<MainWindow>(layout.programDir());
    // The spy exists before `show()`, and `count()` below covers a signal already sent during
    // `show()`.
    QSignalSpy finished(window.get(), &MainWindow::startupCheckFinished);
    window->show();
    QVERIFY(finished.count() || finished.wait(kStartupTimeoutMs));
    const QStringList lines = statusLines();
    // Each service is checked, started and checked again, in this order, after one header line.
    const QStringList expected{
        QStringLiteral("Check services on startup ..."),
        QStringLiteral("Apache: no server running ..."),
        QStringLiteral("Start Apache ..."),
        QStringLiteral("Apache: server is running ..."),
        QStringLiteral("PostgreSQL: no server running ..."),
        QStringLiteral("Start PostgreSQL ..."),
        QStringLiteral("PostgreSQL: server is running ..."),
        QStringLiteral("Rails: no server running ..."),
        QStringLiteral("Start Rails ..."),
        QStringLiteral("Rails: server is running ... (PID:%1)"),
        QStringLiteral("KelvarixServer: no server running ..."),
        QStringLiteral("Start KelvarixServer ..."),
        QStringLiteral("KelvarixServer: server is running ..."),
    };
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // The Rails line carries a PID, so only the text before `%` is compared: "Rails: server is
        // running ... (PID:".
        if (expected.at(i).contains(QLatin1String("%1")))
            QVERIFY2(lines.at(i).startsWith(expected.at(i).section(QLatin1Char('%'), 0, 0)),
                     qPrintable(lines.at(i)));
        else
            QCOMPARE(lines.at(i), expected.at(i));
    }
    const QStringList pieces = colouredPieces();
    // The Rails running piece includes its PID, so it is counted separately below; 3 + 1 green, 4
    // red.
    QCOMPARE(pieces.count(kRunning + QStringLiteral(" |") + kGreen), 3);
    QCOMPARE(pieces.filter(QStringLiteral("(PID:")).filter(kGreen).size(), 1);
    QCOMPARE(pieces.count(kStopped + QLatin1Char('|') + kRed), 4);
    screenshot(QStringLiteral("startup"));

    // Really running: a page of the web manager through Apache from the database, and the
    // server program on its account.
    QTRY_COMPARE_WITH_TIMEOUT(httpStatus(QStringLiteral("/sign_in")), 200, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(layout.readFile(QStringLiteral("kelvarix/Server.log"))
                                 .contains(QStringLiteral("Kelvarix Server is running .....")),
                             30000);
}

void TestServicesTray::startupWithEverythingRunningStartsNothing()
{
    QVERIFY(window);
    // Replaces the window from the previous test with a fresh one, which must find all four
    // services running.
    window = std::make_unique<MainWindow>(layout.programDir());
    QSignalSpy finished(window.get(), &MainWindow::startupCheckFinished);
    window->show();
    QVERIFY(finished.count() || finished.wait(kStartupTimeoutMs));
    const QStringList lines = statusLines();
    // One header line plus one status line for each of the four services.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.first(), QStringLiteral("Check services on startup ..."));
    QVERIFY(lines.filter(QStringLiteral("Start ")).isEmpty());
    const QStringList pieces = colouredPieces();
    // Four pieces, all green: no service was reported stopped.
    QCOMPARE(pieces.size(), 4);
    QCOMPARE(pieces.filter(kGreen).size(), 4);
    screenshot(QStringLiteral("all-running"));
}

void TestServicesTray::stopStartRestart_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("restart");
    QTest::addColumn<QString>("line");
    QTest::addRow("apache") << "actionStop_Apache"
                            << "actionStart_Apache"
                            << "actionRestart_Apache"
                            << "Apache: ";
    QTest::addRow("postgresql") << "actionStop_Postgres"
                                << "actionStart_Postgres"
                                << "actionRestart_Postgres"
                                << "PostgreSQL: ";
    QTest::addRow("rails") << "actionStop_Rails"
                           << "actionStart_Rails"
                           << "actionRestart_Rails"
                           << "Rails: ";
    // The server program has no restart action; an empty `restart` makes the test end after start.
    QTest::addRow("kelvarix server")
        << "actionStop_Kelvarix_Server"
        << "actionStart_Kelvarix_Server" << QString() << "KelvarixServer: ";
}

void TestServicesTray::stopStartRestart()
{
    QFETCH(QString, stop);
    QFETCH(QString, start);
    QFETCH(QString, restart);
    QFETCH(QString, line);
    QVERIFY(window);
    // Each call clears the log and runs a fresh status check.
    const auto lastLineOf = [this, &line] { return currentStatus(line); };
    // Precondition: the service is running when the row begins.
    QVERIFY2(lastLineOf().contains(kRunning), qPrintable(window->logText()));
    // Kept so the Rails check can compare PIDs across stop, start and restart.
    const QString before = lastLineOf();

    trigger(stop);
    waitIdle();
    QVERIFY2(lastLineOf().contains(kStopped), qPrintable(window->logText()));
    trigger(start);
    waitIdle();
    QVERIFY2(lastLineOf().contains(kRunning), qPrintable(window->logText()));
    if (restart.isEmpty())
        return;
    const QString started = lastLineOf();
    trigger(restart);
    waitIdle();
    const QString restarted = lastLineOf();
    QVERIFY2(restarted.contains(kRunning), qPrintable(window->logText()));
    // The web manager shows its id: a restart is a new process.
    if (line == QLatin1String("Rails: "))
        QVERIFY2(restarted != started && started != before, qPrintable(restarted));
}

void TestServicesTray::statusAfterAServiceDied_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("start");
    QTest::addRow("rails") << "Rails: "
                           << "actionStart_Rails";
    QTest::addRow("kelvarix server") << "KelvarixServer: "
                                     << "actionStart_Kelvarix_Server";
}

void TestServicesTray::statusAfterAServiceDied()
{
    QFETCH(QString, line);
    QFETCH(QString, start);
    QVERIFY(window);
    // Rails rows use the web manager's pid file; the other row uses the server's.
    const QString pidFile = line.startsWith(QLatin1String("Rails"))
                                ? tools->layout().webManagerPidFile()
                                : tools->layout().serverPidFile();
    const qint64 pid = pidIn(pidFile);
    // A positive PID means the previous tests left the service running.
    QVERIFY(pid > 0);
    // Killed outright: its pid file stays behind, naming a process that is gone.
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    // Polled, because the dead process is only reported after it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(currentStatus(line).contains(kStopped), 30000);
    // The pid file still names the dead process, so the stopped status comes from a check of the
    // process itself.
    QCOMPARE(pidIn(pidFile), pid);
    screenshot(
        QStringLiteral("died-") +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    trigger(start);
    waitIdle();
    QVERIFY2(currentStatus(line).contains(kRunning), qPrintable(window->logText()));
}

void TestServicesTray::openManager_data()
{
    QTest::addColumn<bool>("confPresent");
    QTest::addRow("httpd.conf") << true;
    QTest::addRow("httpd.conf missing") << false;
}

void TestServicesTray::openManager()
{
    QFETCH(bool, confPresent);
    QVERIFY(window);
    // Removed so that only this trigger's URL ends up in the record.
    QFile::remove(browserRecord);
    const QString conf = tools->layout().httpdConfFile();
    const QString aside = conf + QStringLiteral(".aside");
    if (!confPresent)
        QVERIFY(QFile::rename(conf, aside));
    // With httpd.conf present no box is expected, so `title` stays null.
    const Box box = answer([this] { trigger(QStringLiteral("actionManager")); });
    // Restored before any check below can end the test, so the next row finds the file in place.
    if (!confPresent)
        QVERIFY(QFile::rename(aside, conf));
    if (confPresent) {
        QVERIFY(box.title.isNull());
    } else {
        QCOMPARE(box.title, QStringLiteral("Kelvarix Services"));
        QCOMPARE(box.text, QStringLiteral("Unable to open httpd.conf file"));
    }
    const auto opened = [this] {
        QFile record(browserRecord);
        return record.open(QIODevice::ReadOnly) ? QString::fromUtf8(record.readAll()).trimmed()
                                                : QString();
    };
    // Without httpd.conf the address is empty, and the browser is still asked, as before.
    const QString expected =
        confPresent ? QStringLiteral("http://127.0.0.1:%1").arg(httpPort) : QStringLiteral("http:");
    // The script runs as a separate process, so the record appears later.
    QTRY_VERIFY_WITH_TIMEOUT(!opened().isEmpty(), 30000);
    QVERIFY2(opened().startsWith(expected), qPrintable(opened()));
}

void TestServicesTray::aboutAndTrayMenu()
{
    QVERIFY(window);
    // Button 0 matches no standard button, so `answer` closes the About box.
    const Box about =
        answer([this] { trigger(QStringLiteral("actionAbout")); }, 0, QStringLiteral("about"));
    QCOMPARE(about.title, QStringLiteral("Kelvarix Services"));

    // The tray icon is found by object name and must be visible on the Xvfb tray host.
    auto *tray = window->findChild<QSystemTrayIcon *>(QStringLiteral("trayIcon"));
    QVERIFY(tray && tray->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("Kelvarix Services"));
    QMenu *menu = tray->contextMenu();
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Separators are written as "-" so the tray menu's layout is compared too.
    QCOMPARE(entries, QStringList({"Open Manager", "Apache", "Rails", "PostgreSQL",
                                   "Services Status", "-", "About", "-", "Exit"}));
    // Placed beside the window so both show up in the screenshot.
    menu->popup(window->geometry().topRight() + QPoint(20, 40));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    screenshot(QStringLiteral("tray-menu"));
    menu->hide();

    QStringList bar;
    for (QAction *action : window->menuBar()->actions())
        bar << action->text();
    // The menu bar lists the services in a different order from the tray menu.
    QCOMPARE(bar, QStringList({"Apache", "PostgreSQL", "Rails", "Kelvarix Server"}));
}

void TestServicesTray::exitAsksFirst()
{
    QVERIFY(window);
    // Cancel must leave everything running, which the status check below confirms.
    const Box question = answer([this] { trigger(QStringLiteral("actionExit")); },
                                QMessageBox::Cancel, QStringLiteral("exit-question"));
    QCOMPARE(question.title, QStringLiteral("Kelvarix Services"));
    QCOMPARE(question.text,
             QStringLiteral("Quit application, will stop all related services. Are you sure ?"));
    window->clear();
    window->servicesStatus();
    // Still four green pieces after Cancel: nothing was stopped.
    QCOMPARE(colouredPieces().filter(kGreen).size(), 4);
}

void TestServicesTray::exitStopsEverything()
{
    QVERIFY(window);
    // Read before Exit so that the process can be looked for afterwards.
    const qint64 railsPid = pidIn(tools->layout().webManagerPidFile());
    // Ok confirms the question; this ends the services and this program's event loops.
    answer([this] { trigger(QStringLiteral("actionExit")); }, QMessageBox::Ok);
    QString output;
    // Apache is checked once; PostgreSQL below is polled for up to 30 s.
    runTool(tools->httpd(ServerTools::Httpd::Query), &output);
    QCOMPARE(ServerTools::httpdState(output), ServerTools::State::Stopped);
    QTRY_VERIFY_WITH_TIMEOUT((runTool(tools->postgres(ServerTools::Postgres::Status), &output),
                              ServerTools::postgresState(output) == ServerTools::State::Stopped),
                             30000);
    runTool(tools->serverQuery(), &output);
    QVERIFY2(!ServerTools::serverListed(output), qPrintable(output));
    // A missing or empty cmdline means the process has exited, or is only a zombie waiting to be
    // reaped.
    QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1/cmdline").arg(railsPid)) ||
                QFile(QStringLiteral("/proc/%1/cmdline").arg(railsPid)).size() == 0);
    runTool(tools->webManagerPid(ServerTools::servicesSeparator()), &output);
    // The web manager's PID query must find no process.
    QCOMPARE(ServerTools::pidFromOutput(output, ServerTools::servicesSeparator()), 0);
}

int main(int argc, char **argv)
{
    XvfbDisplay display;
    // Without a virtual display the test ends with the code `unavailable` returns.
    if (!display.start(true))
        return XvfbDisplay::unavailable(display.errorText());
    // Made current before QApplication is built, so the application uses the virtual display.
    display.use();
    QApplication app(argc, argv);
    // Hiding the wizard or replacing the window must not quit the application.
    QApplication::setQuitOnLastWindowClosed(false);
    Q_INIT_RESOURCE(config_wizard);
    TestServicesTray test(&display);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_servicestray.moc"
