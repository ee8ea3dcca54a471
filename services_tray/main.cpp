#include "mainwindow.h"
#include "servicesresources.h"

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
    initServicesResources();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KelvarixServices"));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("KELVARiX Services - Systray"),
                              QObject::tr("I couldn't detect any system tray on this system."));
        return 1;
    }
    // Closing the window leaves the services and the tray icon as they are; only Exit ends.
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow window;
    window.show();
    return app.exec();
}
