// Opening a file at a line in the user's editor (the command that
// EditorCommand.h chooses), or in its default application when there is no
// editor to run. UI thread.
#pragma once

#include <cstdint>
#include <string>

#include "ui/EditorCommand.h"

namespace trawlix {

// Starts the editor for file at line, detached, and returns once it has
// started. Raises trawlix::Exception with a message that names the editor,
// where it was configured and why it did not start: a setting that cannot
// be split, a program that cannot be run, no application for the file.
void OpenFileAtLine(std::u16string_view editorSetting, const std::u16string& file, int32_t line,
                    const TEditorSystem& system = CurrentSystem());

}  // namespace trawlix
