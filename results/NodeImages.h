// The names of the pictures of the window's image list: what a node shows and
// what the actions refer to. The result tree sets them, the window draws them,
// trawlix-find reads them. Any thread.
#pragma once

namespace trawlix {

enum TNodeImage : int {
    niDone = 0,            // a search that ended without error; a finished folder
    niRunning = 1,         // a search whose job runs; a folder not finished yet
    niFile = 2,            // a matching file
    niFailed = 3,          // a search that received an error or was aborted
    niError = 4,           // an error message
    niMatchLine = 5,       // a line on which a match begins
    niContextGap = 22,     // a context line with hidden lines next to it
    niContextClosed = 23,  // a context line without hidden lines on either side
    niAbort = 24,          // the Abort command
    niReplace = 25,        // the Replace command
    niRefresh = 26,        // the Refresh command
    niCopy = 27,           // the Copy Location command
    niRemove = 28,         // the Remove command
};

// The image list holds this many pictures, indices 0 to 28; those without a
// name above are not used by any node.
constexpr int kNodeImageCount = 29;

}  // namespace trawlix
