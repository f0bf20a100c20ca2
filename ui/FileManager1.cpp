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

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");

void Call(const QString& method, const QString& uri, TFileManager1::TOnError onError) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (onError) onError(QStringLiteral("There is no session bus."));
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    // The second argument is a startup notification id; we have none.
    message << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onError = std::move(onError)](QDBusPendingCallWatcher* self) {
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
    return daemon->activatableServiceNames().value().contains(kService);
}

void TFileManager1::ShowFolders(const QString& uri, TOnError onError) {
    Call(QStringLiteral("ShowFolders"), uri, std::move(onError));
}

void TFileManager1::ShowItems(const QString& uri, TOnError onError) {
    Call(QStringLiteral("ShowItems"), uri, std::move(onError));
}

void TFileManager1::ShowItemProperties(const QString& uri, TOnError onError) {
    Call(QStringLiteral("ShowItemProperties"), uri, std::move(onError));
}

}  // namespace trawlix
