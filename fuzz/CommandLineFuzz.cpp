// Fuzz target: the command-line reader on arbitrary arguments. No crash; an
// error is raised only for a switch argument, with a message; the folder and
// expression come from the arguments by their number. The fuzzer's thread.
//
// Input: the arguments as UTF-8 (any bytes, decoded as file names are),
// separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/CommandLine.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/EscapeRegExp.h"

namespace {

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "CommandLineFuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace trawlix;
    std::vector<std::u16string> args;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= bytes.size() && size > 0;) {
        const size_t end = std::min(bytes.find('\0', start), bytes.size());
        args.push_back(Utf8ToUtf16(bytes.substr(start, end - start)));
        start = end + 1;
    }

    TSearchInputs inputs;
    inputs.Folder = u"folder";
    inputs.Pattern = u"pattern";
    TCommandLineAction action = TCommandLineAction::None;
    try {
        action = ReadCommandLine(args, inputs);
    } catch (const Exception& e) {
        Check(!args.empty() && TakenAsSwitchArgument(args[0]), "raised without a switch argument");
        Check(!e.Message().empty(), "error without a message");
        return 0;
    }
    const bool dropFirst = !args.empty() && (args[0] == u"--" || TakenAsSwitchArgument(args[0]));
    const size_t positional = args.size() - (dropFirst ? 1 : 0);
    switch (action) {
        case TCommandLineAction::None: Check(positional == 0 || positional >= 5, "nothing done"); break;
        case TCommandLineAction::FocusPattern: Check(positional == 1, "folder alone"); break;
        case TCommandLineAction::StartSearch: Check(positional >= 2 && positional <= 4, "search started"); break;
    }
    if (positional >= 1 && positional <= 4) Check(inputs.Folder == args[args.size() - positional], "folder");
    if (positional >= 2 && positional <= 4) Check(inputs.Pattern == args.back(), "expression");
    Check(inputs.Expression() == (inputs.RegExp ? inputs.Pattern : EscapeRegExp(inputs.Pattern)), "expression");
    Check(inputs.CountMatches >= ncFiles && inputs.CountMatches <= ncSubMatches, "counting mode");
    return 0;
}
