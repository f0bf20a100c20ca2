// trawlix-find: the run in its steps (read the command line, check what it
// names, search, print, replace) and the exit status. The calling thread plays
// the UI thread for the search.
#include "cli/TrawlixFind.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "cli/FdOutput.h"
#include "cli/Interrupt.h"
#include "cli/Options.h"
#include "cli/Colour.h"
#include "cli/OutputPacer.h"
#include "cli/OutputWriter.h"
#include "cli/ProgressLine.h"
#include "cmdline/CommandLine.h"
#include "engine/base/Charset.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/regex/RegExp.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/EventLoop.h"
#include "engine/search/Trawlixer.h"
#include "results/TrawlixNodes.h"
#include "results/TreeNodes.h"
#include "results/UndoJournal.h"

namespace trawlix {

namespace {

// A message must stay one line on a terminal, whatever an error text holds.
std::string OneLine(std::u16string_view text) {
    std::string line = EncodeOutput(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

void Message(std::ostream& err, std::string_view text) { err << kProgram << ": " << text << '\n'; }

void TryHelp(std::ostream& err) { err << "Try '" << kProgram << " --help' for more information.\n"; }

int UsageError(std::ostream& err, std::string_view text) {
    Message(err, text);
    TryHelp(err);
    return 2;
}

// One search's world: the loop that plays the UI thread, the tree, and the
// dispatcher the run installs, given back when it ends, so that a run inside
// a test program leaves nothing behind.
class TSession {
public:
    TSession() : FPrevDispatcher(MainDispatcher()) { SetMainDispatcher(&Loop); }
    ~TSession() {
        Nodes.Clear();
        // The finished job's thread may still be winding down; it must be gone
        // before the loop it posts to.
        TTrawlixer::TerminateAll();
        SetMainDispatcher(FPrevDispatcher);
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TEventLoop Loop;
    TTreeNodes Nodes;

private:
    IDispatcher* FPrevDispatcher;
};

// ---- reading the command line

// The search inputs from the words of the command line, or the exit status of
// a usage error, told on err.
std::optional<int> ReadInputs(const TOptions& options, TSearchInputs& inputs, std::ostream& err) {
    // A first argument that holds a second "/", or that names a folder and
    // holds a letter that is no switch, is a folder, as in the window; "--"
    // ends the place where a switch argument may stand.
    std::optional<std::u16string> switches;
    auto words = std::span<const std::u16string>(options.Words);
    if (!words.empty() && TakenAsSwitchArgument(words.front())) {
        switches = words.front();
        words = words.subspan(1);
    }
    std::vector<std::u16string> positional(words.begin(), words.end());
    positional.insert(positional.end(), options.AfterDashes.begin(), options.AfterDashes.end());

    // Told when a switch argument is refused although it names a folder:
    // "trawlix-find /tmp x" is an easy slip.
    auto refuse = [&](std::string_view text) {
        Message(err, text);
        TFileStatus st;
        if (switches && PathStatus(EncodePath(*switches), true, st) && st.Kind == TFileKind::Folder)
            Message(err, "to search the folder " + EncodeOutput(*switches) + ", give it after --: trawlix-find -- " +
                             EncodeOutput(*switches) + " ...");
        TryHelp(err);
        return 2;
    };

    if (switches) {
        try {
            ApplySwitchArgument(*switches, inputs);
        } catch (const Exception& e) {
            return refuse(OneLine(e.Message()));
        }
    }
    if (positional.size() < 2) return refuse("FOLDER and EXPRESSION are needed");
    if (positional.size() > 4) return refuse("too many arguments: at most FOLDER FILES NOTFILES EXPRESSION");
    ApplyPositionalArguments(positional, inputs);
    return std::nullopt;
}

// ---- checking what it names

// Empty when the folder can be listed, else why not.
std::string FolderProblem(const std::u16string& folder) {
    const std::string path = EncodePath(folder);
    TFileStatus st;
    if (!PathStatus(path, true, st)) return EncodeOutput(SystemErrorText(LastError()));
    if (st.Kind != TFileKind::Folder) return "not a folder";
    if (TFolderListing listing(path); !listing.Opened()) return EncodeOutput(SystemErrorText(LastError()));
#ifndef _WIN32
    // Listing needs read access, reaching what is listed needs search access.
    if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
#endif
    return {};
}

// A filter written as the shell writes file patterns: "*.h", "?.txt".
bool LooksLikeShellPattern(std::u16string_view filter) {
    return !filter.empty() && (filter[0] == u'*' || filter[0] == u'?' || filter.find(u"*.") != filter.npos);
}

// The regular expression a shell pattern "*.EXT" means, or a general example.
std::string FilterExample(std::u16string_view filter) {
    if (filter.size() > 2 && filter.substr(0, 2) == u"*.") {
        const std::u16string_view ext = filter.substr(2);
        bool plain = true;
        for (char16_t c : ext)
            if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
                plain = false;
        if (plain) return "\\." + EncodeOutput(ext) + "$";
    }
    return "\\.h$";
}

// True when text holds a byte of an argument that the locale's charset could
// not read (kept as U+DC80..U+DCFF), which no expression can match.
bool HoldsUnreadBytes(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;  // a pair
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            return true;
        }
    }
    return false;
}

// The three expressions compiled as the search compiles them, before it
// starts: a rejected one is named, with a hint when a filter looks like a
// shell pattern, and no search (nor a partial tree) follows. False when one
// was rejected.
bool CheckExpressions(const TSearchInputs& inputs, std::ostream& err) {
    auto rejected = [](const std::function<std::unique_ptr<IRegExp2>()>& make) -> std::optional<std::u16string> {
        try {
            make()->Test(u"");
        } catch (const std::exception& e) {
            return MessageOf(e);
        }
        return std::nullopt;
    };
    struct TFilter {
        const char* Name;
        const std::u16string& Pattern;
    };
    auto unreadBytesHint = [&](const std::u16string& pattern) {
        if (HoldsUnreadBytes(pattern))
            Message(err, "it holds bytes that are no text in the locale's charset (" + LocaleCharset() +
                             "); set LC_ALL or LANG to the charset the names and files are written in");
    };
    for (const TFilter& f : {TFilter{"file filter", inputs.Files}, TFilter{"exclusion filter", inputs.NotFiles}}) {
        if (f.Pattern.empty()) continue;
        if (auto error = rejected([&] { return CreatePathFilter(f.Pattern); })) {
            Message(err, std::string(f.Name) + ": " + OneLine(*error));
            if (LooksLikeShellPattern(f.Pattern))
                Message(err, "the filters are regular expressions, for example " + FilterExample(f.Pattern));
            unreadBytesHint(f.Pattern);
            return false;
        }
    }
    // Plain text keeps "|" as the choice between texts; an empty choice
    // would list every file, so it is refused as the window refuses it.
    if (!inputs.RegExp) {
        try {
            CheckPlainTextAlternatives(inputs.Pattern);
        } catch (const std::exception& e) {
            Message(err, "expression: " + OneLine(MessageOf(e)));
            return false;
        }
    }
    const auto search = TCompiledSearch::Compile(inputs.SearchOptions());
    if (auto error = rejected([&] { return search->NewExpression(); })) {
        Message(err, "expression: " + OneLine(*error));
        unreadBytesHint(inputs.Expression());
        return false;
    }
    return true;
}

// ---- searching

struct TSearchOutcome {
    std::vector<std::u16string> Errors;  // the search's own error messages
    std::u16string FailedFile;           // where the error that ended it came from, if a file
    size_t Skipped = 0;                  // entries it could not search
    bool Stopped = false;                // ended early: the output failed, or a file's output could not be made
    int Interrupted = 0;                 // the signal that stopped it (Ctrl+C), or 0
    std::optional<std::u16string> WriterError;
};

// Runs the search to its end, handing each matching file to writer as it is
// reported and telling each entry it could not search as it comes (unless
// quiet), as grep and ripgrep do. The streamed forms' lines gather in out's
// buffer and go out as pacer has it; whatever goes to err (a message, the
// progress line) first sends them, so that the two outputs keep their order
// on a terminal. When writing fails (the reader went away, a full disk) or
// the writer raises, the search stops at once, and with a reader gone nothing
// more is told. A SIGINT, SIGTERM or SIGHUP stops it too, after what it found
// has gone out.
TSearchOutcome Search(TSession& session, TTrawlixerNode* root, const TSearchInputs& inputs, TOutputWriter& writer,
                      bool quiet, std::ostream& out, std::ostream& err, TProgressLine& progress) {
    TSearchOutcome outcome;
    TOutputPacer pacer(out);
    TInterruptGuard interrupt;
    bool stop = false;
    bool outputFailed = false;
    auto flush = [&] {
        if (!outputFailed && !pacer.Flush()) outputFailed = stop = true;
        return !outputFailed;
    };
    root->OnMatchFound = [&](const std::u16string& path, std::span<const int32_t> vals) {
        if (stop) return;
        // A streamed line must not land on the progress line; while lines
        // wait in the buffer, the line is not drawn again (see below).
        progress.Clear();
        try {
            writer.FileFound(*root, path, vals);
        } catch (const std::exception& e) {
            outcome.WriterError = MessageOf(e);
            stop = true;
            return;
        }
        if (!pacer.Wrote()) outputFailed = stop = true;
    };
    if (progress.Enabled())
        root->SetOnProgress([&](TTrawlixerNode*, const std::u16string& text) {
            if (progress.WouldDraw() && !flush()) return;
            progress.Show(text);
        });
    // The search waits for a folder or a file: what it found so far goes out.
    session.Loop.SetOnIdle([&] {
        if (stop) return;
        try {
            if (writer.Ready()) pacer.Wrote();
        } catch (const std::exception& e) {
            outcome.WriterError = MessageOf(e);
            stop = true;
            return;
        }
        flush();
    });
    root->Start(inputs.SearchOptions());
    // The root lets go of its job when the search ends; its list of what it
    // could not search is read after that.
    const std::shared_ptr<TTrawlixer> job = root->Trawlixer() ? root->Trawlixer()->shared_from_this() : nullptr;
    auto tellSkipped = [&] {
        if (!job) return;
        for (const TSkippedEntry& entry : job->Skipped(outcome.Skipped)) {
            if (!flush()) return;
            ++outcome.Skipped;
            if (quiet) continue;
            progress.Clear();
            Message(err, EncodeOutput(entry.Path) + ": " + OneLine(entry.Reason));
        }
    };
    session.Loop.RunUntil([&] {
        tellSkipped();
        if (interrupt.Signal() != 0) stop = true;
        return stop || !root->IsFinding();
    });
    session.Loop.SetOnIdle(nullptr);
    root->SetOnProgress(nullptr);
    root->OnMatchFound = nullptr;

    outcome.Errors = root->Errors();
    if (root->IsFinding()) {
        // Stopped from within: the root's own "Aborted by user" is no error of
        // the search.
        root->Abort();
        outcome.Stopped = true;
    }
    tellSkipped();
    flush();
    progress.Clear();
    if (job) outcome.FailedFile = job->FailedFile();
    outcome.Interrupted = interrupt.Signal();
    // Ends the program as the signal would have ended it, now that what was
    // found is out; returns only where the signal is handled elsewhere.
    if (outcome.Interrupted != 0) interrupt.Resend();
    return outcome;
}

// ---- replacing

void ListFiles(std::ostream& out, const char* heading, const std::vector<std::u16string>& paths) {
    if (paths.empty()) return;
    out << heading << ", " << paths.size() << " file(s):\n";
    for (const std::u16string& path : paths) out << "  " << EncodeOutput(path) << '\n';
}

void ListUntouched(std::ostream& out, const std::vector<TUntouchedFile>& untouched) {
    if (untouched.empty()) return;
    out << "Left untouched, " << untouched.size() << " file(s):\n";
    for (const TUntouchedFile& file : untouched)
        out << "  " << EncodeOutput(file.Path) << ": " << OneLine(file.Reason) << '\n';
}

int Replace(TTrawlixerNode* root, const std::u16string& with, std::ostream& out, std::ostream& err) {
    std::vector<TUntouchedFile> untouched;
    std::vector<std::u16string> changed;
    int64_t written = 0;
    // Ctrl+C or a SIGTERM while files are written stops the replace after
    // the file in hand, and the program then ends as the signal would have
    // ended it, after telling what was changed.
    TInterruptGuard interrupt;
    try {
        // No journal, no replace: nothing is written then.
        const std::unique_ptr<TUndoJournal> journal = TUndoJournal::Begin(UndoFolderPath(), root->RootPath());
        written = root->ReplaceAll(with, &untouched, &changed, [&interrupt] { return interrupt.Signal() != 0; },
                                   journal.get());
    } catch (const std::exception& e) {
        Message(err, OneLine(MessageOf(e)));
        ListFiles(out, "Changed before the error", changed);
        ListUntouched(out, untouched);
        return 2;
    }
    out << "Performed replace, " << written << " file(s) changed.\n";
    ListUntouched(out, untouched);
    if (interrupt.Signal() != 0) {
        ListFiles(out, "Changed before the interruption", changed);
        Message(err, "interrupted: the replace stopped after " + std::to_string(written) +
                         " file(s); no other file was touched");
        out.flush();
        interrupt.Resend();
        return 2;
    }
    return 0;
}

// Undoes the last replace and tells what it restored and what not.
int Undo(std::ostream& out, std::ostream& err) {
    TUndoOutcome undone;
    try {
        undone = UndoLastReplace(UndoFolderPath());
    } catch (const std::exception& e) {
        Message(err, OneLine(MessageOf(e)));
        return 2;
    }
    out << "Undid replace, " << undone.Restored.size() << " file(s) restored.\n";
    ListUntouched(out, undone.Untouched);
    if (!undone.KeptJournal.empty()) {
        out << "The journal is kept in " << EncodeOutput(undone.KeptJournal) << '\n';
        return 2;
    }
    return 0;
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
        int errColumns, bool outIsTerminal) {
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

    if (options.Undo) {
        if (options.ReplaceWith || options.Form || options.Lines || options.Column || !options.Words.empty() ||
            !options.AfterDashes.empty())
            return UsageError(err, "--undo goes alone");
        return Finish(out, err, Undo(out, err));
    }

    TSearchInputs inputs;  // the window's first-start state: no settings are read
    if (std::optional<int> status = ReadInputs(options, inputs, err)) return *status;
    if (std::string problem = FolderProblem(inputs.Folder); !problem.empty()) {
        Message(err, "cannot search '" + EncodeOutput(inputs.Folder) + "': " + problem);
        return 2;
    }
    if (!CheckExpressions(inputs, err)) return 2;

    // A replace prints its own summary; the search is shown with it only
    // when a form was asked for.
    const bool showSearch = !options.ReplaceWith || options.Form || options.Lines;
    const std::unique_ptr<TOutputWriter> writer =
        showSearch ? MakeOutputWriter(options, out, UseColour(options.Color, outIsTerminal))
                   : std::make_unique<TOutputWriter>();

    TSession session;
    TProgressLine progress(err, errIsTerminal, errColumns);
    auto* root = static_cast<TTrawlixerNode*>(session.Nodes.Add(nullptr, u"", &MakeNodeOf<TTrawlixerNode>));
    // The streamed forms print each file as it comes and never look at the
    // tree again; a replace and the tree form need its nodes.
    const bool streamed = options.FormOrDefault() != TForm::Tree && !options.ReplaceWith;
    root->Settings = TRootSettings{.TabSize = options.TabSize, .FileNodes = !streamed};
    const TSearchOutcome outcome = Search(session, root, inputs, *writer, options.NoMessages, out, err, progress);
    // Nothing more after an interruption: no tree, no summary, no replace.
    if (outcome.Interrupted != 0) return Finish(out, err, 2);

    if (outcome.WriterError) {
        Message(err, OneLine(*outcome.WriterError));
        return Finish(out, err, 2);
    }
    // As grep and ripgrep do, an entry that could not be searched makes the
    // status 2, unless the user asked for quiet.
    const bool skippedTold = !options.NoMessages && outcome.Skipped > 0;
    int status = !outcome.Errors.empty() || skippedTold ? 2 : root->TotalFilesFound() > 0 ? 0 : 1;
    if (!outcome.Stopped) {
        try {
            writer->SearchEnded(*root);
        } catch (const std::exception& e) {
            Message(err, OneLine(MessageOf(e)));
            return Finish(out, err, 2);
        }
    }
    // The error that ended the run is the last one; the tree shows its
    // message alone, the error output names the file beside it.
    for (size_t i = 0; i < outcome.Errors.size(); ++i) {
        const bool fromFile = i + 1 == outcome.Errors.size() && !outcome.FailedFile.empty();
        Message(err, (fromFile ? EncodeOutput(outcome.FailedFile) + ": " : std::string()) + OneLine(outcome.Errors[i]));
    }

    // Once the reader has gone, nothing more is done, the replace included: a
    // run cut short by "| head" must not go on writing files unseen. The flush
    // finds out whether the reader is still there.
    if (options.ReplaceWith && outcome.Errors.empty() && !outcome.Stopped && out.flush()) {
        if (Replace(root, *options.ReplaceWith, out, err) != 0) return Finish(out, err, 2);
    }
    return Finish(out, err, status);
}

}  // namespace

int RunTrawlixFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal,
                   int errColumns, bool outIsTerminal) {
    try {
        return Run(args, out, err, errIsTerminal, errColumns, outIsTerminal);
    } catch (const std::exception& e) {
        Message(err, OneLine(MessageOf(e)));
        return 2;
    }
}

}  // namespace trawlix
