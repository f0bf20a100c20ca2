// TReadAhead: a pool of helper threads per job. SubmitListing, TakeListing and
// Take run on the job thread; HelperBody on the helpers; List, Read and
// TByteBudget on either.
#include "engine/ReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "engine/FileHandle.h"
#include "engine/ReadSeam.h"
#include "engine/ThreadPriority.h"
#include "engine/Utf.h"

namespace trawlix {

namespace {

// As LoadTextFile: a file of 2 GiB or more is one that cannot be opened.
constexpr off_t kMaxFileSize = off_t(1) << 31;

// The number of the helper that runs on this thread; -1 on any other thread.
thread_local int tHelper = -1;

}  // namespace

size_t TByteBudget::Acquire(size_t bytes) {
    const size_t want = std::min(bytes, FTotal);
    std::unique_lock lock(FMutex);
    FFreed.wait(lock, [&] { return FFree >= want; });
    FFree -= want;
    return want;
}

void TByteBudget::Release(size_t taken) {
    if (taken == 0) return;
    {
        std::lock_guard lock(FMutex);
        FFree += taken;
    }
    FFreed.notify_all();
}

namespace {

// Where reads land: the kernel copies file data into a page-aligned
// destination about three times as fast as into one a few bytes off (on the
// AMD machine of bench/README.md), and the heap gives 16-byte alignment only.
constexpr size_t kReadAlign = 4096;

struct TAlignedFree {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kReadAlign}); }
};

}  // namespace

struct TReadAhead::TWorker {
    TWorker(const TSearchOptions& options, std::shared_ptr<const TLiteralPrefilter> prefilter)
        : Matcher(options, std::move(prefilter)),
          Buffer(static_cast<char*>(::operator new[](kBufferBytes, std::align_val_t{kReadAlign}))) {
        // Touched once here, so reading never faults pages in (and never
        // takes the address-space lock that every other thread needs).
        std::memset(Buffer.get(), 0, kBufferBytes);
        if (!options.Files.empty()) Files = CreatePathFilter(options.Files);
        if (!options.NotFiles.empty()) NotFiles = CreatePathFilter(options.NotFiles);
    }
    TFileMatcher Matcher;
    std::unique_ptr<char[], TAlignedFree> Buffer;  // kBufferBytes, page-aligned
    std::unique_ptr<IRegExp2> Files;     // null: no such filter
    std::unique_ptr<IRegExp2> NotFiles;  // null: no such filter
};

namespace {

// Whether transparent huge pages are given to a mapping that asks for them
// ("always" or "madvise" in the kernel's setting).
bool HugePagesOnRequest() {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view setting(text, static_cast<size_t>(n));
    return setting.find("[always]") != std::string_view::npos || setting.find("[madvise]") != std::string_view::npos;
}

// A buffer for one large file, mapped for it alone and returned to the
// system whole when it goes: the heap would keep such blocks (one heap per
// thread), and the memory of a search would grow with every large file.
class TLargeBuffer {
public:
    TLargeBuffer() = default;
    explicit TLargeBuffer(size_t size) : FSize(size) {
        // In huge pages where the system gives them when asked: a large file
        // then faults in a few pages, not thousands (and unmapping it is as
        // quick); else every page is mapped in at once, which is quicker
        // than faulting them in one by one while reading.
        static const bool huge = HugePagesOnRequest();
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (huge ? 0 : MAP_POPULATE),
                         -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (huge) (void)::madvise(p, size, MADV_HUGEPAGE);
        FData = static_cast<char*>(p);
    }
    ~TLargeBuffer() { Free(); }
    TLargeBuffer(TLargeBuffer&& other) noexcept : FData(std::exchange(other.FData, nullptr)), FSize(other.FSize) {}
    TLargeBuffer& operator=(TLargeBuffer&& other) noexcept {
        Free();
        FData = std::exchange(other.FData, nullptr);
        FSize = other.FSize;
        return *this;
    }
    char* Data() const { return FData; }

private:
    void Free() {
        if (FData) ::munmap(FData, FSize);
        FData = nullptr;
    }
    char* FData = nullptr;
    size_t FSize = 0;
};

// The counters of the search whose file this thread reads now, if any:
// every read of a file goes through CountedRead.
thread_local TSearchCounters* tCounting = nullptr;

ssize_t CountedRead(int fd, char* buf, size_t n, off_t offset) {
    const ssize_t r = SeamRead(fd, buf, n, offset);
    if (r > 0 && tCounting) tCounting->Bytes.fetch_add(r, std::memory_order_relaxed);
    return r;
}

// Counts one file for the time its task is worked on.
class TCountingFile {
public:
    explicit TCountingFile(TSearchCounters* counters) : FCounters(counters) { tCounting = counters; }
    ~TCountingFile() {
        tCounting = nullptr;
        if (FCounters) FCounters->Files.fetch_add(1, std::memory_order_relaxed);
    }
    TCountingFile(const TCountingFile&) = delete;
    TCountingFile& operator=(const TCountingFile&) = delete;

private:
    TSearchCounters* const FCounters;
};

// One read, repeated only when a signal interrupted it.
size_t ReadOnce(int fd, char* buf, size_t n) {
    for (;;) {
        const ssize_t r = CountedRead(fd, buf, n, -1);
        if (r >= 0) return static_cast<size_t>(r);
        if (errno != EINTR) return 0;
    }
}

// How much a whole read takes in one call: the search's terminated flag is
// looked at between two, so that a stopped search stops reading within one
// step however large the file, for a cost that no file notices.
constexpr size_t kReadStep = size_t(1) << 20;

// Reads on from offset (the file offset when offset < 0) until n bytes, the
// end of the file, an error or a stop, in steps; what was read counts either
// way (a file that shrank, a device error).
size_t ReadSteps(int fd, char* buf, size_t n, off_t offset, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < n && !stop.load(std::memory_order_relaxed)) {
        const off_t at = offset < 0 ? -1 : offset + static_cast<off_t>(got);
        const ssize_t r = CountedRead(fd, buf + got, std::min(n - got, kReadStep), at);
        if (r > 0) got += static_cast<size_t>(r);
        else if (r < 0 && errno == EINTR) continue;
        else break;
    }
    return got;
}

