// A fake freedesktop file manager (org.freedesktop.FileManager1) for the
// desktop-menu suites, on the session bus that dbus-run-session gives the
// test program. The test's main thread.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QObject>
#include <QStringList>

// Records what the menu asked of the file manager; answers with an error
// while Fail is set.
class TFakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Calls;
    QStringList StartupIds;  // each call's startup id, in the order of Calls
    bool Fail = false;

public slots:
    void ShowFolders(const QStringList& uris, const QString& id) { Note(QStringLiteral("ShowFolders"), uris, id); }
    void ShowItems(const QStringList& uris, const QString& id) { Note(QStringLiteral("ShowItems"), uris, id); }
    void ShowItemProperties(const QStringList& uris, const QString& id) {
        Note(QStringLiteral("ShowItemProperties"), uris, id);
    }

private:
    void Note(const QString& method, const QStringList& uris, const QString& id) {
        Calls << method + u' ' + uris.join(u',');
        StartupIds << id;
        if (Fail) sendErrorReply(QDBusError::Failed, QStringLiteral("no window today"));
    }
};

// The fake file manager on a connection of its own, so that the menu's
// calls really travel through the bus. Start takes the well-known name,
// Stop gives it up again.
struct TFakeFileManagerOnBus {
    TFakeFileManager Object;
    QDBusConnection Bus{QStringLiteral("none")};
    explicit TFakeFileManagerOnBus(const QString& connection) {
        Bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection);
        if (!Bus.isConnected() || !Bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &Object,
                                                      QDBusConnection::ExportAllSlots))
            qFatal("no session bus for the fake file manager; run under dbus-run-session");
    }
    void Start() {
        Object.Calls.clear();
        Object.StartupIds.clear();
        Object.Fail = false;
        if (!Bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) qFatal("name taken");
    }
    void Stop() { Bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")); }
};
