/*
 * Implements the services window. The constructor takes the folders from the server layout and
 * wires one shared QProcess to the output collectors and the error box. It then builds the form,
 * actions, menus and tray icon, and queues the start-up check. Waited tool commands go through
 * runWaited, which clears outputText and errorText, runs the command and spins a local event loop
 * until it ends or 30 s pass; the state helpers then parse outputText through ServerTools.
 * Services started detached are polled by waitUntilRunning, and the busy counter stays raised for
 * the length of any wait.
 */
#include "mainwindow.h"

#include "aboutdialog.h"
#include "processerrortext.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

namespace
{

// These are fixed window dimensions, also set as the minimum so the window cannot be shrunk below
// them.
constexpr int kWidth = 550;
constexpr int kHeight = 400;
// The longest the server machine's tools are waited for.
constexpr int kWaitMs = 30000;
// How often a service just started is looked at again while it comes up.
constexpr int kRecheckMs = 500;

// This is the window title, also used as the tray tooltip and as the title of each message box
// this window opens.
const QString kTitle = QStringLiteral("Kelvarix Services");

} // namespace

// tools is the only member built before the body; the folder strings below are copies taken from
// its layout.
MainWindow::MainWindow(const QString &programDir, QWidget *parent)
    : QMainWindow(parent), tools(ServerLayout(programDir))
{
    const ServerLayout &layout = tools.layout();
    baseDir = layout.baseDir();
    postgresDir = layout.postgresDir();
    httpdDir = layout.httpdDir();
    applicationDir = layout.applicationDir();

    // One process, owned by the window, serves each waited command, so such commands run strictly
    // one after another.
    process = new QProcess(this);
    process->setObjectName(QStringLiteral("process"));
    connect(process, &QProcess::readyReadStandardOutput, this, &MainWindow::storeStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &MainWindow::storeStandardError);
    // Any process error on the shared process shows a message box, including the errors runWaited
    // also watches to leave its loop.
    connect(process, &QProcess::errorOccurred, this, &MainWindow::operationError);

    // The order matters: buildMenus adds the actions made by buildActions, and buildTrayIcon
    // reuses the menus made by buildMenus.
    buildForm();
    buildActions();
    buildMenus();
    buildTrayIcon();

    // The check runs once the window can show its lines: starting the database server and
    // the web manager takes a while, and the user should see it happen.
    QTimer::singleShot(0, this, &MainWindow::checkServicesOnStartup);
}

// The read-only log view is the central widget; appendLine writes every line into it and Clear
// empties it.
void MainWindow::buildForm()
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(QStringLiteral(":/images/appcontrol.png")));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    plainTextEdit = new QPlainTextEdit(this);
    plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    plainTextEdit->setReadOnly(true);
    setCentralWidget(plainTextEdit);
}

