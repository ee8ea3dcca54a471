#pragma once

#include "servertools.h"

#include <QMainWindow>
#include <QProcess>
#include <QSystemTrayIcon>
#include <functional>

class QAction;
class QMenu;
class QPlainTextEdit;
class QToolBar;

// The services program's window and tray icon: starts, stops, restarts and checks the web
// server, the database server, the web manager and the server program of this machine through
// the server machine's tools, and reports each result as a coloured line. At start it checks
// all four and starts those that are not running.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // programDir is the folder of the programs, <base>/kelvarix; empty means this program's.
    explicit MainWindow(const QString &programDir = QString(), QWidget *parent = nullptr);

    // The lines shown so far, as plain text.
    QString logText() const;
    // True while a command is waited for or a service is waited on.
    bool isBusy() const;

    // What each status check appends.
    static QString apacheStatusLine(ServerTools::State state);
    static QString postgresStatusLine(ServerTools::State state);
    static QString railsStatusLine(qint64 pid);
    static QString kelvarixStatusLine(bool running);

signals:
    // The start-up check has checked, and where needed started, all four services.
    void startupCheckFinished();

public slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void storeStandardOutput();
    void storeStandardError();
    void operationError(QProcess::ProcessError error);
    void quitServices();
    void showHelp();
    void showAbout();
    void clear();
    void servicesStatus();
    void managerMainPage();
    void startApacheServer();
    void stopApacheServer();
    void restartApacheServer();
    bool statusApacheServer();
    void startPostgresServer();
    void stopPostgresServer();
    void restartPostgresServer();
    bool statusPostgresServer();
    void startRailsServer();
    void stopRailsServer();
    void restartRailsServer();
    bool statusRailsServer();
    bool startKelvarixServer();
    void stopKelvarixServer();
    bool statusKelvarixServer();

    // Checks each service and starts those that are not running.
    void checkServicesOnStartup();

private:
    void buildForm();
    void buildActions();
    void buildMenus();
    void buildTrayIcon();

    void appendLine(const QString &html);
    // Runs a command on `process` and waits for it, at most the tools' 30 s, while the window
    // keeps repainting; its whole output is kept in outputText and errorText.
    void runWaited(const ToolCommand &command);
    // Repeats a quiet check until it says the service runs, at most the tools' 30 s: services
    // started detached take a moment before they can be seen running.
    void waitUntilRunning(const std::function<bool()> &isRunning);

    ServerTools::State apacheState();
    ServerTools::State postgresState();
    qint64 railsPid();
    bool kelvarixRunning();

    QPlainTextEdit *plainTextEdit = nullptr;
    QToolBar *toolBar = nullptr;
    QMenu *menuApache = nullptr;
    QMenu *menuPostgres = nullptr;
    QMenu *menuRails = nullptr;
    QMenu *menuKelvarix = nullptr;
    QMenu *trayIconMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;

    QAction *actionExit = nullptr;
    QAction *actionAbout = nullptr;
    QAction *actionManager = nullptr;
    QAction *actionStart_Apache = nullptr;
    QAction *actionStop_Apache = nullptr;
    QAction *actionRestart_Apache = nullptr;
    QAction *actionStart_Rails = nullptr;
    QAction *actionStop_Rails = nullptr;
    QAction *actionRestart_Rails = nullptr;
    QAction *actionStart_Postgres = nullptr;
    QAction *actionStop_Postgres = nullptr;
    QAction *actionRestart_Postgres = nullptr;
    QAction *actionServices_Status = nullptr;
    QAction *actionClear = nullptr;
    QAction *actionStart_Kelvarix_Server = nullptr;
    QAction *actionStop_Kelvarix_Server = nullptr;

    QProcess *process = nullptr;
    QString outputText;
    QString errorText;
    QString baseDir;
    QString postgresDir;
    QString httpdDir;
    QString applicationDir;

    ServerTools tools;
    int busy = 0;
};
