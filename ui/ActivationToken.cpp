// Activation tokens from the user's last input. UI thread.
#include "ui/ActivationToken.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>

namespace trawlix {
namespace {

// The X server time of the user's last key or button event.
class TUserTime : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !message) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7f) {
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE:
                Time = reinterpret_cast<const xcb_key_press_event_t*>(event)->time;
                break;
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE:
                Time = reinterpret_cast<const xcb_button_press_event_t*>(event)->time;
                break;
            default: break;
        }
        return false;  // only watched, never taken
    }
    uint32_t Time = 0;
};

TUserTime* gUserTime = nullptr;
unsigned gSequence = 0;

bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

std::string X11StartupId() {
    // Unique for this program and this request; the _TIME part is what the
    // window manager reads.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string id = "trawlix-" + std::to_string(::getpid()) + "-" + host + "-" + std::to_string(++gSequence);
    if (gUserTime && gUserTime->Time != 0) id += "_TIME" + std::to_string(gUserTime->Time);
    return id;
}

}  // namespace

void TrackUserInput() {
    if (gUserTime || !OnX11() || !QCoreApplication::instance()) return;
    // Kept for the rest of the program.
    gUserTime = new TUserTime;
    QCoreApplication::instance()->installNativeEventFilter(gUserTime);
}

TActivationTokenSource& ActivationTokenSource() {
    static TActivationTokenSource source = [] { return OnX11() ? X11StartupId() : std::string(); };
    return source;
}

std::string NewActivationToken() { return ActivationTokenSource() ? ActivationTokenSource()() : std::string(); }

}  // namespace trawlix
