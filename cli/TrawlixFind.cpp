// trawlix-find: its options, one search run on the calling thread, the output
// forms and the exit status.
#include "cli/TrawlixFind.h"

#include <sys/stat.h>
#include <wchar.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "cli/FdOutput.h"
#include "engine/EventLoop.h"
#include "engine/Exception.h"
#include "engine/Trawlixer.h"
#include "engine/Utf.h"
#include "cmdline/CommandLine.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"
#include "results/TreeText.h"

namespace trawlix {

namespace {

constexpr std::string_view kProgram = "trawlix-find";
constexpr std::string_view kVersion = "0.1.0";

constexpr std::string_view kHelp =
    R"(Usage: trawlix-find [OPTIONS] [/SWITCHES] FOLDER [FILES [NOTFILES]] EXPRESSION

Searches the contents of every file below FOLDER and prints the result tree:
the search with its totals, the folders and the matching files with their
counts.

  FOLDER      the folder to search
  FILES       a regular expression that a file's full path must match
              (left out or empty: every file)
  NOTFILES    a regular expression that a file's full path must not match
  EXPRESSION  what to look for: plain text, or a regular expression with /R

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
  switch argument: give a top-level folder such as /tmp, or / itself, after
  "--" (trawlix-find -- /tmp EXPRESSION).

Options: anywhere before "--"; "--" ends the options and the switch argument,
so that what follows may begin with "-" or "/".
  --tree           print the result tree, one node a line (the default)
  --paths          print the full path of every matching file, one a line
  --counts         print PATH:COUNT[:COUNT...] for every matching file, in the
                   order found
  --lines          with the tree: list the matching lines below each file
  --tab-size=N     tab width for the lines of --lines (default 4)
  --replace=TEXT   after the search, replace EXPRESSION by TEXT in every file
                   found ($& the match, $1..$99 its groups, $` $' $$) and tell
                   how many files were written; the search itself is printed
                   only when --tree, --paths, --counts or --lines is given too
  --help           show this help and exit
  --version        show the version and exit

Exit status: 0 when at least one file matched, 1 when none did, 2 on an error
(a bad switch or option, a folder that cannot be searched, an expression that
is rejected, a failed replace). A reader that stops reading early
(trawlix-find ... | head) ends the output quietly with the same status.
)";

enum class TForm { Tree, Paths, Counts };

struct TOptions {
    std::optional<TForm> Form;
    bool Lines = false;
    std::optional<std::u16string> ReplaceWith;
    int32_t TabSize = 4;
    bool Help = false;
    bool Version = false;
    std::vector<std::u16string> Words;      // not options, before "--"
    std::vector<std::u16string> AfterDashes;
};

std::string Str(std::u16string_view text) { return Utf16ToUtf8(text); }

// A message must stay one line on a terminal, whatever an error text holds.
std::string OneLine(std::u16string_view text) {
    std::string line = Utf16ToUtf8(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

void Message(std::ostream& err, std::string_view text) { err << kProgram << ": " << text << '\n'; }

int UsageError(std::ostream& err, std::string_view text) {
    Message(err, text);
    err << "Try '" << kProgram << " --help' for more information.\n";
    return 2;
}

// Empty on success, else the message of the first bad option. Stops early at
// --help and --version, which win over whatever follows them.
std::string ParseOptions(const std::vector<std::string>& args, TOptions& options) {
    bool dashes = false;
    for (const std::string& arg : args) {
        if (dashes) {
            options.AfterDashes.push_back(DecodePath(arg));
            continue;
        }
        if (arg == "--") {
            dashes = true;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-') {
            options.Words.push_back(DecodePath(arg));
            continue;
        }
        if (arg[1] != '-') return "unknown option '" + arg + "'";

        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::optional<std::string> value =
            eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
        auto noValue = [&]() -> std::string {
            return value ? "option '" + name + "' takes no value" : std::string();
        };
        auto form = [&](TForm f) -> std::string {
            if (std::string e = noValue(); !e.empty()) return e;
            if (options.Form && *options.Form != f) return "--tree, --paths and --counts exclude one another";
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
        } else if (name == "--lines") {
            error = noValue();
            options.Lines = true;
        } else if (name == "--replace") {
            if (!value) return "option '--replace' needs its text: --replace=TEXT";
            options.ReplaceWith = DecodePath(*value);
        } else if (name == "--tab-size") {
            if (!value) return "option '--tab-size' needs a number: --tab-size=N";
            int32_t n = 0;
            const char* first = value->data();
            const char* last = first + value->size();
            auto [end, ec] = std::from_chars(first, last, n);
            if (value->empty() || ec != std::errc() || end != last)
                return "option '--tab-size' needs a whole number, not '" + *value + "'";
            options.TabSize = n;
        } else if (name == "--help") {
            error = noValue();
            if (error.empty()) {
                options.Help = true;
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
    return {};
}

// The progress of a running search on one self-overwriting line of a
// terminal. Redrawn at most every 50 ms: a search reports every folder, and a
// terminal that draws each of them slows the search down.
class TProgressLine {
public:
    TProgressLine(std::ostream& err, bool enabled, int columns)
        : FErr(err), FEnabled(enabled), FColumns(columns > 1 ? columns : 80) {}
    ~TProgressLine() { Clear(); }

    bool Enabled() const { return FEnabled; }

    void Show(const std::u16string& text) {
        if (!FEnabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (FLast && now - *FLast < std::chrono::milliseconds(50)) return;
        FLast = now;
        FErr << '\r' << Fit(text) << "\x1b[K" << std::flush;
        FShown = true;
    }

    void Clear() {
        if (!FShown) return;
        FErr << "\r\x1b[K" << std::flush;
        FShown = false;
    }

private:
    // The text cut to one column less than the terminal is wide (writing the
    // last column makes some terminals wrap), control characters and the raw
    // bytes of odd file names shown as "?", so the line never breaks.
    std::string Fit(const std::u16string& text) const {
        std::u16string shown;
        int used = 0;
        const int limit = FColumns - 1;
        for (size_t i = 0; i < text.size();) {
            char32_t cp = text[i];
            size_t units = 1;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                units = 2;
            }
            const bool lone = units == 1 && cp >= 0xD800 && cp <= 0xDFFF;
            const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
            int width = 1;
            if (!lone && !control) {
                width = ::wcwidth(static_cast<wchar_t>(cp));
                if (width < 0) width = 1;
            }
            if (used + width > limit) break;
            used += width;
            if (lone || control) shown += u'?';
            else shown.append(text, i, units);
            i += units;
        }
        return Utf16ToUtf8(shown);
    }

    std::ostream& FErr;
    bool FEnabled;
    int FColumns;
    bool FShown = false;
    std::optional<std::chrono::steady_clock::time_point> FLast;
};

// One search's world: the loop that plays the UI thread, the tree, and the
// globals the run changes, given back when it ends, so that a run inside a
// test program leaves nothing behind.
class TSession {
public:
    TSession() : FPrevDispatcher(MainDispatcher()), FPrevTabSize(TabSize) {
        SetMainDispatcher(&Loop);
        Nodes.OnCreateNodeClass = NodeClassEvent;
    }
    ~TSession() {
        Nodes.Clear();
        // The finished job's thread may still be winding down; it must be gone
        // before the loop it posts to.
        TTrawlixer::TerminateAll();
        SetMainDispatcher(FPrevDispatcher);
        TabSize = FPrevTabSize;
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TEventLoop Loop;
    TTreeNodes Nodes;

private:
    IDispatcher* FPrevDispatcher;
    int32_t FPrevTabSize;
};

// The error message nodes of a root: plain nodes with the error image, as a
// search adds them for a rejected expression, an unreadable folder tree or an
// abort.
std::vector<std::u16string> ErrorTexts(const TTrawlixerNode* root) {
    std::vector<std::u16string> texts;
    for (const TTreeNode* c = root->GetFirstChild(); c; c = c->GetNextSibling())
        if (!dynamic_cast<const TTrawlixTreeNode*>(c) && c->ImageIndex() == niError) texts.push_back(c->Text());
    return texts;
}

std::vector<TTrawlixMatchNode*> MatchNodes(TTrawlixerNode* root) {
    std::vector<TTrawlixMatchNode*> files;
    TTreeNode* stop = root->GetNextSibling();
    for (TTreeNode* n = root; n && n != stop; n = n->GetNext())
        if (auto* m = dynamic_cast<TTrawlixMatchNode*>(n)) files.push_back(m);
    return files;
}

void WritePaths(std::ostream& out, const std::u16string& all) {
    // Each path is followed by CR LF, the last one too.
    for (size_t start = 0; start < all.size() && out;) {
        size_t end = all.find(u"\r\n", start);
        if (end == std::u16string::npos) end = all.size();
        out << Str(std::u16string_view(all).substr(start, end - start)) << '\n';
        start = end + 2;
    }
}

using TCountRecord = std::pair<std::u16string, std::vector<int32_t>>;

void WriteCounts(std::ostream& out, const std::vector<TCountRecord>& records) {
    for (const auto& [path, vals] : records) {
        if (!out) return;
        out << Str(path);
        for (int32_t v : vals) out << ':' << v;
        out << '\n';
    }
}

// When a write to out failed: quiet for a reader that went away, else an
// error. Returns the final exit status.
int Finish(std::ostream& out, std::ostream& err, int status) {
    out.flush();
    if (out) return status;
    const auto* fd = dynamic_cast<const TFdOutputBuf*>(out.rdbuf());
    const int error = fd ? fd->Error() : 0;
    if (error == EPIPE) return status;
    Message(err, error ? "cannot write the output: " + std::string(std::strerror(error))
                       : std::string("cannot write the output"));
    return 2;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal,
        int errColumns) {
    TOptions options;
    if (std::string error = ParseOptions(args, options); !error.empty()) return UsageError(err, error);
    if (options.Help) {
        out << kHelp;
        return Finish(out, err, 0);
    }
    if (options.Version) {
        out << kProgram << ' ' << kVersion << '\n';
        return Finish(out, err, 0);
    }

    // A first argument that holds a second "/" is a folder, as in the window,
    // and "--" ends the place where a switch argument may stand.
    std::optional<std::u16string> switches;
    std::vector<std::u16string> positional;
    auto words = std::span<const std::u16string>(options.Words);
    if (!words.empty() && TakenAsSwitchArgument(words.front())) {
        switches = words.front();
        words = words.subspan(1);
    }
    positional.assign(words.begin(), words.end());
    positional.insert(positional.end(), options.AfterDashes.begin(), options.AfterDashes.end());

    // Told when a switch argument is refused although it names a folder:
    // "trawlix-find /tmp x" is an easy slip.
    auto folderHint = [&] {
        if (!switches) return;
        struct stat st {};
        if (::stat(EncodePath(*switches).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            Message(err, "to search the folder " + Str(*switches) + ", give it after --: trawlix-find -- " +
                             Str(*switches) + " ...");
    };

    TSearchInputs inputs;  // the window's first-start state: no settings are read
    if (switches) {
        try {
            ApplySwitchArgument(*switches, inputs);
        } catch (const Exception& e) {
            Message(err, OneLine(e.Message()));
            folderHint();
            err << "Try '" << kProgram << " --help' for more information.\n";
            return 2;
        }
    }
    if (positional.size() < 2 || positional.size() > 4) {
        Message(err, positional.size() < 2 ? "FOLDER and EXPRESSION are needed"
                                           : "too many arguments: at most FOLDER FILES NOTFILES EXPRESSION");
        folderHint();
        err << "Try '" << kProgram << " --help' for more information.\n";
        return 2;
    }
    ApplyPositionalArguments(positional, inputs);

    {
        struct stat st {};
        const std::string folder = EncodePath(inputs.Folder);
        if (::stat(folder.c_str(), &st) != 0) {
            Message(err, "cannot search '" + folder + "': " + std::strerror(errno));
            return 2;
        }
        if (!S_ISDIR(st.st_mode)) {
            Message(err, "cannot search '" + folder + "': not a folder");
            return 2;
        }
    }

    TSession session;
    std::vector<TCountRecord> counts;
    TProgressLine progress(err, errIsTerminal, errColumns);

    NextNodeClass = &MakeNodeOf<TTrawlixerNode>;
    auto* root = static_cast<TTrawlixerNode*>(session.Nodes.Add(nullptr, u""));
    if (options.Form == TForm::Counts) {
        root->OnMatchFound = [&counts](const std::u16string& path, std::span<const int32_t> vals) {
            counts.emplace_back(path, std::vector<int32_t>(vals.begin(), vals.end()));
        };
    }
    if (progress.Enabled())
        root->SetOnProgress([&progress](TTrawlixerNode*, const std::u16string& text) { progress.Show(text); });
    root->Start(inputs.Folder, inputs.Files, inputs.NotFiles, inputs.Expression(), inputs.IgnoreCase,
                inputs.MultiLine, inputs.CountMatches);
    session.Loop.RunUntil([root] { return !root->IsFinding(); });
    root->SetOnProgress(nullptr);
    progress.Clear();

    const std::vector<std::u16string> errors = ErrorTexts(root);
    int status = !errors.empty() ? 2 : root->TotalFilesFound() > 0 ? 0 : 1;

    if (options.Lines) {
        TabSize = options.TabSize;
        for (TTrawlixMatchNode* file : MatchNodes(root)) {
            try {
                file->DoDblClick();
            } catch (const std::exception& e) {
                Message(err, Str(file->FilePath()) + ": " + OneLine(MessageOf(e)));
                return 2;
            }
        }
    }

    // A replace prints its own summary; the search is shown with it only
    // when a form was asked for.
    const bool showSearch = !options.ReplaceWith || options.Form || options.Lines;
    if (showSearch) {
        switch (options.Form.value_or(TForm::Tree)) {
            case TForm::Tree: out << Str(SubtreeText(root)); break;
            case TForm::Paths: WritePaths(out, root->AllFilePaths()); break;
            case TForm::Counts: WriteCounts(out, counts); break;
        }
    }
    for (const std::u16string& text : errors) Message(err, OneLine(text));

    // Once the reader has gone, nothing more is done, the replace included: a
    // run cut short by "| head" must not go on writing files unseen. The flush
    // finds out whether the reader is still there.
    if (options.ReplaceWith && errors.empty() && out.flush()) {
        std::vector<TUntouchedFile> untouched;
        int32_t written = 0;
        try {
            written = root->ReplaceAll(*options.ReplaceWith, &untouched);
        } catch (const std::exception& e) {
            Message(err, OneLine(MessageOf(e)));
            return Finish(out, err, 2);
        }
        out << "Performed replace, " << written << " file(s) changed.\n";
        if (!untouched.empty()) {
            out << "Left untouched, " << untouched.size() << " file(s):\n";
            for (const TUntouchedFile& file : untouched)
                out << "  " << Str(file.Path) << ": " << OneLine(file.Reason) << '\n';
        }
    }
    return Finish(out, err, status);
}

}  // namespace

int RunTrawlixFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal,
                   int errColumns) {
    try {
        return Run(args, out, err, errIsTerminal, errColumns);
    } catch (const std::exception& e) {
        Message(err, OneLine(MessageOf(e)));
        return 2;
    }
}

}  // namespace trawlix
