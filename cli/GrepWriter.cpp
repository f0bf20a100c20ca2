// TGrepWriter. The loop's thread.
#include "cli/GrepWriter.h"

#include <memory>

#include "engine/TextFile.h"
#include "engine/Utf.h"
#include "results/MatchingLines.h"

namespace trawlix {

void TGrepWriter::FileFound(const TTrawlixerNode& root, const std::u16string& path, std::span<const int32_t>) {
    TTextEncodingKind kind = tekAnsi;
    const auto text = std::make_shared<const std::u16string>(LoadTextFile(path, kind));
    const IMatchCollection2 matches = MatchesOfSearch(root, text);
    const std::string prefix = EncodeOutput(path) + ':';
    const std::u16string_view t = *text;
    WalkMatchingLines(t, matches, [&](const TMatchingLine& line) {
        FOut << prefix << line.LineNumber << ':';
        // Columns count bytes of the line's UTF-8 form from 1, as editors
        // and ripgrep count them, whatever the output's charset.
        if (FColumn) FOut << Utf16ToUtf8(t.substr(line.Start, line.FirstMatch - line.Start)).size() + 1 << ':';
        FOut << EncodeOutput(t.substr(line.Start, line.End - line.Start)) << '\n';
    });
}

}  // namespace trawlix
