// A file-level prefilter by Hyperscan: the search expression rewritten for
// it (HyperscanPattern.h) and compiled once per search to a block-mode
// database without start offsets, asked only whether any match exists at
// all. A text in which it finds none cannot match the expression; PCRE2
// makes every count, match and replacement of the texts it lets through.
// Only for well-formed UTF-8 (Hyperscan's UTF-8 mode is undefined on
// anything else). The database is read-only and shared by the threads of a
// search; each thread scans with a scratch space of its own.
//
// Built in where the library was found (TRAWLIX_HYPERSCAN); elsewhere, and
// on a processor it does not support, there is none and every file takes
// PCRE2 alone, as before.
#pragma once

#include <memory>
#include <string_view>

#include "engine/regex/HyperscanPattern.h"

namespace trawlix {

class THyperscanPrefilter {
public:
    // The scratch space of one thread, for one prefilter.
    class TScratch {
    public:
        ~TScratch();
        TScratch(const TScratch&) = delete;
        TScratch& operator=(const TScratch&) = delete;

    private:
        friend class THyperscanPrefilter;
        explicit TScratch(void* scratch) : FScratch(scratch) {}
        void* FScratch;  // hs_scratch_t
    };

    // Null when there is no Hyperscan here, or the rewriting is skipped, or
    // Hyperscan refuses it (an expression that can match the empty text,
    // one too large for it).
    static std::unique_ptr<const THyperscanPrefilter> For(std::u16string_view pattern, bool ignoreCase);
    // Whether this build has Hyperscan and this processor runs it.
    static bool Available();

    ~THyperscanPrefilter();
    THyperscanPrefilter(const THyperscanPrefilter&) = delete;
    THyperscanPrefilter& operator=(const THyperscanPrefilter&) = delete;

    THyperscanPattern::TKind Kind() const { return FKind; }

    // For the calling thread; null when none can be allocated (then that
    // thread does without the prefilter).
    std::unique_ptr<TScratch> NewScratch() const;

    // False only when the text that the bytes encode holds no match of the
    // expression. bytes must be well-formed UTF-8. True when Hyperscan
    // cannot tell (a scan error, a text too long for one scan).
    bool MayMatch(std::string_view bytes, TScratch& scratch) const;

private:
    THyperscanPrefilter(void* database, THyperscanPattern::TKind kind) : FDatabase(database), FKind(kind) {}

    void* FDatabase;  // hs_database_t
    THyperscanPattern::TKind FKind;
};

}  // namespace trawlix