void MainWindow::buildActions()
{
    // Each action is parented to the window, so one object can sit in a menu, the toolbar and the
    // tray menu at once and lives as long as the window.
    auto action = [this](const char *name, const char *icon, const QString &text) {
        auto *created = new QAction(QIcon(QLatin1String(icon)), text, this);
        created->setObjectName(QLatin1String(name));
        return created;
    };
    actionExit = action("actionExit", ":/images/exit.png", tr("Exit"));
    actionAbout = action("actionAbout", ":/images/about.png", tr("About"));
    actionManager = action("actionManager", ":/images/managerLogo.png", tr("Open Manager"));
    actionManager->setToolTip(tr("Open Manager Page"));
    actionStart_Apache =
        action("actionStart_Apache", ":/images/start-icon.png", tr("Start Apache"));
    actionStop_Apache = action("actionStop_Apache", ":/images/stop_red_48.png", tr("Stop Apache"));
    actionRestart_Apache =
        action("actionRestart_Apache", ":/images/restart.png", tr("Restart Apache"));
    actionStart_Rails = action("actionStart_Rails", ":/images/start-icon.png", tr("Start Rails"));
    actionStop_Rails = action("actionStop_Rails", ":/images/stop_red_48.png", tr("Stop Rails"));
    actionRestart_Rails =
        action("actionRestart_Rails", ":/images/restart.png", tr("Restart Rails"));
    // The database and server-program actions share the texts Start Server and Stop Server; the
    // menu each sits in tells them apart.
    actionStart_Postgres =
        action("actionStart_Postgres", ":/images/start-icon.png", tr("Start Server"));
    actionStop_Postgres =
        action("actionStop_Postgres", ":/images/stop_red_48.png", tr("Stop Server"));
    actionRestart_Postgres =
        action("actionRestart_Postgres", ":/images/restart.png", tr("Restart  Server"));
    actionServices_Status =
        action("actionServices_Status", ":/images/status.png", tr("Services Status"));
    actionClear = action("actionClear", ":/images/clear.png", tr("Clear"));
    actionClear->setToolTip(tr("Clear"));
    actionStart_Kelvarix_Server =
        action("actionStart_Kelvarix_Server", ":/images/start-icon.png", tr("Start Server"));
    actionStop_Kelvarix_Server =
        action("actionStop_Kelvarix_Server", ":/images/stop_red_48.png", tr("Stop Server"));

    // Exit goes through quitServices, which asks first and then stops the services before the
    // program ends.
    connect(actionExit, &QAction::triggered, this, &MainWindow::quitServices);
    connect(actionAbout, &QAction::triggered, this, &MainWindow::showAbout);
    connect(actionManager, &QAction::triggered, this, &MainWindow::managerMainPage);
    connect(actionStart_Apache, &QAction::triggered, this, &MainWindow::startApacheServer);
    connect(actionStop_Apache, &QAction::triggered, this, &MainWindow::stopApacheServer);
    connect(actionRestart_Apache, &QAction::triggered, this, &MainWindow::restartApacheServer);
    connect(actionStart_Rails, &QAction::triggered, this, &MainWindow::startRailsServer);
    connect(actionStop_Rails, &QAction::triggered, this, &MainWindow::stopRailsServer);
    connect(actionRestart_Rails, &QAction::triggered, this, &MainWindow::restartRailsServer);
    connect(actionStart_Postgres, &QAction::triggered, this, &MainWindow::startPostgresServer);
    connect(actionStop_Postgres, &QAction::triggered, this, &MainWindow::stopPostgresServer);
    connect(actionRestart_Postgres, &QAction::triggered, this, &MainWindow::restartPostgresServer);
    connect(actionServices_Status, &QAction::triggered, this, &MainWindow::servicesStatus);
    connect(actionClear, &QAction::triggered, this, &MainWindow::clear);
    connect(actionStart_Kelvarix_Server, &QAction::triggered, this,
            &MainWindow::startKelvarixServer);
    connect(actionStop_Kelvarix_Server, &QAction::triggered, this, &MainWindow::stopKelvarixServer);
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    // The menus are kept as members because the tray menu embeds three of these same QMenu
    // objects.
    menuApache = bar->addMenu(tr("Apache"));
    menuApache->setObjectName(QStringLiteral("menuApache"));
    menuApache->addActions({actionStart_Apache, actionStop_Apache, actionRestart_Apache});
    menuPostgres = bar->addMenu(tr("PostgreSQL"));
    menuPostgres->setObjectName(QStringLiteral("menuPostgreSQL"));
    menuPostgres->addActions({actionStart_Postgres, actionStop_Postgres, actionRestart_Postgres});
    menuRails = bar->addMenu(tr("Rails"));
    menuRails->setObjectName(QStringLiteral("menuRails"));
    menuRails->addActions({actionStart_Rails, actionStop_Rails, actionRestart_Rails});
    menuKelvarix = bar->addMenu(tr("Kelvarix Server"));
    menuKelvarix->setObjectName(QStringLiteral("menuKelvarix_Server"));
    menuKelvarix->addActions({actionStart_Kelvarix_Server, actionStop_Kelvarix_Server});

    // The fixed toolbar carries the actions that sit in none of the menu bar menus: Clear,
    // Services Status, Open Manager and Exit.
    toolBar = new QToolBar(tr("toolBar"), this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setMovable(false);
    toolBar->addAction(actionClear);
    toolBar->addAction(actionServices_Status);
    toolBar->addAction(actionManager);
    toolBar->addSeparator();
    toolBar->addAction(actionExit);
    addToolBar(Qt::TopToolBarArea, toolBar);
}

void MainWindow::buildTrayIcon()
{
    // The tray menu repeats the manager, three service submenus, status, About and Exit, so the
    // services can be driven while the window is hidden.
    trayIconMenu = new QMenu(this);
    trayIconMenu->setObjectName(QStringLiteral("trayIconMenu"));
    trayIconMenu->addAction(actionManager);
    trayIconMenu->addMenu(menuApache);
    trayIconMenu->addMenu(menuRails);
    trayIconMenu->addMenu(menuPostgres);
    trayIconMenu->addAction(actionServices_Status);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(actionAbout);
    trayIconMenu->addSeparator();
    trayIconMenu->addAction(actionExit);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/images/appcontrol.png")), this);
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    trayIcon->setToolTip(kTitle);
    trayIcon->setContextMenu(trayIconMenu);
    trayIcon->setVisible(true);
    // A click or double-click on the icon brings the window back through iconActivated.
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::iconActivated);
}

