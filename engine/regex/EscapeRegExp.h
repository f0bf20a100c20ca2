// Plain text turned into a regular expression that matches it literally, as
// the search form and the command-line front end do when RegExp is off. Any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

// A backslash goes before each of $ ( ) * + . ? [ ] \ ^ { }; every other
// character is copied as it is. The vertical bar is deliberately not in the
// set, so "cat|dog" typed as plain text still finds either word.
std::u16string EscapeRegExp(std::u16string_view text);

// The text that an expression made of literal characters alone matches:
// characters other than the metacharacters \ ^ $ . | ? * + ( ) [ ] { }, and
// a backslash before ASCII punctuation (as EscapeRegExp writes it). Nothing
// for any other expression, or an empty one.
std::optional<std::u16string> LiteralOf(std::u16string_view pattern);

// The literal texts of an expression that is nothing but them, as
// alternatives: split at each vertical bar that no backslash escapes, each
// part a LiteralOf. Nothing for any other expression.
std::optional<std::vector<std::u16string>> AlternativesOf(std::u16string_view pattern);

}  // namespace trawlix
