// The regular-expression service: the object that all matching goes through
// (IRegExp2, made by CoRegExp::Create) and its match collection, match and
// sub-match views. An object and every collection it returns stay on the
// thread that made them.
//
// Dialect: PCRE2 (16-bit, UTF, invalid UTF tolerated) with options chosen to
// come close to the ECMAScript-3-style syntax of the component it replaces;
// docs/syntax.md describes it for users.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

// Offsets of one Execute run: for each match, (groups + 1) pairs of start/end
// code-unit offsets; -1/-1 marks a group that did not take part.
struct TMatchData {
    std::shared_ptr<const std::u16string> Subject;
    int Groups = 0;                  // number of capture groups of the pattern
    std::vector<int32_t> Offsets;    // 2 * (Groups + 1) per match
};

class ISubMatches {
public:
    ISubMatches(std::shared_ptr<const TMatchData> data, int match) : FData(std::move(data)), FMatch(match) {}
    // The number of capture groups.
    int Count() const { return FData->Groups; }
    // std::nullopt stands for the component's Empty: the group did not take
    // part in the match. A group that matched the empty string gives u"".
    std::optional<std::u16string> Item(int index) const;
    // Cheap form of "Item(index) is Empty".
    bool IsEmpty(int index) const;

private:
    std::shared_ptr<const TMatchData> FData;
    int FMatch;
};

class IMatch2 {
public:
    IMatch2(std::shared_ptr<const TMatchData> data, int match) : FData(std::move(data)), FMatch(match) {}
    // Start of the match, 0-based, in UTF-16 code units of the text passed.
    int FirstIndex() const;
    int Length() const;
    std::u16string Value() const;
    ISubMatches SubMatches() const { return ISubMatches(FData, FMatch); }

private:
    std::shared_ptr<const TMatchData> FData;
    int FMatch;
};

class IMatchCollection2 {
public:
    explicit IMatchCollection2(std::shared_ptr<const TMatchData> data) : FData(std::move(data)) {}
    int Count() const;
    // index from 0 to Count() - 1; anything else raises.
    IMatch2 Item(int index) const;

private:
    std::shared_ptr<const TMatchData> FData;
};

class IRegExp2 {
public:
    virtual ~IRegExp2() = default;

    virtual void SetPattern(const std::u16string& pattern) = 0;
    virtual const std::u16string& Pattern() const = 0;
    virtual void SetIgnoreCase(bool value) = 0;
    virtual bool IgnoreCase() const = 0;
    virtual void SetMultiline(bool value) = 0;
    virtual bool Multiline() const = 0;
    virtual void SetGlobal(bool value) = 0;
    virtual bool Global() const = 0;

    // True when the pattern matches anywhere in the text. Raises on a pattern
    // that does not compile or a match that cannot be carried out.
    virtual bool Test(std::u16string_view text) = 0;
    // All matches in text order when Global, else at most the first.
    virtual IMatchCollection2 Execute(std::shared_ptr<const std::u16string> text) = 0;
    IMatchCollection2 Execute(const std::u16string& text) {
        return Execute(std::make_shared<const std::u16string>(text));
    }
    // The text with every match (Global) or the first one replaced; the
    // replacement uses $$, $&, $`, $', $n and $nn. Raises when the result
    // would be longer than any text the system reads (2^31 - 1 code units).
    virtual std::u16string Replace(std::u16string_view text, std::u16string_view replacement) = 0;
    // What Replace does, match by match in text order: visit gets the
    // code-unit range of each match that Replace replaces and the text that
    // takes its place (valid for the call only), so Replace's result is the
    // text with each range swapped for its text. Keeps nothing of the matches
    // already visited, so a caller that builds its own result as it goes
    // needs no more memory than that result. Raises as Replace does (also
    // after some matches were visited) when the result would be too long.
    using TReplacementVisitor = std::function<void(int32_t start, int32_t end, std::u16string_view with)>;
    virtual void ForEachReplacement(std::u16string_view text, std::u16string_view replacement,
                                    const TReplacementVisitor& visit) = 0;

    // Every match (Global) or the first, in text order, handed to visit as
    // 2 * (groups + 1) start/end offsets of the match and of each capture
    // group (-1/-1 for a group that did not take part), valid for the call
    // only; stops early when visit returns false. Keeps nothing, so counting
    // needs memory for one match only, however many a text holds. Raises as
    // Execute does.
    using TMatchVisitor = std::function<bool(std::span<const int32_t> offsets)>;
    virtual void ForEachMatch(std::u16string_view text, const TMatchVisitor& visit) = 0;
};

class CoRegExp {
public:
    static std::unique_ptr<IRegExp2> Create();
    // The same service that never uses JIT code: what Create falls back to
    // where JIT code cannot be made, offered so that both paths can be run
    // and compared.
    static std::unique_ptr<IRegExp2> CreateWithoutJit();
};

}  // namespace trawlix