QString MainWindow::logText() const
{
    return plainTextEdit->toPlainText();
}

// busy is a counter, not a flag, because waits nest: during a web manager start, waitUntilRunning
// raises it to 1 and each railsPid check inside raises it to 2 and back, so it only returns to 0
// when the outer wait ends.
bool MainWindow::isBusy() const
{
    return busy > 0;
}

// A cursor at the document's end inserts the HTML as formatted text, so the coloured spans
// survive; each line brings its own leading <br>.
void MainWindow::appendLine(const QString &html)
{
    QTextCursor cursor(plainTextEdit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(html);
    // This scrolls to the bottom so the newest line stays in view.
    plainTextEdit->verticalScrollBar()->setValue(plainTextEdit->verticalScrollBar()->maximum());
}

void MainWindow::runWaited(const ToolCommand &command)
{
    // The whole output of this command is judged, not what an earlier one left.
    outputText.clear();
    errorText.clear();
    // An invalid command runs nothing and leaves both texts empty, so the parser that follows sees
    // empty output; busy and the cursor are left untouched.
    if (!command.isValid())
        return;
    ++busy;
    // Override cursors stack, so this one is matched by exactly one restore at the end, on the
    // timeout path as well.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QEventLoop loop;
    // The timer and the loop live on the stack and end with this call; the deadline and the two
    // connections below each quit the loop, and whichever fires first ends the wait.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto ended =
        connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                &QEventLoop::quit);
    // errorOccurred can also fire while the process still runs, so the loop only quits when it is
    // not running, as after a failed start.
    const auto failed = connect(process, &QProcess::errorOccurred, &loop, [this, &loop] {
        if (process->state() == QProcess::NotRunning)
            loop.quit();
    });
    // The deadline starts after startOn, so the 30 s count from the launch; if the start failed at
    // once, the state check below skips the loop.
    command.startOn(*process);
    deadline.start(kWaitMs);
    // Input waits until the command is done, as it would in a blocking wait, but the window
    // still repaints.
    if (process->state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // process outlives this call, so both connections are removed; left in place, they would point
    // at the destroyed local loop on the next command.
    disconnect(ended);
    disconnect(failed);
    // If the process is still running here, the 30 s deadline has fired.
    if (process->state() != QProcess::NotRunning) {
        // Judged on what it said so far; it is ended so that the next command can run.
        storeStandardOutput();
        storeStandardError();
        // The timeout is reported through the same box as a real process error.
        operationError(QProcess::Timedout);
        process->kill();
        // This waits at most 500 ms for the kill to take effect before the channels are closed.
        process->waitForFinished(kRecheckMs);
    } else {
        storeStandardOutput();
        storeStandardError();
    }
    // close leaves process not running with its channels released, so the next runWaited can start
    // on it.
    process->close();
    QApplication::restoreOverrideCursor();
    --busy;
}

// The check runs first and then after each 500 ms pause, until it passes or the deadline is no
// longer active. The deadline only goes inactive once its timeout is delivered, which happens
// inside a pause loop, so at most one check runs after the 30 s.
void MainWindow::waitUntilRunning(const std::function<bool()> &isRunning)
{
    ++busy;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    while (!isRunning() && deadline.isActive()) {
        QEventLoop pause;
        QTimer::singleShot(kRecheckMs, &pause, &QEventLoop::quit);
        // User input is held back during the pause so no other action can start a command on
        // process mid-wait.
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --busy;
}

void MainWindow::storeStandardOutput()
{
    // Output is appended because it arrives in pieces; runWaited clears the text before each
    // command. Bytes are decoded with the system's local 8-bit encoding.
    outputText += QString::fromLocal8Bit(process->readAllStandardOutput());
}

void MainWindow::storeStandardError()
{
    errorText += QString::fromLocal8Bit(process->readAllStandardError());
}

void MainWindow::operationError(QProcess::ProcessError error)
{
    // processErrorText supplies the words shown after the prefix for the given error code.
    QMessageBox::critical(this, kTitle, tr("Process Error: ") + processErrorText(error));
}

void MainWindow::clear()
{
    plainTextEdit->clear();
}

void MainWindow::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a single click; either one restores the window from hidden or minimised.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        showNormal();
}

void MainWindow::showHelp()
{
    QMessageBox::information(
        this, kTitle,
        tr("Each menu starts, stops or restarts one service of this machine: the Apache web "
           "server, the PostgreSQL database server, the web manager (Rails) and the Kelvarix "
           "server program. Services Status checks all four; Open Manager opens the web "
           "manager in the browser."));
}

void MainWindow::showAbout()
{
    // The dialog is modal and lives on the stack, so it is destroyed once exec returns.
    AboutDialog dialog(this);
    dialog.exec();
}

// --- Status -------------------------------------------------------------------------------

QString MainWindow::apacheStatusLine(ServerTools::State state)
{
    // There is no default case, so Unknown and any value outside the enum reach the orange line
    // after the switch.
    switch (state) {
    case ServerTools::State::Running:
        return QStringLiteral(
            "<br>Apache: <span style='color:green;'>server is running ... </span> ");
    case ServerTools::State::Stopped:
        return QStringLiteral("<br>Apache: <span style='color:red;'>no server running ...</span>");
    case ServerTools::State::Unknown:
        break;
    }
    return QStringLiteral("<br>Apache: <span style='color:orange'>unknown status ...</span>");
}

QString MainWindow::postgresStatusLine(ServerTools::State state)
{
    switch (state) {
    case ServerTools::State::Running:
        return QStringLiteral(
            "<br>PostgreSQL: <span style='color:green;'>server is running ... </span> ");
    case ServerTools::State::Stopped:
        return QStringLiteral(
            "<br>PostgreSQL: <span style='color:red;'>no server running ...</span>");
    case ServerTools::State::Unknown:
        break;
    }
    return QStringLiteral("<br>PostgreSQL: <span style='color:orange'>unknown status ...</span>");
}

// Any id below 1, 0 included, is shown as not running; for example, 4312 gives a green line ending
// in (PID:4312).
QString MainWindow::railsStatusLine(qint64 pid)
{
    if (pid < 1)
        return QStringLiteral("<br>Rails: <span style='color:red;'>no server running ...</span>");
    return QStringLiteral(
               "<br>Rails: <span style='color:green;'>server is running ... (PID:%1) </span> ")
        .arg(pid);
}

QString MainWindow::kelvarixStatusLine(bool running)
{
    return running
               ? QStringLiteral("<br>KelvarixServer: <span style='color:green;'>server is "
                                "running ... </span>")
               : QStringLiteral(
                     "<br>KelvarixServer: <span style='color:red;'>no server running ...</span>");
}

// Each state helper runs its query through runWaited and parses only outputText; errorText plays
// no part in the result.
ServerTools::State MainWindow::apacheState()
{
    runWaited(tools.httpd(ServerTools::Httpd::Query));
    return ServerTools::httpdState(outputText);
}

ServerTools::State MainWindow::postgresState()
{
    runWaited(tools.postgres(ServerTools::Postgres::Status));
    return ServerTools::postgresState(outputText);
}

qint64 MainWindow::railsPid()
{
    // The same separator builds the query and parses its output, so both calls must stay in step.
    runWaited(tools.webManagerPid(ServerTools::servicesSeparator()));
    return ServerTools::pidFromOutput(outputText, ServerTools::servicesSeparator());
}

bool MainWindow::kelvarixRunning()
{
    runWaited(tools.serverQuery());
    return ServerTools::serverListed(outputText);
}

// Each status method writes one line and returns whether the service runs; the start-up check uses
// that result to decide what to start.
bool MainWindow::statusApacheServer()
{
    const ServerTools::State state = apacheState();
    appendLine(apacheStatusLine(state));
    return state == ServerTools::State::Running;
}

bool MainWindow::statusPostgresServer()
{
    const ServerTools::State state = postgresState();
    appendLine(postgresStatusLine(state));
    return state == ServerTools::State::Running;
}

bool MainWindow::statusRailsServer()
{
    const qint64 pid = railsPid();
    appendLine(railsStatusLine(pid));
    return pid > 0;
}

bool MainWindow::statusKelvarixServer()
{
    const bool running = kelvarixRunning();
    appendLine(kelvarixStatusLine(running));
    return running;
}

// The four checks run one after another on the shared process, each adding its own line in this
// fixed order.
void MainWindow::servicesStatus()
{
    appendLine(tr("<br>Check services status ... "));
    statusApacheServer();
    statusPostgresServer();
    statusRailsServer();
    statusKelvarixServer();
}

void MainWindow::checkServicesOnStartup()
{
    appendLine(tr("<br>Check services on startup ... "));
    // A service that is not running is started and then checked again, so its second line shows
    // whether the start took. The server program is left to startKelvarixServer, which writes its
    // own line.
    if (!statusApacheServer()) {
        appendLine(tr("<br>Start Apache ... "));
        startApacheServer();
        statusApacheServer();
    }
    if (!statusPostgresServer()) {
        appendLine(tr("<br>Start PostgreSQL ... "));
        startPostgresServer();
        statusPostgresServer();
    }
    if (!statusRailsServer()) {
        appendLine(tr("<br>Start Rails ... "));
        startRailsServer();
        statusRailsServer();
    }
    if (!statusKelvarixServer()) {
        appendLine(tr("<br>Start KelvarixServer ... "));
        startKelvarixServer();
    }
    // This is emitted only after all four steps, each of which was waited for, have returned.
    emit startupCheckFinished();
}

// --- Commands -----------------------------------------------------------------------------

void MainWindow::startApacheServer()
{
    runWaited(tools.httpd(ServerTools::Httpd::Start));
}

void MainWindow::stopApacheServer()
{
    runWaited(tools.httpd(ServerTools::Httpd::Stop));
}

void MainWindow::restartApacheServer()
{
    runWaited(tools.httpd(ServerTools::Httpd::Restart));
}

void MainWindow::startPostgresServer()
{
    runWaited(tools.postgres(ServerTools::Postgres::Start));
}

// Stopping uses the tools' fast mode, unlike the plain start and restart.
void MainWindow::stopPostgresServer()
{
    runWaited(tools.postgres(ServerTools::Postgres::StopFast));
}

void MainWindow::restartPostgresServer()
{
    runWaited(tools.postgres(ServerTools::Postgres::Restart));
}

// The web manager is started detached, so there is nothing to wait for here; instead, railsPid is
// polled until an id appears or 30 s pass. No line is written here; a later status check shows the
// outcome.
void MainWindow::startRailsServer()
{
    if (!tools.startWebManager()) {
        operationError(QProcess::FailedToStart);
        return;
    }
    waitUntilRunning([this] { return railsPid() > 0; });
}

void MainWindow::stopRailsServer()
{
    const qint64 pid = railsPid();
    // No id means nothing to stop: a signal to 0 would reach this program's whole group.
    if (pid < 1) {
        appendLine(tr("<br>Rails: no process id found, nothing to stop ..."));
        return;
    }
    runWaited(tools.terminate(pid, false));
}

void MainWindow::restartRailsServer()
{
    // Stop runs before start; if no id was found, the stop only writes its line and the start
    // still runs.
    stopRailsServer();
    startRailsServer();
}

// It returns whether the server program runs after any start attempt, matching the single line it
// writes.
bool MainWindow::startKelvarixServer()
{
    // Looked at quietly first: the line that counts is the one after the start.
    if (!kelvarixRunning()) {
        if (tools.startServer())
            waitUntilRunning([this] { return kelvarixRunning(); });
        else
            operationError(QProcess::FailedToStart);
    }
    // Exactly one status line is written on every path, whether the server was already running,
    // was just started or failed to start.
    return statusKelvarixServer();
}

void MainWindow::stopKelvarixServer()
{
    // The stop command is waited for like the other commands, but no status line follows it.
    runWaited(tools.serverStop(false));
}

void MainWindow::managerMainPage()
{
    QString address;
    // managerAddress reports whether it could read the address; a failure is reported in this box.
    if (!tools.managerAddress(&address))
        QMessageBox::critical(this, kTitle, tr("Unable to open httpd.conf file"));
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://%1").arg(address)));
}

void MainWindow::quitServices()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, kTitle, tr("Quit application, will stop all related services. Are you sure ?"),
        QMessageBox::Ok | QMessageBox::Cancel);
    // Any answer but Ok, including closing the box, leaves everything running.
    if (answer != QMessageBox::Ok)
        return;
    // Each stop is waited for in turn before the event loop is told to end.
    stopApacheServer();
    stopPostgresServer();
    stopRailsServer();
    stopKelvarixServer();
    // exit makes app.exec() in main return 0 once control is back in the event loop.
    QCoreApplication::exit(0);
}
