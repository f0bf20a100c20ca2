// Splitting and filling in the editor command, and the order in which the
// editors are tried. Any thread.
#include "ui/EditorCommand.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "ui/ProcessSpawn.h"

namespace trawlix {

// PlanEditor picks one of three sources for the command: the setting, an environment variable run
// inside a terminal, or the default application, for which the word list stays empty. The command
// text is split into words first and the file is put in afterwards, so blanks and quotes in a file
// name are never parsed. PlanEditor reads the environment, PATH and current folder through the
// TEditorSystem it is given, and CurrentSystem builds the one that asks the real process.
const std::vector<TTerminal> kTerminals = {
    {u"x-terminal-emulator", u"-e"},  // the desktop's choice on Debian and its kin
    {u"gnome-terminal", u"--"},
    {u"konsole", u"-e"},
    {u"xfce4-terminal", u"-x"},
    {u"xterm", u"-e"},
};

// One pass over the text. inWord, not word.empty(), tells whether a word is open, which is how a
// "" b comes out as three words with an empty one in the middle.
std::vector<std::u16string> SplitCommandWords(std::u16string_view command) {
    std::vector<std::u16string> words;
    std::u16string word;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char16_t c = command[i];
        if (c == u' ' || c == u'\t') {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has no defined content, so it is cleared before the next word
            // starts.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            if (++i == command.size()) throw Exception(std::u16string(u"The command ends with a backslash"));
            word += command[i];
        } else if (c == u'\'') {
            const size_t close = command.find(u'\'', i + 1);
            if (close == std::u16string_view::npos)
                throw Exception(std::u16string(u"The command has an unclosed quotation mark (')"));
            // The text is appended to the open word, so a'b c'd becomes the single word "ab cd". i
            // is left on the closing quote and the loop's own step passes it.
            word.append(command.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == u'"') {
            for (++i;; ++i) {
                if (i == command.size())
                    throw Exception(std::u16string(u"The command has an unclosed quotation mark (\")"));
                if (command[i] == u'"') break;
                if (command[i] == u'\\' && i + 1 < command.size() && (command[i + 1] == u'"' || command[i + 1] == u'\\'))
                    ++i;
                word += command[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// What is put in is not scanned again: a file named %l keeps its name, and %%f gives a literal %f
// without setting sawFile. sawFile is only ever set to true, so one flag, started at false, can
// collect over all words of a command.
std::u16string SubstituteWord(std::u16string_view word, std::u16string_view file, int32_t line, bool& sawFile) {
    std::u16string out;
    out.reserve(word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        // The last character has no successor; the null stands in for it, so a % at the very end
        // is copied as it is.
        const char16_t next = i + 1 < word.size() ? word[i + 1] : u'\0';
        if (word[i] != u'%' || (next != u'f' && next != u'l' && next != u'%')) {
            out += word[i];
            continue;
        }
        ++i;
        if (next == u'f') {
            out += file;
            sawFile = true;
        } else if (next == u'l') {
            const std::string digits = std::to_string(line);
            out.append(digits.begin(), digits.end());
        } else {
            out += u'%';
        }
    }
    return out;
}

std::u16string EditorSourceName(TEditorSource source) {
    switch (source) {
        case TEditorSource::Setting: return u"the Editor setting in Trawlix.ini";
        case TEditorSource::Visual: return u"$VISUAL";
        case TEditorSource::Editor: return u"$EDITOR";
        case TEditorSource::DefaultApplication: break;
    }
    return u"the default application";
}

namespace {

std::vector<std::u16string> WordsOf(std::u16string_view command, TEditorSource source) {
    try {
        return SplitCommandWords(command);
    } catch (const std::exception& e) {
        throw Exception(u"Cannot read the editor command of " + EditorSourceName(source) + u": " + MessageOf(e));
    }
}

// Uses the same two blanks as SplitCommandWords, so a value that passes here either gives at least
// one word or raises.
bool HasWord(const std::optional<std::u16string>& value) {
    return value && value->find_first_not_of(u" \t") != std::u16string::npos;
}

std::u16string LineOption(int32_t line) {
    const std::string digits = "+" + std::to_string(line);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

TEditorPlan PlanEditor(std::u16string_view setting, const TEditorSystem& system, std::u16string_view relative,
                       int32_t line) {
    std::u16string file(relative);
    if (file.empty() || file.front() != u'/') {
        std::u16string folder = system.CurrentFolder();
        // A folder that already ends in a slash gets no second one: "/" and "a.c" give "/a.c".
        if (folder.empty() || folder.back() != u'/') folder += u'/';
        file = folder + file;
    }
    TEditorPlan plan;
    if (HasWord(std::u16string(setting))) {
        plan.Source = TEditorSource::Setting;
        bool sawFile = false;
        for (const std::u16string& word : WordsOf(setting, plan.Source))
            plan.Words.push_back(SubstituteWord(word, file, line, sawFile));
        if (!sawFile) plan.Words.emplace_back(file);
        return plan;
    }
    std::optional<std::u16string> command = system.Environment("VISUAL");
    plan.Source = TEditorSource::Visual;
    // A variable that is set but blank counts as unset, so a blank $VISUAL still lets $EDITOR be
    // used.
    if (!HasWord(command)) {
        command = system.Environment("EDITOR");
        plan.Source = TEditorSource::Editor;
    }
    if (HasWord(command)) {
        for (const TTerminal& terminal : kTerminals) {
            if (!system.OnPath(terminal.Program)) continue;
            plan.Words = {terminal.Program, terminal.RunOption};
            for (std::u16string& word : WordsOf(*command, plan.Source)) plan.Words.push_back(std::move(word));
            plan.Words.push_back(LineOption(line));
            plan.Words.emplace_back(file);
            return plan;
        }
    }
    // Also reached with a usable variable but no terminal, when Source still names that variable
    // and has to be set back.
    plan.Source = TEditorSource::DefaultApplication;
    plan.Words.clear();
    return plan;
}

TEditorSystem CurrentSystem() {
    TEditorSystem system;
    system.Environment = [](const char* name) -> std::optional<std::u16string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return DecodePath(value);
    };
    system.OnPath = [](const std::u16string& name) { return ProgramOnPath(EncodePath(name)); };
    system.CurrentFolder = [] {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::current_path(error);
        return error ? std::u16string(u"/") : DecodePath(folder.native());
    };
    return system;
}

}  // namespace trawlix
