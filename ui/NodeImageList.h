// ImageList1: the window's 29 pictures of 16 by 16 pixels, drawn here, one
// for each TNodeImage that a node or an action shows, plus plain ones for the
// indices that nothing uses. UI thread only (needs the application object).
#pragma once

#include <QIcon>
#include <QPixmap>

namespace trawlix {

class TNodeImageList {
public:
    // The picture at index (0 to 28); a null icon for any other index.
    static QIcon Icon(int index);
    static QPixmap Picture(int index);
};

}  // namespace trawlix
