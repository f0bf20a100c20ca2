// The GIO side of the desktop menu: the only file that includes GLib. It
// includes no Qt header, so GLib's `signals` never meets Qt's. UI thread.
#include <gio/gio.h>

#include "ui/GioDesktop.h"

#include "engine/base/Exception.h"

namespace trawlix {

// Wraps GIO's application, file and icon calls so that callers handle strings, TGioApp and
// TGioItem instead of GLib types. TGioAppAccess links the two sides: Wrap adopts one reference,
// which is dropped with the last copy of the TGioApp, and Get lends the pointer without adding
// one. Files and launch contexts are held in a TGPtr for the length of one call. A failed
// operation becomes an Exception that carries the GError's message, and an activation token
// travels in a small GObject subclass of the launch context.
struct TGioAppAccess {
    static TGioApp Wrap(GAppInfo* app) {  // takes over the reference
        TGioApp result;
        result.FApp = std::shared_ptr<void>(app, [](void* p) { g_object_unref(p); });
        return result;
    }
    static GAppInfo* Get(const TGioApp& app) { return static_cast<GAppInfo*>(app.FApp.get()); }
};

namespace {

// Frees a GError and turns its message into text at once.
std::string TakeMessage(GError* error) {
    // The message belongs to the error, so it is copied before the error is freed.
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

template <typename T>
struct TUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using TGPtr = std::unique_ptr<T, TUnref<T>>;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// GIO returns null for a value it does not have, such as the id of an application without one, and
// a std::string must not be built from null.
std::string Utf8OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// A launch context that hands GIO one activation token: GIO asks it for the
// startup notification id of a launch (for an application that does startup
// notification, or one started over D-Bus), and the environment carries the
// same token to any other.
struct TrawlixLaunchContext {
    // The parent has to be the first member: GObject casts the same pointer between the parent
    // type and this one.
    GAppLaunchContext Parent;
    char* Token;
};
struct TrawlixLaunchContextClass {
    GAppLaunchContextClass ParentClass;
};

// Defines the get_type function and the parent class pointer, and refers to the class_init and
// init functions below by this prefix, so their names must match it.
G_DEFINE_TYPE(TrawlixLaunchContext, trawlix_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

static char* trawlix_launch_context_get_startup_notify_id(GAppLaunchContext* context, GAppInfo*, GList*) {
    // GIO frees the string it gets from this hook, so it receives a copy and Token stays with the
    // context.
    return g_strdup(reinterpret_cast<TrawlixLaunchContext*>(context)->Token);
}

static void trawlix_launch_context_finalize(GObject* object) {
    g_free(reinterpret_cast<TrawlixLaunchContext*>(object)->Token);
    // The parent's finalize comes last, since it releases the rest of the object.
    G_OBJECT_CLASS(trawlix_launch_context_parent_class)->finalize(object);
}

static void trawlix_launch_context_class_init(TrawlixLaunchContextClass* klass) {
    G_APP_LAUNCH_CONTEXT_CLASS(klass)->get_startup_notify_id = trawlix_launch_context_get_startup_notify_id;
    G_OBJECT_CLASS(klass)->finalize = trawlix_launch_context_finalize;
}

// A context finalized before a token was set then frees null, which g_free accepts.
static void trawlix_launch_context_init(TrawlixLaunchContext* context) { context->Token = nullptr; }

namespace {

// A launch context for token; none for the empty token.
TGPtr<GAppLaunchContext> LaunchContext(const std::string& token) {
    if (token.empty()) return nullptr;
    auto* context = static_cast<TrawlixLaunchContext*>(g_object_new(trawlix_launch_context_get_type(), nullptr));
    context->Token = g_strdup(token.c_str());
    GAppLaunchContext* base = G_APP_LAUNCH_CONTEXT(context);
    g_app_launch_context_setenv(base, "DESKTOP_STARTUP_ID", token.c_str());
    g_app_launch_context_setenv(base, "XDG_ACTIVATION_TOKEN", token.c_str());
    return TGPtr<GAppLaunchContext>(base);
}

}  // namespace

std::string TGioApp::Name() const { return Utf8OrEmpty(g_app_info_get_name(TGioAppAccess::Get(*this))); }

std::string TGioApp::Id() const { return Utf8OrEmpty(g_app_info_get_id(TGioAppAccess::Get(*this))); }

// A themed icon gives its names in order of preference, a file icon gives its path. With no icon,
// or one of another kind, both stay empty.
TGioIcon TGioApp::Icon() const {
    TGioIcon result;
    GIcon* icon = g_app_info_get_icon(TGioAppAccess::Get(*this));  // not ours to unreference
    if (!icon) return result;
    if (G_IS_THEMED_ICON(icon)) {
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        for (; names && *names; ++names) result.ThemeNames.emplace_back(*names);
    } else if (G_IS_FILE_ICON(icon)) {
        // Null for an icon file without a local path; otherwise the string is ours to free.
        if (char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)))) {
            result.FilePath = path;
            g_free(path);
        }
    }
    return result;
}

void TGioApp::Launch(const std::string& path, const std::string& activationToken) const {
    TGPtr<GFile> file(g_file_new_for_path(path.c_str()));
    // A list of one element on the stack: the zeroed links end it on both sides, and it only
    // borrows the file, so nothing of it is freed.
    GList files{};
    files.data = file.get();
    // A null context is valid for GIO and launches without a token.
    TGPtr<GAppLaunchContext> context = LaunchContext(activationToken);
    GError* error = nullptr;
    if (!g_app_info_launch(TGioAppAccess::Get(*this), &files, context.get(), &error))
        throw Exception("Cannot open " + Quoted(path) + " with " + Name() + ". " + TakeMessage(error));
}

void TGioApp::SetAsLastUsedFor(const std::string& contentType) const {
    GError* error = nullptr;
    if (!g_app_info_set_as_last_used_for_type(TGioAppAccess::Get(*this), contentType.c_str(), &error))
        throw Exception("Cannot remember " + Name() + " for " + contentType + ". " + TakeMessage(error));
}

bool TGioApp::SameAs(const TGioApp& other) const {
    return g_app_info_equal(TGioAppAccess::Get(*this), TGioAppAccess::Get(other));
}

TGioItem GioQueryItem(const std::string& path) {
    TGPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    // Only attributes named in this request can be read from info below. Without the no-follow
    // flag a symbolic link is resolved, so a link to a folder counts as a directory.
    TGPtr<GFileInfo> info(g_file_query_info(file.get(),
                                            G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE
                                                                           "," G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH,
                                            G_FILE_QUERY_INFO_NONE, nullptr, &error));
    if (!info) throw Exception("Cannot query " + Quoted(path) + ". " + TakeMessage(error));
    TGioItem item;
    item.IsDirectory = g_file_info_get_file_type(info.get()) == G_FILE_TYPE_DIRECTORY;
    item.ContentType = Utf8OrEmpty(g_file_info_get_content_type(info.get()));
    // An unknown type gets a generic name, so that the application lookups have a type to work
    // with.
    if (item.ContentType.empty()) item.ContentType = item.IsDirectory ? "inode/directory" : "application/octet-stream";
    item.CanTrash = g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
    return item;
}

std::optional<TGioApp> GioDefaultApp(const std::string& contentType) {
    // FALSE also admits applications that take only local paths and no URIs.
    if (GAppInfo* app = g_app_info_get_default_for_type(contentType.c_str(), FALSE)) return TGioAppAccess::Wrap(app);
    return std::nullopt;
}

// The default application comes first, and later entries equal to one already held are dropped:
// default B with the list A, B gives B, A.
std::vector<TGioApp> GioAppsFor(const std::string& contentType) {
    std::vector<TGioApp> apps;
    if (std::optional<TGioApp> def = GioDefaultApp(contentType)) apps.push_back(*def);
    GList* all = g_app_info_get_all_for_type(contentType.c_str());
    for (GList* p = all; p; p = p->next) {
        TGioApp app = TGioAppAccess::Wrap(static_cast<GAppInfo*>(p->data));  // the list's reference moves here
        bool seen = false;
        for (const TGioApp& other : apps) seen = seen || other.SameAs(app);
        if (!seen) apps.push_back(std::move(app));
    }
    // Frees the links only; each element's reference already went to a TGioApp, which releases it
    // even for a dropped duplicate.
    g_list_free(all);
    return apps;
}

void GioTrash(const std::string& path) {
    TGPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (!g_file_trash(file.get(), nullptr, &error))
        throw Exception("Cannot move " + Quoted(path) + " to the trash. " + TakeMessage(error));
}

std::string GioFileUri(const std::string& path) {
    GError* error = nullptr;
    // Needs an absolute path; a relative one fails and raises. Bytes that are not UTF-8 are
    // percent-encoded.
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) throw Exception("Cannot name " + Quoted(path) + " as a URI. " + TakeMessage(error));
    std::string result = uri;
    g_free(uri);
    return result;
}

// Works on the text alone and ignores repeated slashes: "/a/b//" gives "/a", "/a" gives "/", and
// "a" gives ".". An empty path gives "/".
std::string GioParentPath(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos) return ".";
    end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

}  // namespace trawlix
