// Removing the top entry when things go wrong: a process stopped at each
// step, a host that refuses an open, a write, a read or a close; and the lock
// that each operation holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/format/text.h"
#include "file/messages_fixture.h"
#include "platform/backend.h"

namespace {

using MessagesTest::Inbox;

// A queue of three entries whose last two are long enough that the copy of a
// removal is written in more than one piece.
std::string Entry(int number, int lines) {
    std::string entry = "--- Entry by QMB Default on 03-12-2004 15:03:0" + std::to_string(number) + "\r\n";
    for (int i = 0; i < lines; ++i)
        entry += "entry " + std::to_string(number) + " line " + std::to_string(i) + " " + std::string(80, 'x') + "\r\n";
    return entry;
}
const std::string Top = Entry(1, 2);
const std::string Remaining = Entry(2, 150) + Entry(3, 150);
const std::string Original = Top + Remaining;

class Removal : public MessagesTest::Fixture {
protected:
    // The bytes of a queue file by name: "original", "remaining" or their count.
    std::string Which(const std::string& bytes) {
        if (bytes == Original) return "original";
        if (bytes == Remaining) return "remaining";
        return bytes == "<missing>" ? bytes : std::to_string(bytes.size()) + " other bytes";
    }
    // The files in the temporary directory whose bytes are those given.
    int CopiesInTemp(const std::string& bytes) {
        int copies = 0;
        for (const std::string& path : TempFiles()) copies += Bytes(path) == bytes;
        return copies;
    }
};

// ------------------------------------------------------------ stopped

TEST_F(Removal, ProcessStoppedAtAnyStepLosesNoRemainingEntry) {
    ASSERT_GT(Remaining.size(), 2u * 16 * 1024 - 4096);  // several pieces
    // A full run tells how many file operations a removal makes.
    machine.PutFile(Inbox, Original);
    machine.StopAtOperation(0);
    File::DeleteTopEntry("inbox.txt");
    ASSERT_EQ(Which(Bytes(Inbox)), "remaining");
    const std::int64_t steps = machine.OperationCount();
    ASSERT_GE(steps, 6);  // move, create, two pieces, close, delete (and the log)

    int onlyInTheCopy = 0;
    for (std::int64_t k = 1; k <= steps; ++k) {
        SCOPED_TRACE("stopped at operation " + std::to_string(k));
        // The same start each time: no swap file, no log.
        for (const std::string& path : TempFiles()) Platform::DeleteFile(path);
        Platform::DeleteFile(std::string(MessagesTest::RunDir) + "\\QMB_use.log");
        machine.PutFile(Inbox, Original);

        machine.StopAtOperation(k);
        bool stopped = false;
        try {
            File::DeleteTopEntry("inbox.txt");
        } catch (const Platform::Stopped&) {
            stopped = true;
        }
        machine.SimulateProcessDeath();
        Platform::ForgetOpenFiles();
        EXPECT_TRUE(stopped);

        // Every entry not removed is in the file, or a complete copy of the
        // file lies beside it.
        const std::string left = Bytes(Inbox);
        const bool inFile = left == Original || left == Remaining;
        const int copies = CopiesInTemp(Original);
        EXPECT_TRUE(inFile || copies == 1) << "file: " << Which(left);
        EXPECT_LE(TempFiles().size(), 1u);
        onlyInTheCopy += !inFile;
        // The next process finds the file unlocked.
        const int lock = Platform::LockPath(Inbox);
        EXPECT_NE(lock, 0);
        Platform::UnlockPath(lock);
    }
    // Stops after the move and within the copy leave the entries in the copy only.
    EXPECT_GE(onlyInTheCopy, 3);
}

// ------------------------------------------------------------ host faults

// Forwards to a memory machine and lets chosen calls fail as a host's can.
class FaultyHost : public Platform::Backend {
public:
    explicit FaultyHost(Platform::MemoryBackend& machine) : machine_(machine) {}

    // The faults hit files whose path ends with `suffix`, opened in `mode`.
    struct Faults {
        std::string suffix;
        Platform::OpenMode mode = Platform::OpenMode::Read;
        bool refuseOpen = false;
        int failWrite = 0;               // the n-th write fails (from 1; 0: none)
        std::function<void()> onFault;   // another program acts at a refused open or failed write
        std::int64_t readPiece = 0;      // at most this many bytes a read (0: as asked)
        int failRead = 0;                // the n-th read fails
        bool failClose = false;
    } faults;

    std::unique_ptr<Platform::RawFile> OpenRaw(const std::string& path, Platform::OpenMode mode) override {
        const bool hit = mode == faults.mode && path.size() >= faults.suffix.size() &&
                         Text::EqualNoCase(path.substr(path.size() - faults.suffix.size()), faults.suffix);
        if (hit && faults.refuseOpen) {
            if (faults.onFault) faults.onFault();
            return nullptr;
        }
        auto raw = machine_.OpenRaw(path, mode);
        if (!hit || !raw) return raw;
        return std::make_unique<FaultyFile>(std::move(raw), faults);
    }

