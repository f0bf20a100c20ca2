// Windows only: the program's paths as the system takes them, and what the
// system says about an open file in the terms of Platform.h. Shared by the
// Windows twins of the platform layer and of the safe save. Stateless; any
// thread.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "engine/platform/Platform.h"

namespace trawlix {

// The wide, absolute form of a path in the program's narrow form (Charset.h:
// DecodePath), with the \\?\ prefix, so that neither the length limit of
// 260 characters nor the old device names (a file called "nul") get in the
// way. A bare drive "C:" is that drive's root, as the walk lists it. Empty
// when the path is empty or holds a NUL.
std::wstring SystemPath(const std::string& path);
std::wstring SystemPath(const std::u16string& path);

// The program's narrow form of a wide name or path.
std::string NarrowPath(const std::wstring& wide);

// The status of an open handle: identity from the volume's serial number and
// the file's index, the size, the last write time; the kind from the
// attributes (a symbolic link or junction, when opened as itself, is a Link).
bool HandleStatus(HANDLE handle, TFileStatus& status);

// The handle below a descriptor of the C library, or INVALID_HANDLE_VALUE.
HANDLE HandleOf(int fd);
// A descriptor that owns handle (closing it closes the handle), or -1 with
// the handle closed.
int DescriptorOf(HANDLE handle, bool writable);

// The path of an open file or folder as the system names it now, in the
// \\?\ form with links resolved; empty, with GetLastError set, when it
// cannot tell.
std::wstring FinalPathOfHandle(HANDLE handle);
std::wstring FolderPathOf(int dirFd);

// Records err as this thread's LastError().
void SetLastPlatformError(DWORD err);

}  // namespace trawlix

#endif
