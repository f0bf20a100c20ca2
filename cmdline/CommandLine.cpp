// Reading the command line into the search form's inputs. Any thread.
#include "cmdline/CommandLine.h"

#include <sys/stat.h>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/EscapeRegExp.h"

namespace trawlix {

// Plain text goes through EscapeRegExp first, so the result is a regular expression whichever way
// RegExp is set.
std::u16string TSearchInputs::Expression() const { return RegExp ? Pattern : EscapeRegExp(Pattern); }

// The pattern goes in as Expression() returns it, already escaped for plain text, so whoever takes
// these options must not escape it again. The designated initializers have to keep the order in
// which TSearchOptions declares its fields.
TSearchOptions TSearchInputs::SearchOptions() const {
    return TSearchOptions{.Folder = Folder,
                          .Files = Files,
                          .NotFiles = NotFiles,
                          .Pattern = Expression(),
                          .IgnoreCase = IgnoreCase,
                          .MultiLine = MultiLine,
                          .CountMatches = CountMatches};
}

// Looks at the first character alone; an empty argument is no switch.
bool IsSwitchArgument(std::u16string_view arg) { return !arg.empty() && arg.front() == u'/'; }

namespace {

// Must accept the same characters as the cases in ApplySwitchArgument, since TakenAsSwitchArgument
// relies on it to tell a mistyped switch from a folder.
bool IsSwitchCharacter(char16_t c) {
    switch (c) {
        case u'+': case u'-':
        case u'C': case u'c': case u'M': case u'm': case u'R': case u'r':
        case u'F': case u'f': case u'A': case u'a': case u'S': case u's':
            return true;
        default:
            return false;
    }
}

// Follows symbolic links, so a link to a folder counts; a path that stat cannot reach counts as no
// folder.
bool IsExistingFolder(std::u16string_view path) {
    struct stat st {};
    return ::stat(EncodePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool TakenAsSwitchArgument(std::u16string_view arg) {
#ifdef _WIN32
    // Paths begin with a drive letter or a backslash there: every first
    // argument that begins with "/" switches.
    return IsSwitchArgument(arg);
#else
    // A second slash, as in "/usr/lib", marks a path whatever the letters are.
    if (!IsSwitchArgument(arg) || arg.find(u'/', 1) != std::u16string_view::npos) return false;
    // A top-level folder (/tmp, /srv) would be refused as switches for its
    // first letter that is none; the folder is what the user meant. Switches
    // that are all valid stay switches, folder or not.
    for (char16_t c : arg.substr(1))
        if (!IsSwitchCharacter(c)) return !IsExistingFolder(arg);
    // "/srv" stops at "v" and is a folder if it exists, otherwise a switch that
    // ApplySwitchArgument then refuses. "/mac" holds valid letters only and ends here as switches.
    return true;
#endif
}

// Does not look at RegExp, so it is for callers whose text is plain. "a|b" passes, while "|a",
// "a|" and "a||b" throw; empty text passes.
void CheckPlainTextAlternatives(std::u16string_view text) {
    if (text.empty()) return;
    if (text.front() == u'|' || text.back() == u'|' || text.find(u"||") != std::u16string_view::npos) {
        std::u16string message = u"The search expression \"";
        message += text;
        message += u"\" is plain text with an empty alternative (a \"|\" at its start or end, or two in a row), "
                   u"which would match at every position of every file; set RegExp to search for it as an "
                   u"expression";
        throw Exception(std::move(message));
    }
}

// Reads from left to right, with "+" and "-" holding for the letters after them until the next
// sign: "/c-m" turns IgnoreCase on and MultiLine off. Letters before an unknown one have already
// changed inputs when the exception leaves.
void ApplySwitchArgument(std::u16string_view arg, TSearchInputs& inputs) {
    bool on = true;
    for (size_t i = 1; i < arg.size(); ++i) {
        switch (arg[i]) {
            case u'+': on = true; break;
            case u'-': on = false; break;
            case u'C': case u'c': inputs.IgnoreCase = on; break;
            case u'M': case u'm': inputs.MultiLine = on; break;
            case u'R': case u'r': inputs.RegExp = on; break;
            // The counting mode is a choice among three, not a flag: the
            // switch value has nothing to switch off.
            case u'F': case u'f': inputs.CountMatches = ncFiles; break;
            case u'A': case u'a': inputs.CountMatches = ncMatches; break;
            case u'S': case u's': inputs.CountMatches = ncSubMatches; break;
            default: {
                // Counted from 1 with the slash included: in "/cx" the "x" has index 2 and is
                // reported at position 3.
                std::string position = std::to_string(i + 1);
                std::u16string message = u"Unknown command line option at position ";
                message.append(position.begin(), position.end());
                message += u":\"";
                message += arg;
                message += u"\"";
                throw Exception(std::move(message));
            }
        }
    }
}

// The number of arguments alone decides what each one means. Fields without an argument keep their
// earlier values, except that the two-argument form empties Files. With none, or more than four,
// inputs stays untouched.
TCommandLineAction ApplyPositionalArguments(std::span<const std::u16string> args, TSearchInputs& inputs) {
    switch (args.size()) {
        case 1:
            inputs.Folder = args[0];
            return TCommandLineAction::FocusPattern;
        case 2:
            inputs.Folder = args[0];
            inputs.Files.clear();
            inputs.Pattern = args[1];
            return TCommandLineAction::StartSearch;
        case 3:
            inputs.Folder = args[0];
            inputs.Files = args[1];
            inputs.Pattern = args[2];
            return TCommandLineAction::StartSearch;
        case 4:
            inputs.Folder = args[0];
            inputs.Files = args[1];
            inputs.NotFiles = args[2];
            inputs.Pattern = args[3];
            return TCommandLineAction::StartSearch;
        default:
            return TCommandLineAction::None;
    }
}

TCommandLineAction ReadCommandLine(std::span<const std::u16string> args, TSearchInputs& inputs) {
    // After "--" nothing is read as switches, so "-- /mac" names a folder.
    if (!args.empty() && args.front() == u"--") return ApplyPositionalArguments(args.subspan(1), inputs);
    if (!args.empty() && TakenAsSwitchArgument(args.front())) {
        ApplySwitchArgument(args.front(), inputs);
        // Only the first argument can hold switches; the rest are positional even when they begin
        // with a slash.
        return ApplyPositionalArguments(args.subspan(1), inputs);
    }
    return ApplyPositionalArguments(args, inputs);
}

}  // namespace trawlix
