// Asynchronous calls to the freedesktop file manager interface. UI thread.
#include "ui/FileManager1.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>

namespace trawlix {
namespace {

// The three requests differ only in their method name and share Call, which sends one message on
// the session bus and returns without waiting for the reply. Available puts its questions to the
// bus itself and does wait for those answers.
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");

void Call(const QString& method, const QString& uri, const QString& startupId, TFileManager1::TOnError onError) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Here onError runs before Call returns, while a failure of the call itself is reported
        // later from the event loop.
        if (onError) onError(QStringLiteral("There is no session bus."));
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // The interface takes an array of URIs, so the single one is sent as a list, followed by the
    // startup id.
    message << QStringList{uri} << startupId;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onError = std::move(onError)](QDBusPendingCallWatcher* self) {
                         // The watcher has no parent and must free itself. It is emitting the
                         // signal at this moment, so deletion waits for the event loop.
                         self->deleteLater();
                         if (self->isError() && onError) onError(self->error().message());
                     });
}

}  // namespace

bool TFileManager1::Available() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) return false;
    if (daemon->isServiceRegistered(kService).value()) return true;
    // A file manager that is not running still counts when the bus can start it on the first call.
    return daemon->activatableServiceNames().value().contains(kService);
}

void TFileManager1::ShowFolders(const QString& uri, const QString& startupId, TOnError onError) {
    Call(QStringLiteral("ShowFolders"), uri, startupId, std::move(onError));
}

void TFileManager1::ShowItems(const QString& uri, const QString& startupId, TOnError onError) {
    Call(QStringLiteral("ShowItems"), uri, startupId, std::move(onError));
}

void TFileManager1::ShowItemProperties(const QString& uri, const QString& startupId, TOnError onError) {
    Call(QStringLiteral("ShowItemProperties"), uri, startupId, std::move(onError));
}

}  // namespace trawlix
