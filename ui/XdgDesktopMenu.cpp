// The Linux desktop menu for one file or folder: Open, Open With, Show in
// Folder, Copy, Move to Trash and Properties, from GIO (applications, trash)
// and the freedesktop file manager on the session bus (showing items and
// their properties). Everything the menu needs is looked up when it is made;
// the commands copy what they use, so they outlive the menu. UI thread.
#include <map>

#include <QAction>
#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMimeData>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "ui/ActivationToken.h"
#include "ui/DesktopMenu.h"
#include "ui/FileManager1.h"
#include "ui/GioDesktop.h"

namespace trawlix {
namespace {

const char* const kDirectoryType = "inode/directory";

// A new activation token for a window the file manager opens.
QString Token() { return QString::fromStdString(NewActivationToken()); }

QIcon IconOf(const TGioIcon& icon) {
    if (!icon.FilePath.empty()) return QIcon(QString::fromStdString(icon.FilePath));
    for (const std::string& name : icon.ThemeNames) {
        QIcon themed = QIcon::fromTheme(QString::fromStdString(name));
        if (!themed.isNull()) return themed;
    }
    return {};
}

// A menu caption shows "&" as an accelerator mark; an application's name is
// shown as it is.
QString MenuText(const std::string& name) { return QString::fromStdString(name).replace(u'&', QStringLiteral("&&")); }

class TXdgDesktopMenu : public TDesktopMenu {
public:
    TXdgDesktopMenu(const std::u16string& path, TDesktopErrorSink errors)
        : FShownPath(path),
          FPath(EncodePath(path)),
          FErrors(std::move(errors)),
          FItem(GioQueryItem(FPath)),
          FUri(QString::fromStdString(GioFileUri(FPath))),
          FDefault(GioDefaultApp(FItem.ContentType)),
          FApps(GioAppsFor(FItem.ContentType)),
          FFolderApp(GioDefaultApp(kDirectoryType)),
          FFileManager(TFileManager1::Available()) {}

    void Fill(QMenu* menu) override {
        AddOpen(menu);
        AddOpenWith(menu);
        AddShowInFolder(menu);
        Add(menu, QStringLiteral("&Copy"), QIcon::fromTheme(QStringLiteral("edit-copy")), CopyCommand());
        Add(menu, QStringLiteral("Move to &Trash"), QIcon::fromTheme(QStringLiteral("user-trash")),
            FItem.CanTrash ? TDesktopCommand([path = FPath] { GioTrash(path); }) : TDesktopCommand());
        TDesktopCommand properties;
        if (FFileManager)
            properties = [uri = FUri, report = Reporter(u"Cannot show the properties of ")] {
                TFileManager1::ShowItemProperties(uri, Token(), report);
            };
        Add(menu, QStringLiteral("P&roperties"), QIcon::fromTheme(QStringLiteral("document-properties")),
            std::move(properties));
    }

    TDesktopCommand CommandOf(const QAction* chosen) const override {
        auto it = FCommands.find(chosen);
        return it == FCommands.end() ? TDesktopCommand() : it->second;
    }

private:
    // Adds an entry; without a command it shows disabled.
    void Add(QMenu* menu, const QString& text, const QIcon& icon, TDesktopCommand command) {
        QAction* action = menu->addAction(icon, text);
        action->setEnabled(bool(command));
        if (command) FCommands[action] = std::move(command);
    }

    void AddOpen(QMenu* menu) {
        TDesktopCommand open;
        QIcon icon = QIcon::fromTheme(QStringLiteral("document-open"));
        if (FDefault) {
            icon = IconOf(FDefault->Icon());
            open = [app = *FDefault, path = FPath] { app.Launch(path, NewActivationToken()); };
        } else if (FItem.IsDirectory && FFileManager) {
            open = [uri = FUri, report = Reporter(u"Cannot open ")] { TFileManager1::ShowFolders(uri, Token(), report); };
        }
        Add(menu, QStringLiteral("&Open"), icon, std::move(open));
    }

    void AddOpenWith(QMenu* menu) {
        QMenu* sub = menu->addMenu(QStringLiteral("Open &With"));
        for (const TGioApp& app : FApps) {
            Add(sub, MenuText(app.Name()), IconOf(app.Icon()),
                [app, path = FPath, type = FItem.ContentType] {
                    app.Launch(path, NewActivationToken());
                    // The file is open, which is what was asked; a choice that
                    // cannot be remembered (an unwritable mimeapps.list) is no
                    // reason to report a failure.
                    try {
                        app.SetAsLastUsedFor(type);
                    } catch (const Exception&) {
                    }
                });
        }
        sub->menuAction()->setEnabled(!FApps.empty());
    }

    void AddShowInFolder(QMenu* menu) {
        // Without a file manager on the bus, the parent folder opens in the
        // folder application instead, where the user finds the item.
        TDesktopCommand openParent;
        if (FFolderApp)
            openParent = [app = *FFolderApp, parent = GioParentPath(FPath)] {
                app.Launch(parent, NewActivationToken());
            };
        TDesktopCommand show = openParent;
        if (FFileManager) {
            show = [uri = FUri, openParent, report = Reporter(u"Cannot show ", u" in its folder")] {
                TFileManager1::ShowItems(uri, Token(), [openParent, report](const QString& message) {
                    if (!openParent) return report(message);
                    try {
                        openParent();
                    } catch (const std::exception& e) {
                        report(QString::fromStdU16String(MessageOf(e)));
                    }
                });
            };
        }
        Add(menu, QStringLiteral("Show in &Folder"), QIcon::fromTheme(QStringLiteral("folder")), std::move(show));
    }

    TDesktopCommand CopyCommand() const {
        // File managers paste a file from a URI list (KDE and most others) or
        // from GNOME's copied-files form; editors get the path as text.
        return [uri = FUri.toLatin1(), text = QString::fromStdU16String(FShownPath)] {
            auto* data = new QMimeData;
            data->setData(QStringLiteral("text/uri-list"), uri + "\r\n");
            data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + uri);
            data->setText(text);
            QGuiApplication::clipboard()->setMimeData(data);
        };
    }

    // Reports a late failure as: before, the quoted path, after, ". ", the
    // bus's message.
    TFileManager1::TOnError Reporter(std::u16string before, std::u16string after = u"") const {
        return [errors = FErrors, head = std::move(before) + u"\"" + FShownPath + u"\"" + std::move(after) + u". "](
                   const QString& message) {
            if (errors) errors(head + message.toStdU16String());
        };
    }

    const std::u16string FShownPath;
    const std::string FPath;
    const TDesktopErrorSink FErrors;
    const TGioItem FItem;
    const QString FUri;
    const std::optional<TGioApp> FDefault;
    const std::vector<TGioApp> FApps;
    const std::optional<TGioApp> FFolderApp;
    const bool FFileManager;
    std::map<const QAction*, TDesktopCommand> FCommands;
};

}  // namespace

std::unique_ptr<TDesktopMenu> CreateDesktopMenu(const std::u16string& path, TDesktopErrorSink errors) {
    return std::make_unique<TXdgDesktopMenu>(path, std::move(errors));
}

}  // namespace trawlix
