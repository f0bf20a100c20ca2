// The program's command line as the search form reads it: an optional switch
// argument ("/" and letters that set Ignore case, Multi line and RegExp and
// choose the counting mode), then the folder, the file filter, the exclusion
// filter and the expression by their number. Qt-free, so that the window and
// the command-line front end read a command line the same way. Any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/search/Trawlixer.h"

namespace trawlix {

// What the command line can change on the search form. The defaults are the
// form's state on a first start, with no settings saved yet.
struct TSearchInputs {
    std::u16string Folder;
    std::u16string Files;
    std::u16string NotFiles;
    std::u16string Pattern;  // as typed: plain text unless RegExp
    bool RegExp = false;
    bool IgnoreCase = true;
    bool MultiLine = false;
    TTrawlixerCountMatches CountMatches = ncFiles;

    // The expression a search runs with: Pattern itself when RegExp is set,
    // else Pattern escaped into a literal.
    std::u16string Expression() const;
    // The search these inputs ask for.
    TSearchOptions SearchOptions() const;
};

// What the form does once the command line has been applied.
enum class TCommandLineAction {
    None,          // nothing more
    FocusPattern,  // a folder alone: the user types the expression next
    StartSearch,   // folder and expression are there: search at once
};

// True when arg would be taken as the switch argument in first place: it
// begins with "/".
bool IsSwitchArgument(std::u16string_view arg);

// The rule both front ends apply on Linux, where every absolute path begins
// with "/": a first argument is the switch argument when it begins with "/"
// and holds no second "/", unless it holds a character that is no switch
// letter and names an existing folder. So /usr/include and /tmp are folders,
// /-c+r switches, and so does /qqq (which raises for its letter); a folder
// whose name is all switch letters (or / itself) is given after "--".
// On Windows, where paths begin with a drive letter or a backslash, every
// first argument that begins with "/" is the switch argument.
bool TakenAsSwitchArgument(std::u16string_view arg);

// Raises trawlix::Exception when plain text (RegExp clear) holds an empty
// alternative: a "|" at its start or end, or two in a row. Plain text keeps
// its "|" as the separator of alternatives, and an empty one would match at
// every position of every file.
void CheckPlainTextAlternatives(std::u16string_view text);

// Applies the letters of a switch argument (its "/" first) to inputs. An
// unknown letter raises trawlix::Exception naming its position (the "/" is
// position 1) and the whole argument; the letters before it have taken effect
// by then, the rest have not.
void ApplySwitchArgument(std::u16string_view arg, TSearchInputs& inputs);

// Fills inputs from the positional arguments by their number: 1 folder; 2
// folder and expression (the file filter emptied); 3 folder, file filter and
// expression; 4 folder, file filter, exclusion filter and expression. Zero or
// five and more change nothing. Texts not named keep their value.
TCommandLineAction ApplyPositionalArguments(std::span<const std::u16string> args, TSearchInputs& inputs);

// The whole command line without the program's own path: the switch argument
// when the first argument is taken as one (TakenAsSwitchArgument), then the
// positional arguments. A first argument "--" stands for no switch argument
// and is dropped. An error in the switch argument raises before any
// positional argument is applied.
TCommandLineAction ReadCommandLine(std::span<const std::u16string> args, TSearchInputs& inputs);

}  // namespace trawlix
