// Which command opens a file at a line: the words of the Editor setting with
// %f and %l put in, else $VISUAL or $EDITOR in the desktop's terminal, else
// the file's default application (without a line). A command is a list of
// words and never goes through a shell: a file's name is always one word,
// whatever it holds. Free of Qt; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

// Splits command into words, as a shell would split plain words but with
// nothing else of a shell: blanks and tabs separate words; inside '...'
// every character stands for itself; inside "..." a backslash before a
// double quote or a backslash stands for that character, any other
// backslash for itself; outside quotes
// a backslash stands for the next character. Quotes join with what touches
// them ("a"b is ab), and "" is an empty word. Raises trawlix::Exception on an
// unclosed quotation mark or a backslash at the very end.
std::vector<std::u16string> SplitCommandWords(std::u16string_view command);

// word with %f replaced by file, %l by line (decimal) and %% by %; any other
// % stays as it is. Sets sawFile when word names %f.
std::u16string SubstituteWord(std::u16string_view word, std::u16string_view file, int32_t line, bool& sawFile);

enum class TEditorSource { Setting, Visual, Editor, DefaultApplication };

// Where a source is configured, for messages: "$VISUAL", ...
std::u16string EditorSourceName(TEditorSource source);

struct TEditorPlan {
    TEditorSource Source = TEditorSource::DefaultApplication;
    // The program and its arguments; empty for the default application.
    std::vector<std::u16string> Words;
};

// What PlanEditor reads of the system, so that tests give their own.
struct TEditorSystem {
    // An environment variable, or none when it is unset.
    std::function<std::optional<std::u16string>(const char* name)> Environment;
    // Whether a program of that name is found on PATH.
    std::function<bool(const std::u16string& name)> OnPath;
    // The current folder, against which a relative file is made absolute.
    std::function<std::u16string()> CurrentFolder;
};

// The terminals tried for $VISUAL and $EDITOR, first found first, each with
// the option after which it runs a command's words.
struct TTerminal {
    const char16_t* Program;
    const char16_t* RunOption;
};
extern const std::vector<TTerminal> kTerminals;

// The command that opens file at line (from 1). A file that does not begin
// with "/" is first made absolute against the current folder, so that no
// file can ever be taken for an option (a folder named -x):
// 1. setting (the Editor key) when it holds a word: its words, each with %f
//    and %l put in; the file as a last word when no word names %f;
// 2. else $VISUAL, else $EDITOR, when set and not blank: the first terminal
//    of kTerminals on PATH running its words, then +LINE and the file (the
//    line option that vi, Emacs, nano and their kin understand);
// 3. else the default application, when no terminal is found either.
// Raises trawlix::Exception, naming the source, when setting or the variable
// cannot be split.
TEditorPlan PlanEditor(std::u16string_view setting, const TEditorSystem& system, std::u16string_view file,
                       int32_t line);

// The system as it is: the process's environment and PATH.
TEditorSystem CurrentSystem();

}  // namespace trawlix
