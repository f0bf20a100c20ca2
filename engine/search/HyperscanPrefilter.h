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

    // The same for a text given piece by piece (a large file read in the
    // same small stretch of memory): found once any match ends in what was
    // given so far, or when Hyperscan cannot tell. The caller checks that
    // the whole text is well-formed UTF-8 before it trusts a "not found".
    // Uses the thread's scratch space, which must outlive it.
    class TStream {
    public:
        ~TStream();
        TStream(const TStream&) = delete;
        TStream& operator=(const TStream&) = delete;
        // False once found.
        bool Scan(std::string_view piece);
        // The end of the text; true when found.
        bool Finish();

    private:
        friend class THyperscanPrefilter;
        TStream(void* stream, void* scratch) : FStream(stream), FScratch(scratch) {}
        void* FStream;  // hs_stream_t, null once closed
        void* FScratch;
        bool FFound = false;
    };
    // Null when no stream can be opened (then the caller reads the text whole).
    std::unique_ptr<TStream> NewStream(TScratch& scratch) const;

private:
    THyperscanPrefilter(void* database, void* streaming, THyperscanPattern::TKind kind)
        : FDatabase(database), FStreaming(streaming), FKind(kind) {}

    void* FDatabase;   // hs_database_t, block mode
    void* FStreaming;  // hs_database_t, streaming mode; may be null
    THyperscanPattern::TKind FKind;
};

}  // namespace trawlix
