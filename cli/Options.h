// trawlix-find's options: what the command line asks for besides the search
// itself, the help text and the version. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

constexpr std::string_view kProgram = "trawlix-find";
constexpr std::string_view kVersion = "0.1.0";
extern const std::string_view kHelp;

// How the results are printed.
enum class TForm {
    Tree,    // the result tree, once the search has ended
    Paths,   // one path a line, as each file is found
    Counts,  // PATH:COUNT[:COUNT...], as each file is found
    Grep,    // PATH:LINE[:COLUMN]:TEXT for each matching line, as each file is found
};

// When --grep and --lines colour their output.
enum class TColorMode { Auto, Always, Never };

struct TOptions {
    std::optional<TForm> Form;
    bool Lines = false;          // the tree with each file's matching lines
    bool Column = false;         // the grep form with the first match's column
    bool NoMessages = false;     // nothing said about entries that could not be searched
    TColorMode Color = TColorMode::Auto;
    std::optional<std::u16string> ReplaceWith;
    int32_t TabSize = 4;
    bool Help = false;
    bool Version = false;
    std::vector<std::u16string> Words;      // not options, before "--"
    std::vector<std::u16string> AfterDashes;

    TForm FormOrDefault() const { return Form.value_or(TForm::Tree); }
};

// Fills options from args (without the program's own path). Empty on success,
// else the message of the first bad option. Stops early at --help and
// --version, which win over whatever follows them.
std::string ParseOptions(const std::vector<std::string>& args, TOptions& options);

// An argument as text: the bytes read with the same lossless mapping as file
// names, so that a filter can name any file.
std::u16string DecodeArgument(std::string_view bytes);

// Text for the output and the messages: in the locale's charset, as the
// arguments are read, so that a name comes out with the bytes it has on disk
// and a file's line as it is in the file.
std::string EncodeOutput(std::u16string_view text);

}  // namespace trawlix