// Whether anything can be read at offset: a file can give more than fstat
// says (the kernel's own files, /proc and the like, say 0 bytes).
bool MoreAt(int fd, off_t offset) {
    char c;
    for (;;) {
        const ssize_t r = CountedRead(fd, &c, 1, offset);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

// An entry gone since its folder was listed, or one of whose folders was
// renamed (ENOENT, ENOTDIR; ESRCH below /proc, for a process that has
// ended): nothing is left under its name, not even a link that leads
// nowhere.
bool Vanished(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsAncestor(const std::shared_ptr<const TAncestor>& chain, const struct stat& st) {
    for (const TAncestor* a = chain.get(); a; a = a->Parent.get())
        if (a->Dev == st.st_dev && a->Ino == st.st_ino) return true;
    return false;
}

// Closes a listing also when an error leaves it early.
struct TDirCloser {
    DIR* Dir;
    ~TDirCloser() {
        if (Dir) closedir(Dir);
    }
};

}  // namespace

TReadAhead::TReadAhead(const TSearchOptions& options, int helpers, const std::atomic<bool>& terminated)
    : FOptions(options), FPrefilter(MakePrefilter(options)), FTerminated(terminated) {
    for (int i = 0; i < helpers; ++i) FFreeLists.push_back(std::make_unique<TFreeList>());
    for (int i = 0; i < helpers; ++i) {
        try {
            FHelpers.emplace_back([this, i] { HelperBody(i); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, or none: the job thread does the rest itself
        }
    }
}

TReadAhead::~TReadAhead() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FQueue.clear();
    }
    FWork.notify_all();
    for (auto& t : FHelpers) t.join();
}

int TReadAhead::DefaultHelpers() {
    // The processors this process may run on, not all of the machine's: a
    // container or a pinned run gets no more helpers than it has cores. The
    // job thread mostly waits for the UI, so every core may read.
    unsigned n = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n <= 1) return 0;
    return static_cast<int>(n);
}

void TReadAhead::Queue(std::vector<std::shared_ptr<TTask>>& tasks) {
    if (tasks.empty() || FHelpers.empty()) return;
    const size_t n = tasks.size();
    {
        std::lock_guard lock(FMutex);
        for (auto& t : tasks) FQueue.push_back(std::move(t));
    }
    tasks.clear();
    // One wake-up per batch, not one per file: waking a sleeping thread is
    // the dearest thing a pool does.
    if (n >= FHelpers.size()) FWork.notify_all();
    else
        for (size_t i = 0; i < n; ++i) FWork.notify_one();
}

std::shared_ptr<TListTask> TReadAhead::SubmitListing(std::u16string path, std::string bytes, std::string childPrefix,
                                                     std::shared_ptr<const TAncestor> chain) {
    auto task = std::make_shared<TListTask>(std::move(path), std::move(bytes), std::move(childPrefix), std::move(chain));
    FListings.push_back(task);
    return task;
}

void TReadAhead::Release(std::shared_ptr<TListTask> listing) {
    if (!listing || listing->Lister < 0 || static_cast<size_t>(listing->Lister) >= FFreeLists.size()) return;
    TFreeList& list = *FFreeLists[static_cast<size_t>(listing->Lister)];
    std::lock_guard lock(list.Mutex);
    list.Listings.push_back(std::move(listing));
    list.Waiting.store(true, std::memory_order_relaxed);
}

void TReadAhead::Flush() { Queue(FListings); }

// Step 6 of the walk, reading: the entries of one listing in the file
// system's order. Hidden entries, "." and ".." are skipped; a folder that is
// one of its own ancestors is left out; files are kept by both filters.
void TReadAhead::List(TListTask& task, TWorker& worker) {
    std::vector<std::shared_ptr<TTask>> files;
    SeamBeforeOpen(task.Bytes);
    TDirCloser listing{opendir(task.Bytes.c_str())};
    // A folder removed or renamed since it was found is missed without a word;
    // the search's own folder was found by nobody, so its absence is told.
    if (!listing.Dir) {
        const int err = errno;
        const bool root = task.Path == FOptions.Folder;
        if (root || (err != ENOENT && err != ENOTDIR && !(err == ESRCH && Vanished(task.Bytes))))
            task.ListError = SystemErrorText(err);
    }
    if (listing.Dir) {
        const int dirFd = dirfd(listing.Dir);
        while (dirent* entry = readdir(listing.Dir)) {
            if (FTerminated.load(std::memory_order_acquire)) break;
            const char* name = entry->d_name;
            if (name[0] == '.') continue;
            std::string nameBytes(name);
            TListedEntry e;
            e.Path = task.Path + u'/' + DecodePath(nameBytes);

            bool isDir = entry->d_type == DT_DIR;
            bool isLink = entry->d_type == DT_LNK;
            const bool plain = entry->d_type == DT_REG;
            bool regular = plain;
            struct stat st;
            bool haveStat = false;
            if (entry->d_type == DT_UNKNOWN)
                isLink = fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (entry->d_type == DT_DIR || isLink || entry->d_type == DT_UNKNOWN) {
                haveStat = fstatat(dirFd, name, &st, 0) == 0;
                if (haveStat) {
                    isDir = S_ISDIR(st.st_mode);
                    regular = S_ISREG(st.st_mode);
                }
            }
            if (isDir) {
                if (haveStat && IsAncestor(task.Chain, st)) continue;
                e.IsFolder = true;
                e.FolderIsLink = isLink;
                e.FolderBytes = task.ChildPrefix + "/" + nameBytes;
                if (haveStat) e.FolderChain = std::make_shared<const TAncestor>(TAncestor{st.st_dev, st.st_ino, task.Chain});
            } else {
                // A filter's error belongs to this file's place in the order.
                try {
                    if (worker.Files && !worker.Files->Test(e.Path)) continue;
                    if (worker.NotFiles && worker.NotFiles->Test(e.Path)) continue;
                } catch (...) {
                    e.FilterError = std::current_exception();
                }
                if (!e.FilterError) {
                    e.Task = std::make_shared<TFileTask>(task.ChildPrefix + "/" + nameBytes, regular, plain);
                    if (task.Chain) {
                        e.Task->FolderDev = static_cast<uint64_t>(task.Chain->Dev);
                        e.Task->FolderIno = static_cast<uint64_t>(task.Chain->Ino);
                    }
                    files.push_back(e.Task);
                }
                ++task.Files;
            }
            task.Entries.push_back(std::move(e));
        }
    }
    FPendingFiles.fetch_add(task.Files, std::memory_order_relaxed);
    Queue(files);
}

// Whether the prefilter finds one of its literals in the file, read piece by
// piece on from the first have bytes (a whole piece) already at the start of
// the buffer. Each piece is looked at together with the last bytes of the one
// before (one literal less one byte), so no literal falls between two. Every
// piece is read whole to the same page-aligned place, the kept bytes just
// before it: the copies stay aligned at both ends, in the file and in memory.
// kMayMatch when it cannot tell. The bytes read count against the size
// limit, whatever size the file said it had.
TReadAhead::TScan TReadAhead::MayMatchInPieces(int fd, TWorker& worker, size_t have) {
    char* buf = worker.Buffer.get();
    const TLiteralPrefilter* prefilter = worker.Matcher.PrefilterFor(std::string_view(buf, have));
    if (!prefilter) return kMayMatch;
    const size_t keep = prefilter->MaxLength() - 1;
    const size_t at = (keep + kReadAlign - 1) / kReadAlign * kReadAlign;
    if (at + kPieceBytes > kBufferBytes) return kMayMatch;  // a literal too long to keep: read the file whole
    const char* view = buf;
    size_t total = have;
    for (;;) {
        if (prefilter->MayMatch(std::string_view(view, have))) return kMayMatch;
        if (have < kPieceBytes + (view == buf ? 0 : keep)) return kNoMatch;  // the end of the file
        if (FTerminated.load(std::memory_order_relaxed)) return kStopped;
        std::memmove(buf + at - keep, view + have - keep, keep);
        const size_t got = ReadSteps(fd, buf + at, kPieceBytes, -1, FTerminated);
        if (got == 0) return kNoMatch;
        total += got;
        if (total >= static_cast<size_t>(kMaxFileSize)) return kTooLarge;
        view = buf + at - keep;
        have = keep + got;
    }
}

// Where the file ends, from the size that fstat gave: that size, unless more
// can be read past it, and then what reading on finds, counted piece by piece
// in the helper's own buffer up to the size limit. Nothing when the search
// was stopped meanwhile; kMaxFileSize or more: too large.
std::optional<size_t> TReadAhead::FileLength(int fd, TWorker& worker, size_t reported) {
    if (!MoreAt(fd, static_cast<off_t>(reported))) return reported;
    size_t length = reported;
    while (length < static_cast<size_t>(kMaxFileSize)) {
        const size_t got = ReadSteps(fd, worker.Buffer.get(), kBufferBytes, static_cast<off_t>(length), FTerminated);
        if (FTerminated.load(std::memory_order_relaxed)) return std::nullopt;
        length += got;
        if (got < kBufferBytes) break;
    }
    return length;
}

// Reads the file whole as LoadTextFile does (only regular files, nothing of
// 2 GiB or more, what a short read delivered) and matches it. Files that are
// not regular (FIFOs, sockets, devices) are never opened or read, and they
// and entries gone since the listing are matched as the empty text without a
// word; any other file that cannot be read is too, with the reason. A
// stopped search stops reading within one step and delivers nothing.
void TReadAhead::Read(TFileTask& task, TWorker& worker) {
    static constexpr char16_t kTooLargeText[] = u"file of 2 GiB or more, too large to search";
    const TCountingFile counting(FCounters.load(std::memory_order_relaxed));
    size_t taken = 0;
    // Open until the file is matched, so that a match records the very file
    // that was read.
    TFd fd;
    try {
        TLargeBuffer large;
        std::string_view bytes;
        bool noMatch = false;
        bool matched = false;
        // What cannot be read is matched as the empty text, with the reason
        // that LoadTextFile gives for it.
        auto unread = [&task](std::u16string why) { task.Unread = std::move(why); };
        auto failed = [&](int err) {
            if ((err == ENOENT || err == ENOTDIR || err == ESRCH) && Vanished(task.Name)) return;
            unread(SystemErrorText(err));
        };
        auto stopped = [&] { return FTerminated.load(std::memory_order_relaxed); };
        [&] {
            struct stat st;
            SeamBeforeOpen(task.Name);
            // A name the listing did not see as a regular file is looked at
            // before it is opened, so that devices are never opened.
            if (!task.Regular) {
                if (::stat(task.Name.c_str(), &st) != 0) return failed(errno);
                if (!S_ISREG(st.st_mode)) return;
            }
            // An entry that the listing saw as a regular file (not a link) is
            // opened as one: were it replaced by a link meanwhile, the link
            // is not followed.
            const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (task.Plain ? O_NOFOLLOW : 0);
            fd.Reset(::open(task.Name.c_str(), flags));
            if (fd.Get() < 0) return failed(errno);
            char* buf = worker.Buffer.get();
            size_t have = 0;
            if (task.Plain) {
                // Most files fit one piece: one read, and a short one is the
                // end of the file, so the file need not be looked at again.
                have = ReadOnce(fd.Get(), buf, kPieceBytes);
                if (have < kPieceBytes) {
                    bytes = std::string_view(buf, have);
                    return;
                }
            }
            if (::fstat(fd.Get(), &st) != 0) return unread(SystemErrorText(errno));
            if (!S_ISREG(st.st_mode)) return;
            if (st.st_size < 0 || st.st_size >= kMaxFileSize) return unread(kTooLargeText);
            if (!task.Plain) {
                have = ReadOnce(fd.Get(), buf, kPieceBytes);
                if (have < kPieceBytes) {
                    bytes = std::string_view(buf, have);
                    return;
                }
            }
            // Looked at before the pieces take the place of the first one.
            const bool inPlace = worker.Matcher.MayCountInPlace(std::string_view(buf, have));
            // A larger file is first looked at piece by piece, each piece
            // read into the same small stretch of the buffer, which stays in
            // the cache; most have nothing the expression needs and are never
            // read whole.
            switch (MayMatchInPieces(fd.Get(), worker, have)) {
                case kMayMatch: break;
                case kNoMatch:
                case kStopped: noMatch = true; return;
                case kTooLarge: return unread(kTooLargeText);
            }
            const std::optional<size_t> length = FileLength(fd.Get(), worker, static_cast<size_t>(st.st_size));
            if (!length) {
                noMatch = true;
                return;
            }
            if (*length >= static_cast<size_t>(kMaxFileSize)) return unread(kTooLargeText);
            const size_t size = *length;
            if (size <= kBufferBytes) {
                bytes = std::string_view(buf, ReadSteps(fd.Get(), buf, size, 0, FTerminated));
                noMatch = stopped();
                return;
            }
            // A large file gets a buffer of its own, counted against the
            // budget: its bytes alone where they are usually counted as they
            // are, room for its text too (two bytes a character) where it is
            // decoded to UTF-16. So large UTF-8 files are read several at a
            // time. Should one of them need decoding after all (not
            // well-formed, or an expression too dear for the 8-bit library),
            // it is read again once the room for both is free.
            ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
            const size_t both = std::min(3 * size, FBudget.Total());
            taken = FBudget.Acquire(inPlace ? size : both);
            large = TLargeBuffer(size);
            bytes = std::string_view(large.Data(), ReadSteps(fd.Get(), large.Data(), size, 0, FTerminated));
            if (stopped()) {
                noMatch = true;
                return;
            }
            if (auto text = worker.Matcher.TextInParts(bytes); text && text->size() >= 2 * kPartBytes) {
                if (auto vals = MatchInParts(*text, worker)) {
                    task.Vals = std::move(*vals);
                    matched = true;
                    return;
                }
                if (stopped()) {
                    noMatch = true;
                    return;
                }
            }
            if (taken >= both) return;
            if (auto vals = worker.Matcher.MatchFileBytes(bytes, false)) {
                task.Vals = std::move(*vals);
                matched = true;
                return;
            }
            large = TLargeBuffer();
            FBudget.Release(std::exchange(taken, 0));
            taken = FBudget.Acquire(both);
            large = TLargeBuffer(size);
            bytes = std::string_view(large.Data(), ReadSteps(fd.Get(), large.Data(), size, 0, FTerminated));
            noMatch = stopped();
        }();
        if (!noMatch && !matched) task.Vals = worker.Matcher.MatchFileBytes(bytes);
        if (!task.Vals.empty() && task.FolderIno != 0)
            task.Found = FoundFileOf(fd.Get(), task.FolderDev, task.FolderIno, task.Plain);
    } catch (...) {
        task.Error = std::current_exception();
    }
    FBudget.Release(taken);
}

namespace {

// One large file counted in parts, shared by the tasks of its parts. Each
// part's slots are written by the thread that did the part, read by the one
// that counts the file after Left has come down to zero.
struct TPartsOfFile {
    std::string_view Text;
    bool FilesOnly = false;
    std::vector<size_t> Bounds;  // where each part begins, then one past the end
    std::vector<TUtf8Counter::TPart> Parts;
    std::vector<char> Failed;  // the part needed more work than allowed, or raised
    std::atomic<size_t> Left{0};
    std::mutex Mutex;
    std::condition_variable Done;  // Left came down to zero
};

struct TPartTask : TTask {
    TPartTask(std::shared_ptr<TPartsOfFile> file, size_t index) : File(std::move(file)), Index(index) {}
    const std::shared_ptr<TPartsOfFile> File;
    const size_t Index;
};

// stop: the search was terminated, so the part is given up at once.
void RunPart(TPartTask& task, TFileMatcher& matcher, bool stop) {
    TPartsOfFile& file = *task.File;
    const size_t k = task.Index;
    try {
        std::optional<TUtf8Counter::TPart> part;
        TUtf8Counter* counter = stop ? nullptr : matcher.Counter();
        if (counter)
            part = counter->ScanPart(file.Text, file.Bounds[k], file.Bounds[k + 1], file.FilesOnly);
        if (part) file.Parts[k] = std::move(*part);
        else file.Failed[k] = 1;
    } catch (...) {
        // The file is then matched whole, which raises the error in its place.
        file.Failed[k] = 1;
    }
    if (file.Left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(file.Mutex);
        file.Done.notify_all();
    }
}

}  // namespace

// The values for a large well-formed UTF-8 text, counted in parts by this
// thread and every helper that is free; nothing when a part needed more work
// than allowed (the caller then matches the file whole).
std::optional<std::vector<int32_t>> TReadAhead::MatchInParts(std::string_view text, TWorker& worker) {
    if (FHelpers.empty()) return std::nullopt;
    auto file = std::make_shared<TPartsOfFile>();
    file->Text = text;
    file->FilesOnly = worker.Matcher.FilesOnly();
    for (size_t at = 0; at < text.size(); at += kPartBytes) {
        const size_t begin = TUtf8Counter::PartStart(text, at);
        if (begin < text.size() && (file->Bounds.empty() || begin > file->Bounds.back())) file->Bounds.push_back(begin);
    }
    // One past the end, so that an empty match at the very end is the last part's.
    file->Bounds.push_back(text.size() + 1);
    const size_t parts = file->Bounds.size() - 1;
    file->Parts.resize(parts);
    file->Failed.assign(parts, 0);
    file->Left.store(parts, std::memory_order_relaxed);
    std::vector<std::shared_ptr<TPartTask>> tasks;
    for (size_t k = 0; k < parts; ++k) tasks.push_back(std::make_shared<TPartTask>(file, k));
    {
        // Ahead of every other task: the walk waits for this file.
        std::lock_guard lock(FMutex);
        for (size_t k = parts; k-- > 1;) FQueue.push_front(tasks[k]);
    }
    if (parts - 1 >= FHelpers.size()) FWork.notify_all();
    else
        for (size_t k = 1; k < parts; ++k) FWork.notify_one();
    // This thread takes whatever part nobody has started, then waits for
    // the ones that others are doing.
    for (const auto& task : tasks) {
        int expected = 0;
        if (!task->State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        RunPart(*task, worker.Matcher, FTerminated.load(std::memory_order_relaxed));
        task->State.store(2, std::memory_order_release);
    }
    {
        std::unique_lock lock(file->Mutex);
        file->Done.wait(lock, [&] { return file->Left.load(std::memory_order_acquire) == 0; });
    }
    for (char failed : file->Failed)
        if (failed) return std::nullopt;
    if (file->FilesOnly) {
        for (const auto& part : file->Parts)
            if (part.Searches.size() > 1) return std::vector<int32_t>{1};
        return std::vector<int32_t>();
    }
    const std::optional<int64_t> total = worker.Matcher.Counter()->CountParts(text, file->Bounds, file->Parts);
    if (!total) return std::nullopt;
    if (*total == 0) return std::vector<int32_t>();
    return ClampCounts({*total});
}

void TReadAhead::Work(TTask& task, std::unique_ptr<TWorker>& worker) {
    try {
        const bool stop = FTerminated.load(std::memory_order_acquire);
        // The parts of a file are given up, not skipped: somebody waits for
        // each of them.
        if (auto* part = dynamic_cast<TPartTask*>(&task)) {
            if (!worker) worker = std::make_unique<TWorker>(FOptions, FPrefilter);
            RunPart(*part, worker->Matcher, stop);
            return;
        }
        // Nothing is delivered after a stop: queued work is left undone.
        if (stop) return;
        if (!worker) worker = std::make_unique<TWorker>(FOptions, FPrefilter);
        if (auto* list = dynamic_cast<TListTask*>(&task)) {
            list->Lister = tHelper;
            List(*list, *worker);
        }
        else if (auto* file = dynamic_cast<TFileTask*>(&task)) Read(*file, *worker);
    } catch (...) {
        task.Error = std::current_exception();
    }
}

void TReadAhead::Finish(TTask& task) {
    // Only the job thread waits, and only for one task at a time: waking it
    // for any other would cost a switch on a core that a helper needs. The
    // task is marked done before the awaited task is looked at, and the job
    // thread names the task before it looks whether it is done (both in one
    // order for all threads), so either the job thread sees it done or this
    // thread sees it awaited. No lock of the queue is taken here, so the
    // helpers finishing tasks do not queue up behind each other on it.
    task.State.store(2, std::memory_order_seq_cst);
    if (FAwaited.load(std::memory_order_seq_cst) != &task) return;
    {
        // The job thread holds this lock from naming the task until it
        // sleeps, so the wake-up cannot come between the two.
        std::lock_guard lock(FDoneMutex);
    }
    FDone.notify_one();
}

void TReadAhead::TakeTask(TTask& task) {
    int expected = 0;
    if (task.State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        Work(task, FOwn);
        task.State.store(2, std::memory_order_release);
        return;
    }
    std::unique_lock lock(FDoneMutex);
    FAwaited.store(&task, std::memory_order_seq_cst);
    FDone.wait(lock, [&] { return task.State.load(std::memory_order_seq_cst) == 2; });
    FAwaited.store(nullptr, std::memory_order_relaxed);
}

bool TReadAhead::WaitReady(const TTask& task, std::chrono::microseconds timeout) {
    if (Ready(task) || FHelpers.empty()) return Ready(task);
    std::unique_lock lock(FDoneMutex);
    FAwaited.store(&task, std::memory_order_seq_cst);
    const bool ready =
        FDone.wait_for(lock, timeout, [&] { return task.State.load(std::memory_order_seq_cst) == 2; });
    FAwaited.store(nullptr, std::memory_order_relaxed);
    return ready;
}

void TReadAhead::TakeListing(TListTask& task) {
    Flush();
    TakeTask(task);
    if (task.Error) std::rethrow_exception(task.Error);
}

std::vector<int32_t> TReadAhead::Take(TFileTask& task) {
    TakeTask(task);
    if (!task.Taken) FPendingFiles.fetch_sub(1, std::memory_order_relaxed);
    task.Taken = true;
    if (task.Error) std::rethrow_exception(task.Error);
    return task.Vals;
}

void TReadAhead::HelperBody(int index) {
    tHelper = index;
    LowerThreadPriority();
    // A descriptor table of its own: opening and closing files then never
    // waits for the lock of the process's shared table, which every other
    // helper takes just as often. Refused (an old kernel, a sandbox): the
    // shared table works too. The copy holds the descriptors open right now
    // until the helper ends; the helper closes every one it opens itself.
    // ThreadSanitizer knows one table per process and takes the same number
    // in two tables for one descriptor used by two threads, so its builds
    // keep the shared table.
#ifndef __SANITIZE_THREAD__
    (void)::unshare(CLONE_FILES);
#endif
    // Made with the first task, so a pool that gets no work never compiles
    // the expression.
    std::unique_ptr<TWorker> worker;
    TFreeList& freeList = *FFreeLists[static_cast<size_t>(index)];
    std::vector<std::shared_ptr<TListTask>> released;
    for (;;) {
        // The listings this helper made, freed here, into its own heap.
        if (freeList.Waiting.load(std::memory_order_relaxed)) {
            {
                std::lock_guard lock(freeList.Mutex);
                released.swap(freeList.Listings);
                freeList.Waiting.store(false, std::memory_order_relaxed);
            }
            released.clear();
        }
        std::shared_ptr<TTask> task;
        {
            std::unique_lock lock(FMutex);
            FWork.wait(lock, [&] { return FStopping || !FQueue.empty(); });
            if (FStopping) return;
            task = std::move(FQueue.front());
            FQueue.pop_front();
        }
        int expected = 0;
        if (!task->State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        Work(*task, worker);
        Finish(*task);
    }
}

}  // namespace trawlix
