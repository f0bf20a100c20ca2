// TReadAhead: a pool of helper threads per job. SubmitListing, TakeListing and
// Take run on the job thread; HelperBody on the helpers; List, Read and
// TByteBudget on either.
#include "engine/search/ReadAhead.h"

#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "engine/files/FoundFile.h"
#include "engine/files/TextFile.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/platform/ReadSeam.h"
#include "engine/search/LiteralCount.h"

namespace trawlix {

namespace {

// The number of the helper that runs on this thread; -1 on any other thread.
thread_local int tHelper = -1;

std::string ChildPath(const std::string& prefix, std::string_view name) {
    std::string path;
    path.reserve(prefix.size() + 1 + name.size());
    path.append(prefix).append(1, kPathSeparatorByte).append(name);
    return path;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// The queue's lock, tried a while before waiting for it: it is held for a
// few steps at a time, and a thread that sleeps on it has to be woken by a
// system call of the one that lets it go.
std::unique_lock<std::mutex> LockSoon(std::mutex& mutex) {
    std::unique_lock lock(mutex, std::try_to_lock);
    for (int i = 0; i < 200 && !lock.owns_lock(); ++i) {
        Pause();
        (void)lock.try_lock();
    }
    if (!lock.owns_lock()) lock.lock();
    return lock;
}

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

// The files of one folder that a helper takes at once while the queue is
// long: a run that the others cannot share, so short enough to keep them
// all busy.
constexpr size_t kRunOfFiles = 8;

// Where reads land: the kernel copies file data into a page-aligned
// destination about three times as fast as into one a few bytes off (on the
// AMD machine of bench/README.md), and the heap gives 16-byte alignment only.
constexpr size_t kReadAlign = 4096;

struct TAlignedFree {
    void operator()(char* p) const { ::operator delete[](p, std::align_val_t{kReadAlign}); }
};

}  // namespace

struct TReadAhead::TWorker {
    explicit TWorker(const std::shared_ptr<const TCompiledSearch>& search)
        : Matcher(search),
          Buffer(static_cast<char*>(::operator new[](kBufferBytes, std::align_val_t{kReadAlign}))) {
        // Touched once here, so reading never faults pages in (and never
        // takes the address-space lock that every other thread needs).
        std::memset(Buffer.get(), 0, kBufferBytes);
        Files = search->NewFilesFilter();
        NotFiles = search->NewNotFilesFilter();
    }
    // The folder of the files this helper reads now, opened once for all of
    // them: opening each by its whole path walks every folder above it
    // again, and that was a fifth of a search's time on two cores. Its
    // descriptor, or -1 where its files are opened by path (no identity
    // known, no such descriptor on this system, an error that reading by
    // path will tell); false when the folder listed is gone, or another
    // folder or a link took its name: its files are then gone too, and
    // what took their place was never listed, so it is not read.
    bool FolderFor(const TFileTask& task, int& folder) {
        folder = -1;
        if (task.FolderIno == 0) return true;
        const TFileId id{task.FolderDev, task.FolderIno};
        if (id != FFolderId) {
            FFolderId = id;
            FFolder.Reset(OpenFolderFor(task.Name.substr(0, task.LeafAt - 1), id));
            FFolderGone = FFolder.Get() < 0 && IsGoneError(LastError());
        }
        folder = FFolder.Get();
        return !FFolderGone;
    }
    TFileMatcher Matcher;
    std::unique_ptr<char[], TAlignedFree> Buffer;  // kBufferBytes, page-aligned
    std::unique_ptr<IRegExp2> Files;     // null: no such filter
    std::unique_ptr<IRegExp2> NotFiles;  // null: no such filter

private:
    TFileId FFolderId;
    TFd FFolder;
    bool FFolderGone = false;
};

namespace {

// The counters of the search whose file this thread reads now, if any:
// every read of a file below goes through CountedSome or CountedOnce.
thread_local TSearchCounters* tCounting = nullptr;

int64_t CountedSome(int fd, char* buf, size_t n, int64_t offset) {
    const int64_t r = ReadSome(fd, buf, n, offset);
    if (r > 0 && tCounting) tCounting->Bytes.fetch_add(r, std::memory_order_relaxed);
    return r;
}

size_t CountedOnce(int fd, char* buf, size_t n) {
    const size_t r = ReadOnce(fd, buf, n);
    if (tCounting) tCounting->Bytes.fetch_add(static_cast<int64_t>(r), std::memory_order_relaxed);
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

// How much a whole read takes in one call: the search's terminated flag is
// looked at between two, so that a stopped search stops reading within one
// step however large the file, for a cost that no file notices.
constexpr size_t kReadStep = size_t(1) << 20;

// Reads on from offset (the file offset when offset < 0) until n bytes, the
// end of the file, an error or a stop, in steps; what was read counts either
// way (a file that shrank, a device error).
size_t ReadSteps(int fd, char* buf, size_t n, int64_t offset, const std::atomic<bool>& stop) {
    size_t got = 0;
    while (got < n && !stop.load(std::memory_order_relaxed)) {
        const int64_t at = offset < 0 ? -1 : offset + static_cast<int64_t>(got);
        const int64_t r = CountedSome(fd, buf + got, std::min(n - got, kReadStep), at);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// Whether anything can be read at offset: a file can give more than its
// status says (the kernel's own files, /proc and the like, say 0 bytes).
bool MoreAt(int fd, int64_t offset) {
    char c;
    return CountedSome(fd, &c, 1, offset) > 0;
}

bool IsAncestor(const std::shared_ptr<const TAncestor>& chain, const TFileId& id) {
    for (const TAncestor* a = chain.get(); a; a = a->Parent.get())
        if (a->Id == id) return true;
    return false;
}

}  // namespace

// The bytes of one file as read, in the helper's buffer or in a buffer of
// its own counted against the budget, and its values where they were found
// while reading (then the bytes are not matched again). Frees its buffer and
// gives its bytes back to the budget when it goes.
class TReadAhead::TFileBytes {
public:
    explicit TFileBytes(TByteBudget& budget) : FBudget(budget) {}
    ~TFileBytes() {
        FLarge = TMappedBuffer();
        FBudget.Release(FTaken);
    }
    TFileBytes(const TFileBytes&) = delete;
    TFileBytes& operator=(const TFileBytes&) = delete;

    std::string_view Bytes;
    std::optional<std::vector<int32_t>> Vals;

    // Reads the file whole into a buffer of its own once room bytes of the
    // budget are free, unless stop comes first; whatever it held before goes
    // first.
    void ReadOwn(int fd, size_t size, size_t room, const std::atomic<bool>& stop) {
        FLarge = TMappedBuffer();
        FBudget.Release(std::exchange(FTaken, 0));
        FTaken = FBudget.Acquire(room);
        FLarge = TMappedBuffer(size);
        Bytes = std::string_view(FLarge.Data(), ReadSteps(fd, FLarge.Data(), size, 0, stop));
    }
    // Nothing is matched: no match, or the search was stopped.
    void NoMatch() { Vals.emplace(); }
    size_t Taken() const { return FTaken; }

private:
    TByteBudget& FBudget;
    TMappedBuffer FLarge;
    size_t FTaken = 0;
};

TReadAhead::TReadAhead(std::shared_ptr<const TCompiledSearch> search, int helpers, const std::atomic<bool>& terminated)
    : FSearch(std::move(search)), FTerminated(terminated) {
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
    // job thread mostly waits for the UI, so on a few cores every core may
    // read; on many, the job and UI threads together need a good part of a
    // core to keep up with the helpers, and one left to them pays (the
    // kernel tree of bench/README.md at 15 cores: 14 helpers 5 to 10 %
    // quicker than 15, at 10 and 12 cores a little quicker, at 8 the same,
    // at 4 17 % slower).
    const unsigned n = UsableProcessors();
    if (n <= 1) return 0;
    return static_cast<int>(n > 8 ? n - 1 : n);
}

void TReadAhead::Queue(std::vector<std::shared_ptr<TTask>>& tasks) {
    if (tasks.empty() || FHelpers.empty()) return;
    const size_t n = tasks.size();
    {
        const auto lock = LockSoon(FMutex);
        for (auto& t : tasks) FQueue.push_back(std::move(t));
    }
    tasks.clear();
    Wake(n);
}

void TReadAhead::Wake(size_t tasks) {
    // One wake-up per batch, not one per file: waking a sleeping thread is
    // the dearest thing a pool does.
    if (tasks >= FHelpers.size()) FWork.notify_all();
    else
        for (size_t i = 0; i < tasks; ++i) FWork.notify_one();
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
    TFolderListing listing(task.Bytes);
    // A folder removed or renamed since it was found is missed without a word;
    // the search's own folder was found by nobody, so its absence is told.
    if (!listing.Opened()) {
        const int err = LastError();
        const bool root = task.Path == FSearch->Options().Folder;
        if (root || !(IsGoneError(err) || (IsEndedProcessError(err) && NothingAt(task.Bytes))))
            task.ListError = SystemErrorText(err);
    }
    if (listing.Opened()) {
        TFolderListing::TEntry entry;
        while (listing.Next(entry)) {
            if (FTerminated.load(std::memory_order_acquire)) break;
            const char* name = entry.Name;
            if (entry.Hidden) continue;
            const std::string_view nameBytes(name);
            TListedEntry e;
            // Each path made in one piece: the helpers make one for every
            // entry, and the heap is their most shared resource.
            const std::u16string name16 = DecodePath(nameBytes);
            e.Path.reserve(task.Path.size() + 1 + name16.size());
            e.Path.append(task.Path).append(1, kPathSeparator).append(name16);

            bool isDir = entry.Kind == TFileKind::Folder;
            bool isLink = entry.Kind == TFileKind::Link;
            const bool plain = entry.Kind == TFileKind::Regular;
            bool regular = plain;
            TFileStatus st;
            bool haveStat = false;
            if (entry.Kind == TFileKind::Unknown)
                isLink = listing.Look(name, false, st) && st.Kind == TFileKind::Link;
            if (isDir || isLink || entry.Kind == TFileKind::Unknown) {
                haveStat = listing.Look(name, true, st);
                if (haveStat) {
                    isDir = st.Kind == TFileKind::Folder;
                    regular = st.Kind == TFileKind::Regular;
                }
            }
            if (isDir) {
                if (haveStat && IsAncestor(task.Chain, st.Id)) continue;
                e.IsFolder = true;
                e.FolderIsLink = isLink;
                e.FolderBytes = ChildPath(task.ChildPrefix, nameBytes);
                if (haveStat) e.FolderChain = std::make_shared<const TAncestor>(TAncestor{.Id = st.Id, .Parent = task.Chain});
            } else {
                // A filter's error belongs to this file's place in the order.
                try {
                    if (worker.Files && !worker.Files->Test(e.Path)) continue;
                    if (worker.NotFiles && worker.NotFiles->Test(e.Path)) continue;
                } catch (...) {
                    e.FilterError = std::current_exception();
                }
                if (!e.FilterError) {
                    e.Task = std::make_shared<TFileTask>(ChildPath(task.ChildPrefix, nameBytes),
                                                         task.ChildPrefix.size() + 1, regular, plain);
                    if (task.Chain) {
                        e.Task->FolderDev = task.Chain->Id.Device;
                        e.Task->FolderIno = task.Chain->Id.Inode;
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

// Reads the file on piece by piece from the first have bytes (a whole piece)
// already at the start of the buffer, and has look look at each piece
// together with the last keep bytes of the one before, so that nothing of
// keep + 1 bytes falls between two; look gets where that view begins in the
// file and whether the file ends with it, and gives the answer, or nothing
// to go on. Every piece is read whole to the same page-aligned place, the
// kept bytes just before it: the copies stay aligned at both ends, in the
// file and in memory. kNoMatch when look gave no answer by the end of the
// file; kMayMatch when keep is too long to keep. The bytes read count
// against the size limit, whatever size the file said it had.
TReadAhead::TScan TReadAhead::InPieces(int fd, TWorker& worker, size_t have, size_t keep, const TLook& look) {
    char* buf = worker.Buffer.get();
    const size_t at = (keep + kReadAlign - 1) / kReadAlign * kReadAlign;
    if (at + kPieceBytes > kBufferBytes) return kMayMatch;  // read the file whole
    const char* view = buf;
    size_t total = have;
    uint64_t start = 0;
    for (bool last = have < kPieceBytes;;) {
        // A read cut short by a stop is no end of the file.
        if (last && FTerminated.load(std::memory_order_relaxed)) return kStopped;
        if (const std::optional<TScan> answer = look(std::string_view(view, have), start, last)) return *answer;
        if (last) return kNoMatch;
        if (FTerminated.load(std::memory_order_relaxed)) return kStopped;
        std::memmove(buf + at - keep, view + have - keep, keep);
        const size_t got = ReadSteps(fd, buf + at, kPieceBytes, -1, FTerminated);
        total += got;
        if (total >= static_cast<size_t>(kMaxTextFileSize)) return kTooLarge;
        start += have - keep;
        view = buf + at - keep;
        have = keep + got;
        last = got < kPieceBytes;
    }
}

// Whether the prefilter finds one of its literals in the file, piece by
// piece; kMayMatch when it cannot tell. Where the expression is those
// literals and only whether the file matches is asked, finding one is the
// answer (kMatches): the bytes of the literals are the text's characters in
// both of the mappings that the prefilter serves.
TReadAhead::TScan TReadAhead::MayMatchInPieces(int fd, TWorker& worker, size_t have) {
    const TLiteralPrefilter* prefilter = worker.Matcher.PrefilterFor(std::string_view(worker.Buffer.get(), have));
    if (!prefilter) return AutomatonInPieces(fd, worker, have);
    const bool found = prefilter->Exact() && FSearch->Options().CountMatches == ncFiles;
    return InPieces(fd, worker, have, prefilter->MaxLength() - 1,
                    [&](std::string_view view, uint64_t, bool) -> std::optional<TScan> {
                        if (found && prefilter->HoldsLiteral(view)) return kMatches;
                        if (prefilter->MayMatch(view)) return kMayMatch;
                        return std::nullopt;
                    });
}

// The matches of an expression that is the prefilter's literals alone,
// counted piece by piece. kMatches with count when there are some; kMayMatch
// when ignoring case finds a sign of one of their letters (the file is then
// read whole and counted by the library; the pieces read so far are read
// again).
TReadAhead::TScan TReadAhead::CountInPieces(int fd, TWorker& worker, size_t have, const TLiteralPrefilter& prefilter,
                                            uint64_t& count) {
    TLiteralCount counter(prefilter.Literals(), prefilter.IgnoreCase());
    const bool several = prefilter.Literals().size() > 1;
    // The longest literal less one byte, at least: what the count needs.
    return InPieces(fd, worker, have, prefilter.MaxLength() - 1,
                    [&](std::string_view view, uint64_t start, bool last) -> std::optional<TScan> {
                        if (prefilter.HoldsSign(view)) return kMayMatch;
                        // The count looks for each alternative on its own; a
                        // piece without any (most) takes one scan for all.
                        if (several && !prefilter.HoldsLiteral(view)) counter.Pass(view.size(), start, last);
                        else counter.Feed(view, start, last);
                        if (!last) return std::nullopt;
                        count = counter.Count();
                        return count > 0 ? kMatches : kNoMatch;
                    });
}

// The same by the Hyperscan prefilter, where it applies to the file: each
// piece read whole to the start of the buffer, the stream keeping what it
// needs of the pieces before.
TReadAhead::TScan TReadAhead::AutomatonInPieces(int fd, TWorker& worker, size_t have) {
    char* buf = worker.Buffer.get();
    const auto pieces = worker.Matcher.AutomatonPieces(std::string_view(buf, have));
    if (!pieces) return kMayMatch;
    size_t total = have;
    for (;;) {
        if (!pieces->Scan(std::string_view(buf, have))) return kMayMatch;
        if (have < kPieceBytes) return pieces->RuledOut() ? kNoMatch : kMayMatch;  // the end of the file
        if (FTerminated.load(std::memory_order_relaxed)) return kStopped;
        have = ReadSteps(fd, buf, kPieceBytes, -1, FTerminated);
        total += have;
        if (total >= static_cast<size_t>(kMaxTextFileSize)) return kTooLarge;
    }
}

// Where the file ends, from the size that its status gave: that size, unless more
// can be read past it, and then what reading on finds, counted piece by piece
// in the helper's own buffer up to the size limit. Nothing when the search
// was stopped meanwhile; kMaxFileSize or more: too large.
std::optional<size_t> TReadAhead::FileLength(int fd, TWorker& worker, size_t reported) {
    if (!MoreAt(fd, static_cast<int64_t>(reported))) return reported;
    size_t length = reported;
    while (length < static_cast<size_t>(kMaxTextFileSize)) {
        const size_t got = ReadSteps(fd, worker.Buffer.get(), kBufferBytes, static_cast<int64_t>(length), FTerminated);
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
    const TCountingFile counting(FCounters.load(std::memory_order_relaxed));
    try {
        // Open until the file is matched, so that a match records the very
        // file that was read.
        TFd fd;
        TFileBytes file(FBudget);
        ReadFile(task, worker, fd, file);
        task.Vals = file.Vals ? std::move(*file.Vals) : worker.Matcher.MatchFileBytes(file.Bytes);
        if (!task.Vals.empty() && task.FolderIno != 0)
            task.Found = FoundFileOf(fd.Get(), task.FolderDev, task.FolderIno, task.Plain);
    } catch (...) {
        task.Error = std::current_exception();
    }
}

// Opens the file, or says in the task why it cannot be read. A name the
// listing did not see as a regular file is looked at before it is opened, so
// that devices are never opened. An entry that the listing saw as a regular
// file (not a link) is opened as one: were it replaced by a link meanwhile,
// the link is not followed.
int TReadAhead::Open(TFileTask& task, TWorker& worker) {
    SeamBeforeOpen(task.Name);
    if (!task.Regular) {
        TFileStatus status;
        if (!PathStatus(task.Name, true, status)) return Failed(task, LastError());
        if (status.Kind != TFileKind::Regular) return -1;  // passed quietly
    }
    int folder = -1;
    if (!worker.FolderFor(task, folder)) return -1;  // passed quietly
    const int fd = folder >= 0 ? OpenForReadingIn(folder, task.Name.c_str() + task.LeafAt, task.Plain)
                               : OpenForReading(task.Name, task.Plain);
    if (fd < 0) return Failed(task, LastError());
    return fd;
}

int TReadAhead::Unread(TFileTask& task, std::u16string why) {
    task.Unread = std::move(why);
    return -1;
}

// An entry gone since the listing is passed quietly; any other failure is
// told.
int TReadAhead::Failed(TFileTask& task, int error) {
    if ((IsGoneError(error) || IsEndedProcessError(error)) && NothingAt(task.Name)) return -1;
    return Unread(task, SystemErrorText(error));
}

// The bytes of the file as LoadTextFile reads them (only files that its rule
// reads, what a short read delivered), or its values where they come out on
// the way: a file in which the prefilter finds nothing, a large file counted
// in parts or in its bytes as read, no match once the search was stopped.
void TReadAhead::ReadFile(TFileTask& task, TWorker& worker, TFd& fd, TFileBytes& file) {
    fd.Reset(Open(task, worker));
    if (fd.Get() < 0) return;
    char* buf = worker.Buffer.get();
    size_t have = 0;
    if (task.Plain) {
        // Most files fit one piece: one read, and a short one is the end of
        // the file, so the file need not be looked at again.
        have = CountedOnce(fd.Get(), buf, kPieceBytes);
        if (have < kPieceBytes) {
            file.Bytes = std::string_view(buf, have);
            return;
        }
    }
    TFileStatus status;
    const bool looked = task.Plain && task.FolderIno != 0 ? DescriptorStatusIn(fd.Get(), task.FolderDev, status)
                                                          : DescriptorStatus(fd.Get(), status);
    if (!looked) return (void)Unread(task, SystemErrorText(LastError()));
    if (status.Kind != TFileKind::Regular) return;  // passed quietly
    if (std::u16string why = UnreadableReason(status); !why.empty()) return (void)Unread(task, std::move(why));
    if (!task.Plain) {
        have = CountedOnce(fd.Get(), buf, kPieceBytes);
        if (have < kPieceBytes) {
            file.Bytes = std::string_view(buf, have);
            return;
        }
    }
    // Looked at before the pieces take the place of the first one.
    const bool inPlace = worker.Matcher.MayCountInPlace(std::string_view(buf, have));
    // A larger file is first looked at piece by piece, each piece read into
    // the same small stretch of the buffer, which stays in the cache; most
    // have nothing the expression needs and are never read whole.
    // Where the expression is its literals alone, they are counted in the
    // pieces as they come, and the file is never read whole either.
    uint64_t count = 0;
    const TLiteralPrefilter* prefilter = worker.Matcher.PrefilterFor(std::string_view(buf, have));
    const bool counting = prefilter && prefilter->Exact() && FSearch->Options().CountMatches != ncFiles;
    const TScan scan = counting ? CountInPieces(fd.Get(), worker, have, *prefilter, count)
                                : MayMatchInPieces(fd.Get(), worker, have);
    switch (scan) {
        case kMayMatch: break;
        case kMatches:
            if (counting) return (void)file.Vals.emplace(ClampCounts({static_cast<int64_t>(count)}));
            break;
        case kNoMatch:
        case kStopped: return file.NoMatch();
        case kTooLarge: return (void)Unread(task, kTooLargeText);
    }
    const std::optional<size_t> length = FileLength(fd.Get(), worker, static_cast<size_t>(status.Size));
    if (!length) return file.NoMatch();
    if (*length >= static_cast<size_t>(kMaxTextFileSize)) return (void)Unread(task, kTooLargeText);
    // Not read whole: the answer is known.
    if (scan == kMatches) return (void)file.Vals.emplace(std::vector<int32_t>{1});
    if (*length <= kBufferBytes) {
        file.Bytes = std::string_view(buf, ReadSteps(fd.Get(), buf, *length, 0, FTerminated));
        if (Stopped()) file.NoMatch();
        return;
    }
    ReadLarge(fd.Get(), *length, inPlace, worker, file);
}

// A large file gets a buffer of its own, counted against the budget: its
// bytes alone where they are usually counted as they are (inPlace), room for
// its text too (two bytes a character) where it is decoded to UTF-16. So
// large UTF-8 files are read several at a time. Should one of them need
// decoding after all (not well-formed, or an expression too dear for the
// 8-bit library), it is read again once the room for both is free.
void TReadAhead::ReadLarge(int fd, size_t size, bool inPlace, TWorker& worker, TFileBytes& file) {
    AdviseSequential(fd);
    const size_t both = std::min(3 * size, FBudget.Total());
    file.ReadOwn(fd, size, inPlace ? size : both, FTerminated);
    if (Stopped() || worker.Matcher.RuledOut(file.Bytes)) return file.NoMatch();
    if (auto text = worker.Matcher.TextInParts(file.Bytes); text && text->size() >= 2 * kPartBytes) {
        if ((file.Vals = MatchInParts(*text, worker))) return;
        if (Stopped()) return file.NoMatch();
    }
    if (file.Taken() >= both) return;
    if ((file.Vals = worker.Matcher.MatchFileBytes(file.Bytes, false))) return;
    file.ReadOwn(fd, size, both, FTerminated);
    if (Stopped()) file.NoMatch();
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
    TPartTask(std::shared_ptr<TPartsOfFile> file, size_t index) : TTask(tkPart), File(std::move(file)), Index(index) {}
    const std::shared_ptr<TPartsOfFile> File;
    const size_t Index;
};

// stop: the search was terminated, so the part is given up at once; so it
// is without a matcher (the helper could not make one). Either way the part
// is counted down, for the thread that waits for the file.
void RunPart(TPartTask& task, TFileMatcher* matcher, bool stop) {
    TPartsOfFile& file = *task.File;
    const size_t k = task.Index;
    try {
        std::optional<TUtf8Counter::TPart> part;
        TUtf8Counter* counter = stop || !matcher ? nullptr : matcher->Counter();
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
    Wake(parts - 1);
    // This thread takes whatever part nobody has started, then waits for
    // the ones that others are doing.
    for (const auto& task : tasks) {
        int expected = 0;
        if (!task->State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        RunPart(*task, &worker.Matcher, FTerminated.load(std::memory_order_relaxed));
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
        if (task.Kind == TTask::tkPart) {
            auto* part = static_cast<TPartTask*>(&task);
            // A helper whose first task is a part makes its worker here;
            // should that fail (memory), the part still fails in its place.
            TFileMatcher* matcher = nullptr;
            try {
                if (!worker) worker = std::make_unique<TWorker>(FSearch);
                matcher = &worker->Matcher;
            } catch (...) {
            }
            RunPart(*part, matcher, stop);
            return;
        }
        // Nothing is delivered after a stop: queued work is left undone.
        if (stop) return;
        if (!worker) worker = std::make_unique<TWorker>(FSearch);
        if (task.Kind == TTask::tkList) {
            auto& list = static_cast<TListTask&>(task);
            list.Lister = tHelper;
            List(list, *worker);
        }
        else Read(static_cast<TFileTask&>(task), *worker);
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
    // Done already, as most are by the time the job comes to them: neither
    // the lock nor the awaited task, which every helper looks at as it
    // finishes a task, is touched (the failed exchange read the state with
    // acquire, so the task's results are seen).
    if (expected == 2) return;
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

const std::vector<int32_t>& TReadAhead::Take(TFileTask& task) {
    TakeTask(task);
    if (!task.Taken) FPendingFiles.fetch_sub(1, std::memory_order_relaxed);
    task.Taken = true;
    if (task.Error) std::rethrow_exception(task.Error);
    return task.Vals;
}

void TReadAhead::HelperBody(int index) {
    tHelper = index;
    LowerThreadPriority();
    // The helper closes every descriptor it opens, so a table of its own is
    // safe.
    UsePrivateDescriptorTable();
    // Made with the first task, so a pool that gets no work never compiles
    // the expression.
    std::unique_ptr<TWorker> worker;
    TFreeList& freeList = *FFreeLists[static_cast<size_t>(index)];
    std::vector<std::shared_ptr<TListTask>> released;
    std::vector<std::shared_ptr<TTask>> run;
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
        run.clear();
        {
            auto lock = LockSoon(FMutex);
            while (!FStopping && FQueue.empty()) {
                FIdle.fetch_add(1, std::memory_order_relaxed);
                FWork.wait(lock);
                FIdle.fetch_sub(1, std::memory_order_relaxed);
            }
            if (FStopping) return;
            run.push_back(std::move(FQueue.front()));
            FQueue.pop_front();
            // While plenty waits, the next files of the same folder come
            // along: opened in the folder this helper holds open already,
            // for one turn of the lock. A task taken along that the job
            // thread needs first is done by the job thread itself.
            const TTask* front = run.front().get();
            const auto* first = front->Kind == TTask::tkFile ? static_cast<const TFileTask*>(front) : nullptr;
            if (first && first->FolderIno != 0 && FQueue.size() >= kRunOfFiles * FHelpers.size()) {
                while (run.size() < kRunOfFiles && !FQueue.empty()) {
                    const TTask* queued = FQueue.front().get();
                    if (queued->Kind != TTask::tkFile) break;
                    const auto* next = static_cast<const TFileTask*>(queued);
                    if (next->FolderIno != first->FolderIno || next->FolderDev != first->FolderDev) break;
                    run.push_back(std::move(FQueue.front()));
                    FQueue.pop_front();
                }
            }
        }
        for (size_t k = 0; k < run.size(); ++k) {
            // A helper has run out of work: the rest of the run goes back to
            // the front of the queue, so that a run of large files is not
            // read one after the other while others wait.
            if (k > 0 && FIdle.load(std::memory_order_relaxed) > 0) {
                const size_t rest = run.size() - k;
                {
                    const auto lock = LockSoon(FMutex);
                    for (size_t j = run.size(); j-- > k;) FQueue.push_front(std::move(run[j]));
                }
                Wake(rest);
                break;
            }
            const std::shared_ptr<TTask>& task = run[k];
            int expected = 0;
            if (!task->State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
            Work(*task, worker);
            Finish(*task);
        }
    }
}

}  // namespace trawlix
