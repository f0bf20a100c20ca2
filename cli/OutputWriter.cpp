// The writers of the tree, the paths and the counts, and the one factory of
// all output forms. The loop's thread.
#include "cli/OutputWriter.h"

#include <charconv>
#include <string>
#include <string_view>

#include "cli/Colour.h"
#include "cli/GrepWriter.h"
#include "engine/base/Exception.h"
#include "results/TrawlixNodes.h"
#include "results/TreeText.h"

namespace trawlix {

namespace {

// The whole tree, optionally with each file opened into its matching lines.
class TTreeWriter : public TOutputWriter {
public:
    TTreeWriter(std::ostream& out, bool lines, bool colour) : FOut(out), FLines(lines), FColour(colour) {}

    void SearchEnded(TTrawlixerNode& root) override {
        if (FLines) {
            TTreeNode* stop = root.GetNextSibling();
            for (TTreeNode* n = &root; n && n != stop; n = n->GetNext()) {
                auto* file = dynamic_cast<TTrawlixMatchNode*>(n);
                if (!file) continue;
                try {
                    file->DoDblClick();
                } catch (const std::exception& e) {
                    throw Exception(file->FilePath() + u": " + MessageOf(e));
                }
            }
        }
        // Only the matching lines have anything to paint.
        if (FColour && FLines) FOut << PaintedSubtreeText(&root);
        else FOut << EncodeOutput(SubtreeText(&root));
    }

private:
    std::ostream& FOut;
    bool FLines;
    bool FColour;
};

// Appends text as EncodeOutput has it. Most paths are ASCII, which every
// charset a locale can have writes as the same bytes: those are copied as
// they are, without a string of their own.
void AppendOutput(std::string& line, std::u16string_view text) {
    for (char16_t c : text)
        if (c >= 0x80) {
            line += EncodeOutput(text);
            return;
        }
    const size_t at = line.size();
    line.resize(at + text.size());
    for (size_t i = 0; i < text.size(); ++i) line[at + i] = static_cast<char>(text[i]);
}

// Each file's line is made in a buffer of the writer's and put into the
// stream in one piece.
class TPathsWriter : public TOutputWriter {
public:
    explicit TPathsWriter(std::ostream& out) : FOut(out) {}
    void FileFound(const TTrawlixerNode&, const std::u16string& path, std::span<const int32_t>) override {
        FLine.clear();
        AppendOutput(FLine, path);
        FLine += '\n';
        FOut.write(FLine.data(), static_cast<std::streamsize>(FLine.size()));
    }

private:
    std::ostream& FOut;
    std::string FLine;
};

class TCountsWriter : public TOutputWriter {
public:
    explicit TCountsWriter(std::ostream& out) : FOut(out) {}
    void FileFound(const TTrawlixerNode&, const std::u16string& path, std::span<const int32_t> vals) override {
        FLine.clear();
        AppendOutput(FLine, path);
        for (int32_t v : vals) {
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
            FLine += ':';
            FLine.append(digits, end);
        }
        FLine += '\n';
        FOut.write(FLine.data(), static_cast<std::streamsize>(FLine.size()));
    }

private:
    std::ostream& FOut;
    std::string FLine;
};

}  // namespace

std::unique_ptr<TOutputWriter> MakeOutputWriter(const TOptions& options, std::ostream& out, bool colour) {
    switch (options.FormOrDefault()) {
        case TForm::Paths: return std::make_unique<TPathsWriter>(out);
        case TForm::Counts: return std::make_unique<TCountsWriter>(out);
        case TForm::Grep: return std::make_unique<TGrepWriter>(out, options.Column, colour);
        case TForm::Tree: break;
    }
    return std::make_unique<TTreeWriter>(out, options.Lines, colour);
}

}  // namespace trawlix