    Platform::Existence TestFile(const std::string& p, std::string* n) override { return machine_.TestFile(p, n); }
    bool DirectoryExists(const std::string& p) override { return machine_.DirectoryExists(p); }
    bool MakeDirectory(const std::string& p) override { return machine_.MakeDirectory(p); }
    std::optional<std::int64_t> FileLength(const std::string& p) override { return machine_.FileLength(p); }
    std::optional<Platform::FileTime> LastWriteTime(const std::string& p) override {
        return machine_.LastWriteTime(p);
    }
    bool DeleteFile(const std::string& p) override { return machine_.DeleteFile(p); }
    bool RenameFile(const std::string& f, const std::string& t) override { return machine_.RenameFile(f, t); }
    bool ReplaceFile(const std::string& f, const std::string& t) override { return machine_.ReplaceFile(f, t); }
    bool CreateExclusive(const std::string& p) override { return machine_.CreateExclusive(p); }
    int LockPath(const std::string& p, Platform::LockKind k) override { return machine_.LockPath(p, k); }
    Platform::PathKind KindOf(const std::string& p) override { return machine_.KindOf(p); }
    void UnlockPath(int id) override { machine_.UnlockPath(id); }
    std::string GetEnv(const std::string& n) override { return machine_.GetEnv(n); }
    std::string RunDirectory() override { return machine_.RunDirectory(); }
    std::string ExeName() override { return machine_.ExeName(); }
    std::string ExeDirectory() override { return machine_.ExeDirectory(); }
    Platform::LocalTime Now() override { return machine_.Now(); }
    float SecondsSinceMidnight() override { return machine_.SecondsSinceMidnight(); }
    void Sleep(int ms) override { machine_.Sleep(ms); }
    std::int64_t Shell(const std::string& c, int s) override { return machine_.Shell(c, s); }
    bool TaskEnded(std::int64_t t) override { return machine_.TaskEnded(t); }

private:
    class FaultyFile : public Platform::RawFile {
    public:
        FaultyFile(std::unique_ptr<Platform::RawFile> raw, const Faults& faults)
            : raw_(std::move(raw)), faults_(faults) {}
        std::int64_t Read(char* buffer, std::int64_t size) override {
            if (++reads_ == faults_.failRead) return -1;
            return raw_->Read(buffer, faults_.readPiece > 0 ? std::min(size, faults_.readPiece) : size);
        }
        bool Write(const char* data, std::int64_t size) override {
            if (++writes_ == faults_.failWrite) {
                if (faults_.onFault) faults_.onFault();
                return false;
            }
            return raw_->Write(data, size);
        }
        bool ReadAt(std::int64_t offset, char& byte) override { return raw_->ReadAt(offset, byte); }
        bool WriteAt(std::int64_t offset, char byte) override { return raw_->WriteAt(offset, byte); }
        bool Sync() override { return raw_->Sync(); }
        bool Close() override { return raw_->Close() && !faults_.failClose; }

    private:
        std::unique_ptr<Platform::RawFile> raw_;
        Faults faults_;
        int reads_ = 0;
        int writes_ = 0;
    };

