// The extended attributes of a file (POSIX ACLs among them, as
// system.posix_acl_access and system.posix_acl_default), copied onto another
// file. Plain getxattr/setxattr calls; stateless; any thread.
#pragma once

namespace trawlix {

// Gives the file open at toFd exactly the extended attributes of the file
// open at fromFd (names and values), removing any others it has. False when one of
// them cannot be read, set or removed (no right to, not supported there): the
// copy would then not be the same file.
bool CopyExtendedAttributes(int fromFd, int toFd);

}  // namespace trawlix
