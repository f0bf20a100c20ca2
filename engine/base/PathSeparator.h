// The separator between the parts of a path: "/" on Linux, "\" on Windows,
// where every path that the job reports is its root, a backslash and the
// rest. The system takes both there; this is the one the program writes.
#pragma once

namespace trawlix {

#ifdef _WIN32
constexpr char16_t kPathSeparator = u'\\';
constexpr char kPathSeparatorByte = '\\';
#else
constexpr char16_t kPathSeparator = u'/';
constexpr char kPathSeparatorByte = '/';
#endif

}  // namespace trawlix
