// The application title, the error display and the end of the searches. UI
// thread only.
#include "ui/Application.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <new>

#include "engine/search/Trawlixer.h"

namespace trawlix {

namespace {

QString gTitle = QStringLiteral("Trawlix");

TMessageBoxes DefaultBoxes() {
    TMessageBoxes boxes;
    boxes.Error = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
        PlaceMessageBox(box, parent);
        box.exec();
    };
    boxes.YesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    boxes.Information = [](QWidget* parent, const QString& title, const QString& text) {
        // Shown as text, never as markup (a path may hold "<b>"). A text too
        // long for the screen (a replace's list of files left untouched)
        // shows its first lines, and all of it under Show Details.
        constexpr qsizetype kShownLines = 25;
        QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        const QStringList lines = text.split(u'\n');
        if (lines.size() > kShownLines) {
            box.setText(lines.mid(0, kShownLines).join(u'\n') +
                        QStringLiteral("\n... %1 more lines under Show Details.").arg(lines.size() - kShownLines));
            box.setDetailedText(text);
        }
        box.exec();
    };
    return boxes;
}

}  // namespace

void PlaceMessageBox(QWidget& box, QWidget* parent) {
    QWidget* window = parent ? parent->window() : nullptr;
    // Over a window that is on screen, Qt centres the box on it.
    if (window && window->windowHandle() && window->windowHandle()->isExposed()) return;
    QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    box.ensurePolished();
    box.adjustSize();
    // A native window knows its frame, which centring must include.
    if (!box.windowHandle()) (void)box.winId();
    const QRect area = screen->availableGeometry();
    const QSize outer = box.frameGeometry().size();
    box.move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

QString ApplicationTitle() { return gTitle; }
void SetApplicationTitle(const QString& title) { gTitle = title; }

QString ErrorText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

TMessageBoxes& MessageBoxes() {
    static TMessageBoxes boxes = DefaultBoxes();
    return boxes;
}

void ShowException(std::exception_ptr e, QWidget* parent) {
    QString message;
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        return;
    } catch (const std::bad_alloc&) {
        message = QStringLiteral("Out of memory");
    } catch (const std::exception& ex) {
        message = QString::fromStdU16String(MessageOf(ex));
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    try {
        MessageBoxes().Error(parent, ApplicationTitle(), ErrorText(message));
    } catch (...) {
        // Nothing is left to tell the user with; the window goes on.
    }
}

bool EndSearches() {
    // Every helper looks at its search's flag at least once a step of its
    // reading, a millisecond or so; far less than a second in all.
    return TTrawlixer::TerminateAllWithin(std::chrono::milliseconds(500));
}

}  // namespace trawlix
