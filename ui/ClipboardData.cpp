// Clipboard data with the exact bytes of paths. UI thread.
#include "ui/ClipboardData.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "ui/GioDesktop.h"

namespace trawlix {

QMimeData* TextMimeData(const std::u16string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdU16String(text));
    const std::string bytes = EncodePath(text);
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // After setText, so that both formats carry the bytes themselves.
    data->setData(QStringLiteral("text/plain"), raw);
    data->setData(QStringLiteral("text/plain;charset=utf-8"), raw);
    return data;
}

QMimeData* PathsMimeData(const std::u16string& text) {
    QMimeData* data = TextMimeData(text);
    QByteArray uris;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string path = text.substr(start, end - start);
        if (!path.empty() && path.front() == u'/') {
            try {
                uris += QByteArray::fromStdString(GioFileUri(EncodePath(path))) + "\r\n";
            } catch (const Exception&) {
                // No URI for it; the text still names it.
            }
        }
        start = end + 1;
        if (start < text.size() && text[start - 1] == u'\r' && text[start] == u'\n') ++start;
    }
    if (!uris.isEmpty()) data->setData(QStringLiteral("text/uri-list"), uris);
    return data;
}

}  // namespace trawlix
