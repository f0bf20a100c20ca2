// trawlix-find's options and help text. Any thread.
#include "cli/Options.h"

#include <charconv>

#include "engine/base/Utf.h"

namespace trawlix {

// Turns the command line into a TOptions in one pass from left to right, and holds the text that
// --help prints. An argument is either kept in order as a word or split into an option's name and
// value; telling folder, filters and expression apart is left to ReadInputs. The first bad option
// ends the pass with its message and leaves options partly filled, so the returned text must be
// looked at before they are used. Whether --lines and --column fit the form is known only after
// the loop.
const std::string_view kHelp =
    R"(Usage: trawlix-find [OPTIONS] [/SWITCHES] FOLDER [FILES [NOTFILES]] EXPRESSION

Searches the contents of every file below FOLDER and prints the result tree:
the search with its totals, the folders and the matching files with their
counts.

  FOLDER      the folder to search
  FILES       a regular expression that a file's full path must match
              (left out or empty: every file), such as \.h$ (not *.h)
  NOTFILES    a regular expression that a file's full path must not match
  EXPRESSION  what to look for: plain text, or a regular expression with /R

Case is ignored unless /-c is given, in the search and in --replace alike.
^ and $ match at the start and end of the whole file unless /M is given.
Links to folders and files are followed; names that begin with "." are skipped.

Switches: one argument of letters after a "/", before FOLDER. Letters are
taken in order and in any case; a later one overrides an earlier one.
  +  -    the following C, M and R switch on (as at the start) or off
  C       ignore case (on unless switched off)
  M       multi-line: ^ and $ match at every line break
  R       EXPRESSION is a regular expression, not plain text
  F A S   count matching files (the default), matches, or matches and the
          non-empty sub-matches of each capture group
  For example /-c+ra: case-sensitive regular expression, counting matches.
  A first argument that begins with "/" and holds no other "/" is taken as the
  switch argument, unless it names a folder and holds a letter that is no
  switch (/tmp is a folder); give / itself, or a folder whose name is all
  switch letters, after "--" (trawlix-find -- / EXPRESSION).

Options: anywhere before "--"; "--" ends the options and the switch argument,
so that what follows may begin with "-" or "/".
  --tree           print the result tree, one node a line (the default)
  --paths          print the full path of every matching file, one a line
  --counts         print PATH:COUNT[:COUNT...] for every matching file
  --grep           print PATH:LINE:TEXT for every matching line, the line as
                   it is in the file
  --column         with --grep: PATH:LINE:COLUMN:TEXT, the column of the
                   line's first match from 1, in bytes
  --lines          with the tree: list the matching lines below each file
  --tab-size=N     tab width for the lines of --lines (default 4)
  --color=WHEN     colour the file names, line numbers and matches of --grep
                   and --lines: auto (the default; only when the output is a
                   terminal, NO_COLOR is unset or empty and TERM is not
                   "dumb"), always or never; --color alone is auto
  --replace=TEXT   after the search, replace EXPRESSION by TEXT in every file
                   found ($& the match, $1..$99 its groups, $` $' $$) and tell
                   how many files were written; the search itself is printed
                   only when --tree, --paths, --counts, --grep or --lines is
                   given too
  -s, --no-messages  say nothing about files and folders that could not be
                   searched, and leave the exit status to the matches
  -h, --help       show this help and exit
  -V, --version    show the version and exit
--paths, --counts and --grep print each file as the search finds it
(breadth-first); the tree waits for the end of the search.

Exit status: 0 when at least one file matched, 1 when none did, 2 on an error
(a bad switch or option, a folder that cannot be searched, an expression that
is rejected, a file or folder below FOLDER that could not be searched, a
failed replace). FIFOs, sockets, devices and entries gone by the time the
search comes to them are passed without a word. A reader that stops reading early (trawlix-find ... | head)
ends the search and the output quietly with the status earned so far.
)";

// Bytes the locale's charset cannot read are kept as U+DC80..U+DCFF instead of being dropped;
// HoldsUnreadBytes looks for them when an expression is rejected.
std::u16string DecodeArgument(std::string_view bytes) { return DecodePath(bytes); }

// The way back from DecodeArgument: both must stay on the same path mapping, or a name given as an
// argument would be printed with other bytes.
std::string EncodeOutput(std::u16string_view text) { return EncodePath(text); }

std::string ParseOptions(const std::vector<std::string>& args, TOptions& options) {
    bool dashes = false;
    for (const std::string& arg : args) {
        // Tested before anything else, so after the first "--" even "--help" or a second "--" is
        // plain text. These go to a list of their own because ReadInputs looks for a switch
        // argument in Words alone: in "-- / x" the "/" is a folder.
        if (dashes) {
            options.AfterDashes.push_back(DecodeArgument(arg));
            continue;
        }
        if (arg == "--") {
            dashes = true;
            continue;
        }
        // An empty argument and a lone "-" are words, so an empty FILES keeps its position. A
        // switch argument such as "/-c" begins with "/" and lands here too.
        if (arg.size() < 2 || arg[0] != '-') {
            options.Words.push_back(DecodeArgument(arg));
            continue;
        }

        // The short forms that grep users type take no value.
        std::string name;
        // Unset means no "=" was given, which differs from an empty value: "--replace=" replaces
        // by nothing, "--replace" is an error.
        std::optional<std::string> value;
        if (arg == "-h") {
            name = "--help";
        } else if (arg == "-V") {
            name = "--version";
        } else if (arg == "-s") {
            name = "--no-messages";
        } else if (arg[1] != '-') {
            // Short options cannot be joined or given a value: "-sh" and "-s=1" both end here.
            return "unknown option '" + arg + "'";
        } else {
            // Only the first "=" splits, so "--replace=a=b" has the value "a=b".
            const size_t eq = arg.find('=');
            name = arg.substr(0, eq);
            if (eq != std::string::npos) value = arg.substr(eq + 1);
        }
        auto noValue = [&]() -> std::string {
            return value ? "option '" + name + "' takes no value" : std::string();
        };
        // Repeating the same form is allowed, a different one is refused. Form stays unset when
        // none is named, which lets Run tell an explicit --tree from the default when it decides
        // whether a replace also shows the search.
        auto form = [&](TForm f) -> std::string {
            if (std::string e = noValue(); !e.empty()) return e;
            if (options.Form && *options.Form != f) return "--tree, --paths, --counts and --grep exclude one another";
            options.Form = f;
            return {};
        };

        std::string error;
        if (name == "--tree") {
            error = form(TForm::Tree);
        } else if (name == "--paths") {
            error = form(TForm::Paths);
        } else if (name == "--counts") {
            error = form(TForm::Counts);
        } else if (name == "--grep") {
            error = form(TForm::Grep);
        } else if (name == "--column") {
            error = noValue();
            // Set even when a value was wrongly given; the error check at the end of the pass then
            // returns before the options count.
            options.Column = true;
        } else if (name == "--lines") {
            error = noValue();
            options.Lines = true;
        } else if (name == "--color" || name == "--colour") {
            // A bare --color is auto, but "--color=" has an empty value and is refused. The last
            // one given wins.
            const std::string when = value.value_or("auto");
            if (when == "auto") options.Color = TColorMode::Auto;
            else if (when == "always") options.Color = TColorMode::Always;
            else if (when == "never") options.Color = TColorMode::Never;
            else return "option '" + name + "' takes auto, always or never, not '" + when + "'";
        } else if (name == "--no-messages") {
            error = noValue();
            options.NoMessages = true;
        } else if (name == "--replace") {
            if (!value) return "option '--replace' needs its text: --replace=TEXT";
            options.ReplaceWith = DecodeArgument(*value);
        } else if (name == "--tab-size") {
            if (!value) return "option '--tab-size' needs a number: --tab-size=N";
            int32_t n = 0;
            const char* first = value->data();
            const char* last = first + value->size();
            // On overflow from_chars leaves n alone but still moves end past all the digits, so
            // "99999999999" is taken as 256 and "-99999999999" as 1, while "99999999999x" is
            // refused. A leading "+" or space is refused as well. A number that fits, such as 300,
            // is stored unchanged.
            auto [end, ec] = std::from_chars(first, last, n);
            if (value->empty() || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
                return "option '--tab-size' needs a whole number, not '" + *value + "'";
            // Widths beyond 256 count as 256 and below 1 as 1 anyway, so a
            // number too large for an integer is no error.
            if (ec == std::errc::result_out_of_range) n = value->front() == '-' ? 1 : 256;
            options.TabSize = n;
        } else if (name == "--help") {
            error = noValue();
            if (error.empty()) {
                options.Help = true;
                // Returning here skips later arguments and the checks after the loop: "--column
                // --help" succeeds, while a bad option before --help is still reported.
                return {};
            }
        } else if (name == "--version") {
            error = noValue();
            if (error.empty()) {
                options.Version = true;
                return {};
            }
        } else {
            return "unknown option '" + name + "'";
        }
        if (!error.empty()) return error;
    }
    if (options.Lines && options.Form && *options.Form != TForm::Tree)
        return "--lines goes with the tree form only";
    // An unset Form also differs from Grep, so --column without any form is refused, whereas
    // --lines above accepts an unset form as the tree.
    if (options.Column && options.Form != TForm::Grep) return "--column goes with --grep only";
    return {};
}

}  // namespace trawlix
