// SpawnDetached and ProgramOnPath through GLib's spawn, which forks twice (so
// that no child is left to reap) and reports a failed exec through a pipe.
// Includes no Qt header. Any thread.
#include <glib.h>

#include "ui/ProcessSpawn.h"

namespace trawlix {

std::string SpawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty()) return "no program named";
    std::vector<gchar*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    const gboolean started = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                           nullptr, &error);
    if (started) return {};
    std::string message = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

bool ProgramOnPath(const std::string& name) {
    gchar* found = g_find_program_in_path(name.c_str());
    const bool on = found != nullptr;
    g_free(found);
    return on;
}

}  // namespace trawlix
