/*
 * Handles a service program's command line and lifetime. exec creates the QCoreApplication, parses
 * the switches, and either writes or removes the systemd unit file or runs the service. run moves
 * the working directory beside the program, maps SignalWatcher's termination, pause and resume to
 * quitting and the virtual hooks, then calls start, the event loop and stop in that order. The
 * unit text comes from a compiled-in resource, with the shipped program directory rewritten to the
 * running program's location.
 */
#include "servicebase.h"

#include "signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <cstdio>

const char kDefaultUnitDirectory[] = "/etc/systemd/system";
const char kUnitFileName[] = "kelvarix-agent.service";

// The shipped unit names this directory; an installed unit names the program's own.
static const char kShippedProgramDirectory[] = "/opt/kelvarix/agent";

ServiceBase::ServiceBase(int argc, char **argv, const QString &name)
    : argc(argc), argv(argv), name(name), description(name)
{
}

ServiceBase::~ServiceBase() = default;

// Default hooks do nothing; a derived class overrides those it needs.
void ServiceBase::stop() {}
void ServiceBase::pause() {}
void ServiceBase::resume() {}
void ServiceBase::processCommand(int) {}

// argc is the member, passed by reference, because QCoreApplication keeps a reference to it for
// its whole life.
void ServiceBase::createApplication(int &argc, char **argv)
{
    app.reset(new QCoreApplication(argc, argv));
}

int ServiceBase::executeApplication()
{
    return QCoreApplication::exec();
}

QString ServiceBase::unitDirectory()
{
    // Unset or empty falls back to the default directory.
    const QString dir = qEnvironmentVariable("KELVARIX_SYSTEMD_UNIT_DIR");
    return dir.isEmpty() ? QLatin1String(kDefaultUnitDirectory) : dir;
}

// The unit template is compiled into this static library, which must register it itself.
static void initUnitResource()
{
    Q_INIT_RESOURCE(agentservice);
}

QString ServiceBase::unitFileText(const QString &programPath)
{
    initUnitResource();
    QFile shipped(QStringLiteral(":/service/kelvarix-agent.service"));
    // An unreadable resource yields empty text, which installUnit treats as a failed write.
    if (!shipped.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = shipped.readAll();
    QString text = QString::fromUtf8(bytes.constData(), bytes.size());
    const QFileInfo program(programPath);
    // The full program path is replaced first; replacing the directory first would break the
    // match. For a program at /srv/agent/prog, the shipped program path becomes /srv/agent/prog,
    // then remaining mentions of the shipped directory become /srv/agent.
    text.replace(QLatin1String(kShippedProgramDirectory) + QLatin1Char('/') +
                     QLatin1String("KelvarixAgentService"),
                 program.absoluteFilePath());
    text.replace(QLatin1String(kShippedProgramDirectory), program.absolutePath());
    return text;
}

int ServiceBase::exec()
{
    createApplication(argc, argv);
    // Set before parsing so --help and --version show them.
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELVARIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption foreground({QStringLiteral("e"), QStringLiteral("foreground")},
                                        QStringLiteral("Run in the foreground (the default)."));
    const QCommandLineOption install({QStringLiteral("i"), QStringLiteral("install")},
                                     QStringLiteral("Install the systemd unit."));
    const QCommandLineOption uninstall({QStringLiteral("u"), QStringLiteral("uninstall")},
                                       QStringLiteral("Remove the systemd unit."));
    parser.addOptions({foreground, install, uninstall});
    parser.process(*app);

    // Install is checked first, so giving both switches installs; -e changes nothing, as running
    // is the default.
    if (parser.isSet(install))
        return installUnit();
    if (parser.isSet(uninstall))
        return uninstallUnit();
    return run();
}

int ServiceBase::run()
{
    // Received files land below the working directory, which belongs beside the program.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    // Only the CanBeSuspended bit is passed, so pause and resume signals matter only when that
    // flag is set.
    SignalWatcher watcher(flags & CanBeSuspended);
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, app.get(),
                     [](int) { QCoreApplication::quit(); });
    QObject::connect(&watcher, &SignalWatcher::pauseRequested, app.get(), [this] { pause(); });
    QObject::connect(&watcher, &SignalWatcher::resumeRequested, app.get(), [this] { resume(); });

    start();
    const int code = executeApplication();
    stop();
    return code;
}

int ServiceBase::installUnit()
{
    QTextStream err(stderr);
    const QString text = unitFileText(QCoreApplication::applicationFilePath());
    const QString path = unitDirectory() + QLatin1Char('/') + QLatin1String(kUnitFileName);
    QFile unit(path);
    // Any failing step reports the path and returns 1; the file is flushed before close so a write
    // error is caught here.
    if (text.isEmpty() || !unit.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        unit.write(text.toUtf8()) < 0 || !unit.flush()) {
        err << "Unable to write " << path << ": " << unit.errorString() << '\n';
        return 1;
    }
    unit.close();
    QTextStream(stdout) << "Installed " << path << '\n';
    // systemd is reloaded only for the default directory, so installing into another directory
    // leaves it alone; its exit status is not checked.
    if (unitDirectory() == QLatin1String(kDefaultUnitDirectory))
        QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
    return 0;
}

int ServiceBase::uninstallUnit()
{
    const QString path = unitDirectory() + QLatin1Char('/') + QLatin1String(kUnitFileName);
    // A missing file counts as removed and still prints the removal with exit code 0.
    if (QFile::exists(path) && !QFile::remove(path)) {
        QTextStream(stderr) << "Unable to remove " << path << '\n';
        return 1;
    }
    QTextStream(stdout) << "Removed " << path << '\n';
    if (unitDirectory() == QLatin1String(kDefaultUnitDirectory))
        QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
    return 0;
}
