// Exception: message storage and conversion. Any thread.
#include "engine/base/Exception.h"

#include "engine/base/Utf.h"

namespace trawlix {

// FMessage is declared before FUtf8 and so is initialised first; the conversion must read the
// member, because the parameter of the same text has been moved from.
Exception::Exception(std::u16string message)
    : FMessage(std::move(message)), FUtf8(Utf16ToUtf8(FMessage)) {}

Exception::Exception(const std::string& utf8Message)
    : FMessage(Utf8ToUtf16(utf8Message)), FUtf8(utf8Message) {}

std::u16string MessageOf(const std::exception& e) {
    if (auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
    return Utf8ToUtf16(e.what());
}

}  // namespace trawlix
