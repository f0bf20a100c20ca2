// Fuzz target: reading arbitrary bytes as a text file, then writing the text
// back. No crash; LoadTextFile, LoadTextFileChecked and LoadTextFileContent
// agree; where the reader promises a round trip, SaveTextFile gives back
// exactly the bytes read; in every case the text written reads back as the
// same text of the same kind; and splicing matches back in as they were
// (what replace does with "$&") leaves the bytes as they were. The bytes are
// also read in a few named charsets, whose promise is checked the same way. The fuzzer's thread; the files live in a
// temporary folder of the process.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "engine/base/Charset.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "engine/files/TextSplice.h"
#include "engine/regex/RegExp.h"

namespace {

using namespace trawlix;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "TextFileFuzz: %s\n", what);
    std::abort();
}

std::string gFolder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "cannot create the input file");
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        Check(n > 0, "cannot write the input file");
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::string ReadBytes(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "cannot open the written file");
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

const char* const kCharsets[] = {"ISO-8859-1", "WINDOWS-1252", "SHIFT_JIS", "GB18030", "UTF-8"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "");
    const char* tmp = std::getenv("TMPDIR");
    gFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/trawlix-fuzz-XXXXXX";
    if (!mkdtemp(gFolder.data())) std::abort();
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = gFolder + "/in.txt";
    const std::string out = gFolder + "/out.txt";
    WriteBytes(in, data, size);
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    TTextEncodingKind kind = static_cast<TTextEncodingKind>(-1);
    const std::u16string text = LoadTextFile(DecodePath(in), kind);
    Check(kind == tekUtf16 || kind == tekUtf8 || kind == tekAnsi, "kind not written for a readable file");
    const TLoadedTextFile checked = LoadTextFileChecked(DecodePath(in));
    Check(checked.Opened && checked.Kind == kind && checked.Text == text, "LoadTextFileChecked disagrees");
    if (checked.NotRoundTrip.empty()) Check(EncodeText(text, kind) == bytes, "EncodeText breaks a promised round trip");

    SaveTextFile(DecodePath(out), text, kind);
    const std::string written = ReadBytes(out);
    Check(written == EncodeText(text, kind), "SaveTextFile wrote other bytes than EncodeText");
    if (checked.NotRoundTrip.empty()) Check(written == bytes, "SaveTextFile breaks a promised round trip");
    TTextEncodingKind again = static_cast<TTextEncodingKind>(-1);
    Check(LoadTextFile(DecodePath(out), again) == text && again == kind, "written text reads back otherwise");

    const TTextFileContent content = LoadTextFileContent(DecodePath(in));
    Check(content.Opened && content.Complete && content.Kind == kind && content.Text == text && content.Bytes == bytes,
          "LoadTextFileContent disagrees");
    static const std::unique_ptr<IRegExp2> words = [] {
        auto re = CoRegExp::Create();
        re->SetPattern(u"[a-z]+|\\s|\\u00e9");
        re->SetGlobal(true);
        return re;
    }();
    const TSplicedText same = ReplaceInFileBytes(*words, content, u"$&");
    if (same.Ok) Check(same.Bytes == bytes, "splicing the matches back in changes bytes");
    if (checked.NotRoundTrip.empty() && (kind != tekAnsi || IsLosslessCharset(LocaleCharset())))
        Check(same.Ok, "splicing refused a file that reads back exactly");
    const TSplicedText other = ReplaceInFileBytes(*words, content, u"<$&>");
    if (same.Ok) Check(other.Ok, "splicing refused other text where it took the same text");

    const char* charset = kCharsets[size % std::size(kCharsets)];
    const TLoadedTextFile named = LoadTextFileChecked(DecodePath(in), charset);
    Check(named.Opened, "named charset: not opened");
    if (named.Kind != tekAnsi) {
        Check(named.Kind == kind && named.Text == text, "named charset changes a marked file");
    } else if (named.NotRoundTrip.empty()) {
        Check(EncodeCharset(named.Text, charset) == bytes, "named charset breaks a promised round trip");
    }
    return 0;
}
