// The grep form: one line of output for each matching line of a file,
// PATH:LINE:TEXT (with the column, PATH:LINE:COLUMN:TEXT), the line as it is
// in the file, written as the search reports the file. The matching lines are
// the ones the file's node lists, by the same rule. The loop's thread.
#pragma once

#include <ostream>

#include "cli/OutputWriter.h"

namespace trawlix {

class TGrepWriter : public TOutputWriter {
public:
    TGrepWriter(std::ostream& out, bool column) : FOut(out), FColumn(column) {}
    void FileFound(const TTrawlixerNode& root, const std::u16string& path, std::span<const int32_t> vals) override;

private:
    std::ostream& FOut;
    bool FColumn;
};

}  // namespace trawlix
