// WithLineRules: one pass over the expression that knows just enough of
// PCRE2's syntax to tell a ^ that is an anchor from one that is text, a class
// negation, a callout's delimiter or an option reset, and to follow where
// inline (?m) and (?x) are in force. Any thread.
#include "engine/regex/LineRules.h"

#include <algorithm>
#include <vector>

namespace trawlix::pcre {
namespace {

// ^ that holds where PCRE2's multi-line ^ holds, except between the CR and
// the LF of a pair unless the search started there. The group keeps
// PCRE2's start-of-line optimisation: every branch still begins with ^.
constexpr std::u16string_view kLineStart = u"(?:^(?:\\G|(?!(?<=\\r)\\n)))";
// Never run; naming LF in it keeps PCRE2 from passing over the LF of a
// CR LF pair when a search fails at the CR.
constexpr std::u16string_view kNamesLf = u"(?(DEFINE)\\n)";

bool IsLower(char16_t c) { return c >= u'a' && c <= u'z'; }
bool IsLetter(char16_t c) { return IsLower(c) || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

class TLexer {
public:
    TLexer(std::u16string_view pattern, bool multiLine) : FP(pattern), FFlags{multiLine, false} {}

    std::u16string Run() {
        FOut.reserve(FP.size() + kNamesLf.size() + 16);
        while (FI < FP.size()) {
            const char16_t c = FP[FI];
            if (c == u'\\') {
                Escape();
            } else if (c == u'[') {
                Class();
            } else if (c == u'(') {
                Open();
            } else if (c == u')') {
                if (!FStack.empty()) {
                    FFlags = FStack.back();
                    FStack.pop_back();
                }
                Copy(1);
            } else if (c == u'#' && FFlags.Extended) {
                // A comment runs to the next line end.
                while (FI < FP.size() && FP[FI] != u'\n' && FP[FI] != u'\r') Copy(1);
                if (FI < FP.size()) Copy(1);
                else FEndsInComment = true;
            } else if (c == u'^' && FFlags.Multi) {
                FOut += kLineStart;
                ++FI;
            } else {
                Copy(1);
            }
        }
        if (FEndsInQuote) FOut += u"\\E";
        if (FEndsInComment) FOut += u'\n';
        FOut += kNamesLf;
        return std::move(FOut);
    }

private:
    struct TFlags {
        bool Multi;
        bool Extended;
    };

    char16_t At(size_t i) const { return i < FP.size() ? FP[i] : u'\0'; }

    void Copy(size_t n) {
        n = std::min(n, FP.size() - FI);
        FOut.append(FP.substr(FI, n));
        FI += n;
    }

    // Copies up to and including the next c (or to the end).
    void CopyThrough(char16_t c) {
        while (FI < FP.size() && FP[FI] != c) Copy(1);
        Copy(1);
    }

    // At a backslash, in a class or not.
    void Escape() {
        const char16_t c = At(FI + 1);
        if (c == u'Q') {
            Copy(2);
            for (;;) {
                if (FI >= FP.size()) {
                    FEndsInQuote = true;
                    return;
                }
                if (FP[FI] == u'\\' && At(FI + 1) == u'E') {
                    Copy(2);
                    return;
                }
                Copy(1);
            }
        }
        if (c == u'c') {
            Copy(3);  // \c^ is a control character
        } else if ((c == u'p' || c == u'P' || c == u'x' || c == u'o' || c == u'N' || c == u'g' || c == u'k') &&
                   At(FI + 2) == u'{') {
            Copy(3);
            CopyThrough(u'}');  // \p{^L} is a negated property
        } else {
            Copy(2);
        }
    }

    // True when the [ at i opens a POSIX name ([:alpha:], [:^alpha:]) in a
    // class, as PCRE2 decides it.
    bool IsPosixName(size_t i) const {
        const char16_t term = At(i + 1);
        if (term != u':' && term != u'.' && term != u'=') return false;
        for (size_t j = i + 2; j < FP.size(); ++j) {
            if (FP[j] == u'\\' && (At(j + 1) == u']' || At(j + 1) == u'\\')) {
                ++j;
            } else if ((FP[j] == u'[' && At(j + 1) == term) || FP[j] == u']') {
                return false;
            } else if (FP[j] == term && At(j + 1) == u']') {
                return true;
            }
        }
        return false;
    }

    // At [: a class, up to and including its closing ]. Empty classes are
    // allowed, so a ] right after [ or [^ closes it.
    void Class() {
        Copy(1);
        if (At(FI) == u'^') Copy(1);
        if (At(FI) == u']') {
            Copy(1);
            return;
        }
        while (FI < FP.size()) {
            const char16_t c = FP[FI];
            if (c == u'\\') {
                Escape();
            } else if (c == u'[' && IsPosixName(FI)) {
                const char16_t term = FP[FI + 1];
                Copy(2);
                while (FI < FP.size() && !(FP[FI] == term && At(FI + 1) == u']')) Copy(1);
                Copy(2);
            } else if (c == u']') {
                Copy(1);
                return;
            } else {
                Copy(1);
            }
        }
    }

    void Push() { FStack.push_back(FFlags); }

    // Applies the letters of (?imx-sx^) from i to the first : or ).
    void ApplyOptions(size_t i, size_t end) {
        bool on = true;
        for (; i < end; ++i) {
            switch (FP[i]) {
                case u'^': FFlags = {false, false}; break;
                case u'-': on = false; break;
                case u'm': FFlags.Multi = on; break;
                case u'x': FFlags.Extended = on; break;
                default: break;
            }
        }
    }

    // At (: a group of any kind, a comment, a verb, a callout, a reference.
    void Open() {
        const char16_t c1 = At(FI + 1);
        if (c1 == u'*') {
            // (*pla:...) and the like open a group; (*VERB), (*MARK:name),
            // (*:name) and the start options are read to their ).
            if (IsLower(At(FI + 2))) {
                Push();
                while (FI < FP.size() && FP[FI] != u':' && FP[FI] != u')') Copy(1);
                if (At(FI) == u':') Copy(1);
                else if (At(FI) == u')') {
                    FStack.pop_back();
                    Copy(1);
                }
            } else {
                CopyThrough(u')');
            }
            return;
        }
        if (c1 != u'?') {
            Push();
            Copy(1);
            return;
        }
        const char16_t c2 = At(FI + 2);
        switch (c2) {
            case u'#':
                CopyThrough(u')');
                return;
            case u'[':
                ExtendedClass();
                return;
            case u'C':
                Callout();
                return;
            case u'(':
                // A condition: a reference or a name is read to its ); an
                // assertion is a group of its own.
                Push();
                Copy(2);
                if (At(FI + 1) != u'?' && At(FI + 1) != u'*') CopyThrough(u')');
                return;
            case u'P':
                if (At(FI + 3) == u'<') {
                    Push();
                    CopyThrough(u'>');
                } else {
                    CopyThrough(u')');  // (?P=name), (?P>name)
                }
                return;
            case u'<':
                Push();
                if (At(FI + 3) == u'=' || At(FI + 3) == u'!') Copy(4);
                else CopyThrough(u'>');
                return;
            case u'\'':
                Push();
                Copy(3);
                CopyThrough(u'\'');
                return;
            case u'&':
            case u'R':
                CopyThrough(u')');
                return;
            default:
                break;
        }
        if (IsDigit(c2) || ((c2 == u'+' || c2 == u'-') && IsDigit(At(FI + 3)))) {
            CopyThrough(u')');  // (?1), (?+1), (?-1)
            return;
        }
        if (IsLetter(c2) || c2 == u'^' || c2 == u'-') {
            size_t end = FI + 2;
            while (end < FP.size() && (IsLetter(FP[end]) || FP[end] == u'^' || FP[end] == u'-')) ++end;
            if (At(end) == u')') {
                ApplyOptions(FI + 2, end);  // for the rest of the enclosing group
                Copy(end + 1 - FI);
                return;
            }
            if (At(end) == u':') {
                Push();
                ApplyOptions(FI + 2, end);
                Copy(end + 1 - FI);
                return;
            }
        }
        // (?: (?| (?> (?= (?! (?* and anything PCRE2 would refuse.
        Push();
        Copy(2);
    }

    // (?[ ... ]): classes and operators, where ^ is an operator.
    void ExtendedClass() {
        Copy(3);
        while (FI < FP.size()) {
            const char16_t c = FP[FI];
            if (c == u'\\') {
                Escape();
            } else if (c == u'[') {
                Class();
            } else if (c == u']' && At(FI + 1) == u')') {
                Copy(2);
                return;
            } else {
                Copy(1);
            }
        }
    }

    // (?C), (?C1), (?C"text") with any of PCRE2's delimiters, doubled to
    // stand for itself.
    void Callout() {
        Copy(3);
        const char16_t d = At(FI);
        if (d == u'`' || d == u'\'' || d == u'"' || d == u'^' || d == u'%' || d == u'#' || d == u'$' || d == u'{') {
            const char16_t close = d == u'{' ? u'}' : d;
            Copy(1);
            while (FI < FP.size()) {
                if (FP[FI] == close) {
                    if (At(FI + 1) == close) {
                        Copy(2);
                        continue;
                    }
                    Copy(1);
                    break;
                }
                Copy(1);
            }
        }
        CopyThrough(u')');
    }

    std::u16string_view FP;
    size_t FI = 0;
    std::u16string FOut;
    TFlags FFlags;
    std::vector<TFlags> FStack;
    bool FEndsInQuote = false;
    bool FEndsInComment = false;
};

}  // namespace

std::u16string WithLineRules(std::u16string_view pattern, bool multiLine) {
    return TLexer(pattern, multiLine).Run();
}

}  // namespace trawlix::pcre
