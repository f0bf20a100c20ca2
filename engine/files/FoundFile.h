// What a search read of a file that matched, and how a replace reaches that
// very file again, by descriptors: the folder that the search listed, opened
// below the search's root folder and checked by device and inode, and in it
// the file, checked the same way. Every later step of a save is made
// relative to that opened folder, so a folder or file swapped for a link (or
// for another folder or file) in between cannot send it elsewhere.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"

namespace trawlix {

// The file as the search read it: device and inode of the descriptor that it
// read, and of the folder whose listing held its name.
struct TFoundFile {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    uint64_t FolderDev = 0;
    uint64_t FolderIno = 0;
    // False when the search did not read it (it could not be opened and was
    // matched as the empty text).
    bool Known = false;
    // The listing saw a regular file, so the search opened it without
    // following a link; a link found in its place now is not followed.
    bool Plain = false;
};

// The file read through fd, in the folder dev/ino, as the search records it.
inline TFoundFile FoundFileOf(int fd, uint64_t folderDev, uint64_t folderIno, bool plain) {
    TFoundFile found;
    TFileStatus status;
    // A file opened by its listed name lies on its folder's device.
    if (fd < 0 || !(plain ? DescriptorStatusIn(fd, folderDev, status) : DescriptorStatus(fd, status))) return found;
    found.Dev = status.Id.Device;
    found.Ino = status.Id.Inode;
    found.FolderDev = folderDev;
    found.FolderIno = folderIno;
    found.Known = true;
    found.Plain = plain;
    return found;
}

// A found file reached again: the folder that holds its entry (the listed
// folder, or for a file that the search read through a link the folder of
// the link's target), its name there, and what it is now.
struct TReachedFile {
    std::shared_ptr<const TFd> Folder;  // shared with a TFolderCache
    std::string Name;
    struct stat St {};
    int Dir() const { return Folder ? Folder->Get() : -1; }
};

// The folder reached last, kept for the next file of the same folder, which
// then reaches it without a walk. One per thread.
struct TFolderCache {
    std::string Rel;
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    std::shared_ptr<const TFd> Fd;
};

// Reaches the file named name in the folder folder (a path relative to the
// search's root folder, open at rootFd; empty for the root itself). The
// folder is opened beneath the root without links where it can be, else
// component by component (the search follows links to folders), and must be
// the folder that the search listed; the file must be the one it read. Empty
// when reached; else why not, for the user: "no longer exists", "replaced by
// another file since the search", "its folder was replaced since the
// search", "not a regular file", "could not be read by the search", or the
// system's message.
// cache, when given, is used and updated.
std::u16string ReachFoundFile(int rootFd, const std::string& folder, const std::string& name, const TFoundFile& found,
                              TReachedFile& out, TFolderCache* cache = nullptr);

// Reaches the file that path leads to now (links followed), for a save that
// has no search behind it. Empty, with exists false, when there is none yet
// (out then holds its folder and name); the system's message when its folder
// cannot be opened.
std::u16string ReachPath(const std::u16string& path, TReachedFile& out, bool& exists);

// Opens the folder at path, following links, for a replace's root.
int OpenRootFolder(const std::u16string& path);

}  // namespace trawlix
