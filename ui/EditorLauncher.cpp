// OpenFileAtLine: the plan, the start, and the messages of a failed start.
// UI thread.
#include "ui/EditorLauncher.h"

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "ui/GioDesktop.h"
#include "ui/ProcessSpawn.h"

namespace trawlix {

namespace {

// OpenFileAtLine has PlanEditor choose the command, turns its words into bytes and starts them
// detached. When the plan names no command, OpenWithDefaultApplication looks up the file's content
// type and launches the application registered for it, and the line number is dropped.
void OpenWithDefaultApplication(const std::u16string& file) {
    const std::string path = EncodePath(file);
    const TGioItem item = GioQueryItem(path);
    const std::optional<TGioApp> app = GioDefaultApp(item.ContentType);
    if (!app)
        throw Exception(u"No editor is set (Editor in Trawlix.ini, $VISUAL or $EDITOR) and no application opens \"" +
                        file + u"\"");
    app->Launch(path);
}

}  // namespace

void OpenFileAtLine(std::u16string_view editorSetting, const std::u16string& file, int32_t line,
                    const TEditorSystem& system) {
    const TEditorPlan plan = PlanEditor(editorSetting, system, file, line);
    if (plan.Source == TEditorSource::DefaultApplication) return OpenWithDefaultApplication(file);

    std::vector<std::string> argv;
    argv.reserve(plan.Words.size());
    for (const std::u16string& word : plan.Words) argv.push_back(EncodePath(word));
    const std::string failure = SpawnDetached(argv);
    // A non-empty text is the reason of a failed start. Words.front() exists here, because a plan
    // from the setting or a variable holds at least one word.
    if (!failure.empty())
        throw Exception(u"Cannot start the editor \"" + plan.Words.front() + u"\" (" + EditorSourceName(plan.Source) +
                        u"): " + Utf8ToUtf16(failure));
}

}  // namespace trawlix