    Platform::MemoryBackend& machine_;
};

TEST_F(Removal, HostFaultsLeaveEveryEntryInTheFile) {
    using Mode = Platform::OpenMode;
    using Faults = FaultyHost::Faults;
    struct Case {
        const char* what;
        std::function<void(Faults&)> set;
    } cases[] = {
        {"the file cannot be made again at its path",
         [](Faults& f) { f.suffix = "inbox.txt"; f.mode = Mode::Append; f.refuseOpen = true; }},
        {"the moved file cannot be opened",
         [](Faults& f) { f.suffix = ".TMP"; f.mode = Mode::Read; f.refuseOpen = true; }},
        {"the first piece of the copy cannot be written",
         [](Faults& f) { f.suffix = "inbox.txt"; f.mode = Mode::Append; f.failWrite = 1; }},
        {"the second piece of the copy cannot be written",
         [](Faults& f) { f.suffix = "inbox.txt"; f.mode = Mode::Append; f.failWrite = 2; }},
        {"the moved file cannot be read to its end",
         [](Faults& f) { f.suffix = ".TMP"; f.mode = Mode::Read; f.readPiece = 4096; f.failRead = 3; }},
        {"the copy cannot be closed",
         [](Faults& f) { f.suffix = "inbox.txt"; f.mode = Mode::Append; f.failClose = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultyHost host(machine);
        c.set(host.faults);
        Platform::InstallBackend(&host);
        machine.PutFile(Inbox, Original);
        File::DeleteTopEntry("inbox.txt");
        // Nothing removed, nothing lost, and no swap file left behind.
        EXPECT_EQ(Which(Bytes(Inbox)), "original");
        EXPECT_TRUE(TempFiles().empty());
        Platform::InstallBackend(&machine);
    }
    // Without a fault the same host removes the entry.
    FaultyHost host(machine);
    Platform::InstallBackend(&host);
    File::DeleteTopEntry("inbox.txt");
    EXPECT_EQ(Which(Bytes(Inbox)), "remaining");
    Platform::InstallBackend(&machine);
}

TEST_F(Removal, CopyThatFailsBesideAnotherProgramsEntryKeepsTheSwapFile) {
    // While the file is moved aside, a program that takes no lock appends an
    // entry at the path; then the copy fails. Replacing the file would lose
    // that entry: the complete copy stays in the temporary directory instead.
    const std::string peer = "--- Entry by QMB Default on 03-12-2004 15:03:09\r\nfrom a peer\r\n";
    FaultyHost host(machine);
    host.faults.suffix = "inbox.txt";
    host.faults.mode = Platform::OpenMode::Append;
    host.faults.failWrite = 1;
    host.faults.onFault = [&] {
        auto other = machine.OpenRaw(Inbox, Platform::OpenMode::Append);
        other->Write(peer.data(), static_cast<std::int64_t>(peer.size()));
        other->Close();
    };
    Platform::InstallBackend(&host);
    machine.PutFile(Inbox, Original);
    File::DeleteTopEntry("inbox.txt");
    Platform::InstallBackend(&machine);
    EXPECT_EQ(Bytes(Inbox), peer);
    EXPECT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(CopiesInTemp(Original), 1);
}

TEST_F(Removal, FileReappearingBeforeTheMoveBackKeepsTheSwapFile) {
    // The path cannot be opened after the move because another program has
    // made a file there meanwhile: the move back fails too, and the complete
    // copy stays beside it.
    const std::string peer = "--- Entry by QMB Default on 03-12-2004 15:03:09\r\nfrom a peer\r\n";
    FaultyHost host(machine);
    host.faults.suffix = "inbox.txt";
    host.faults.mode = Platform::OpenMode::Append;
    host.faults.refuseOpen = true;
    host.faults.onFault = [&] { machine.PutFile(Inbox, peer); };
    Platform::InstallBackend(&host);
    machine.PutFile(Inbox, Original);
    File::DeleteTopEntry("inbox.txt");
    Platform::InstallBackend(&machine);
    EXPECT_EQ(Bytes(Inbox), peer);
    EXPECT_EQ(TempFiles().size(), 1u);
    EXPECT_EQ(CopiesInTemp(Original), 1);
}

// ---------------------------------------------------------------- the lock

// Runs `operation` on a clock that moves 1 ms at every reading and tries to
// take the file's lock at each reading from the `skip`+1-th on; returns the
// lock ids the tries got (0: held by the operation).
std::vector<int> LockTriesDuring(Platform::MemoryBackend& machine, int skip, const std::function<void()>& operation) {
    // Tries still scheduled after the operation find it over and do nothing.
    struct Tries {
        bool running = true;
        std::vector<int> ids;
    };
    auto tries = std::make_shared<Tries>();
    machine.SetClockStep(0.001);
    for (int reading = skip; reading < skip + 40; ++reading)
        machine.ScheduleAction(0.001 * reading + 0.0005, [tries] {
            if (!tries->running) return;
            const int id = Platform::LockPath(Inbox);
            tries->ids.push_back(id);
            Platform::UnlockPath(id);
        });
    operation();
    tries->running = false;
    machine.SetClockStep(0);
    return tries->ids;
}

TEST_F(Removal, EachOperationHoldsTheLockToItsEnd) {
    machine.PutFile(Inbox, Original);
    struct Case {
        const char* what;
        int skip;  // clock readings before the lock is taken
        std::function<void()> operation;
    } cases[] = {
        {"WriteEntry", 0, [] { File::WriteEntry("inbox.txt", "hello"); }},
        {"ReadTopEntry", 0, [] { File::ReadTopEntry("inbox.txt"); }},
        {"DeleteTopEntry", 1, [] { File::DeleteTopEntry("inbox.txt"); }},  // seeds first
        {"TakeTopEntry", 0, [] { File::TakeTopEntry("inbox.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> tries = LockTriesDuring(machine, c.skip, c.operation);
        ASSERT_FALSE(tries.empty());
        EXPECT_EQ(tries, std::vector<int>(tries.size(), 0));
        // Released at the end.
        const int after = Platform::LockPath(Inbox);
        EXPECT_NE(after, 0);
        Platform::UnlockPath(after);
    }
    // The switch of the family's other programs: no lock at all.
    File::NoMessageLock = true;
    const std::vector<int> tries = LockTriesDuring(machine, 0, [] { File::WriteEntry("inbox.txt", "unlocked"); });
    ASSERT_FALSE(tries.empty());
    EXPECT_EQ(std::count(tries.begin(), tries.end(), 0), 0);
}

TEST_F(Removal, TakeTopEntryReadsAndRemovesOneEntry) {
    machine.PutFile(Inbox, "--- h1\r\none\r\n--- h2\r\ntwo\r\n");
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "one\r\n");
    EXPECT_EQ(Bytes(Inbox), "--- h2\r\ntwo\r\n");
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "two\r\n");
    EXPECT_EQ(Bytes(Inbox), "");
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "");
    EXPECT_EQ(Bytes(Inbox), "");
}

}  // namespace
