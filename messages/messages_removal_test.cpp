// Message files when things go wrong: a process killed or a power lost at
// each step, a host that refuses a create, write, flush, close or rename, a
// full disk, another program writing meanwhile, copies stranded by older
// removals; and the lock that each operation holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/text.h"
#include "messages_fixture.h"
#include "platform/backend.h"

namespace {

using MessagesTest::Inbox;
using Fault = Platform::MemoryBackend::Fault;

// A queue of three entries whose last two are long enough that the copy of a
// removal is written in more than one piece.
std::string Header(int number) {
    return "--- Entry by QMB Default on 03-12-2004 15:03:0" + std::to_string(number) + "\r\n";
}
std::string Message(int number, int lines) {
    std::string message;
    for (int i = 0; i < lines; ++i)
        message +=
            "entry " + std::to_string(number) + " line " + std::to_string(i) + " " + std::string(80, 'x') + "\r\n";
    return message;
}
std::string Entry(int number, int lines) { return Header(number) + Message(number, lines); }
const std::string Top = Entry(1, 2);
const std::string Remaining = Entry(2, 150) + Entry(3, 150);
const std::string Original = Top + Remaining;
// The entry that WriteEntry adds on the test machine's clock.
const std::string Added = "--- Entry by QMB Default on 03-12-2004 15:03:08\r\nadded\r\n";
// A copy that an older removal stranded in the temporary directory.
const std::string Stranded = "C:\\Temp\\QMB.inbox.txt.1.A3F.TMP";

class Removal : public MessagesTest::Fixture {
protected:
    // The machine as a test starts it: the queue holds `content` (or is
    // missing), nothing else lies beside it or in the temporary directory,
    // the log is empty and no failure is recorded.
    void Reset(const std::optional<std::string>& content) {
        for (const std::string& path : machine.ListFiles())
            if (path != "C:\\FileLoc" && path != "C:\\Shared\\STATUS") machine.DeleteFile(path);
        if (content) machine.PutFile(Inbox, *content);
        File::TakeFailure();
        File::ForgetStrandedCopySearches();
    }
    // The bytes of a queue file by name, for readable failure messages.
    std::string Which(const std::string& bytes) {
        if (bytes == Original) return "original";
        if (bytes == Remaining) return "remaining";
        if (bytes == Original + Added) return "original + added";
        return bytes == "<missing>" ? bytes : std::to_string(bytes.size()) + " other bytes";
    }
    // Files left beside the queue by a removal (new files never put in place).
    std::vector<std::string> NewFiles() {
        std::vector<std::string> found;
        for (const std::string& path : machine.ListFiles())
            if (path.size() > 4 && path.substr(path.size() - 4) == ".new") found.push_back(path);
        return found;
    }
};

// One writing operation of the message files: where it starts, how it runs,
// and what the queue holds when it has run to its end.
struct Step {
    const char* what;
    std::optional<std::string> start;  // the queue's bytes; nothing: missing
    bool stranded;                     // a copy of Original lies in the temporary directory
    std::function<void()> run;
    std::string done;
    std::vector<Fault> mustFail;  // kinds of fault that must reach the caller as a failure
};

std::vector<Step> Steps() {
    return {
        {"WriteEntry",
         Original,
         false,
         [] { File::WriteEntry("inbox.txt", "added"); },
         Original + Added,
         {Fault::Write, Fault::Flush, Fault::Close}},
        {"WriteEntry to a missing queue",
         std::nullopt,
         false,
         [] { File::WriteEntry("inbox.txt", "added"); },
         Added,
         {Fault::Write, Fault::Flush, Fault::Close, Fault::Create}},
        {"DeleteTopEntry",
         Original,
         false,
         [] { File::DeleteTopEntry("inbox.txt"); },
         Remaining,
         {Fault::Write, Fault::Flush, Fault::Close, Fault::Create, Fault::Rename}},
        {"TakeTopEntry",
         Original,
         false,
         [] { File::TakeTopEntry("inbox.txt"); },
         Remaining,
         {Fault::Write, Fault::Flush, Fault::Close, Fault::Create, Fault::Rename}},
        {"ReadTopEntry putting a stranded copy back",
         std::nullopt,
         true,
         [] { File::ReadTopEntry("inbox.txt"); },
         Original,
         {Fault::Write, Fault::Flush, Fault::Close, Fault::Create, Fault::Rename}},
    };
}

// ------------------------------------------------------------ crashes

TEST_F(Removal, KillOrPowerLossAtAnyStepLeavesEveryEntryOnceOrTheTopOneGone) {
    for (const bool powerLoss : {false, true}) {
        for (const Step& step : Steps()) {
            SCOPED_TRACE(std::string(step.what) + (powerLoss ? ", power lost" : ", process killed"));
            // A full run tells how many file operations the step makes.
            Reset(step.start);
            if (step.stranded) machine.PutFile(Stranded, Original);
            machine.StopAtOperation(0);
            step.run();
            ASSERT_EQ(Which(Bytes(Inbox)), Which(step.done));
            const std::int64_t steps = machine.OperationCount();
            ASSERT_GE(steps, 3);

            // k = steps + 1: the step ends, then the power goes. What it
            // reported done must have been made durable.
            for (std::int64_t k = 1; k <= steps + 1; ++k) {
                SCOPED_TRACE("stopped at operation " + std::to_string(k));
                Reset(step.start);
                if (step.stranded) machine.PutFile(Stranded, Original);
                machine.StopAtOperation(k);
                bool stopped = false;
                try {
                    step.run();
                } catch (const Platform::Stopped&) {
                    stopped = true;
                }
                EXPECT_EQ(stopped, k <= steps);
                if (powerLoss)
                    machine.SimulatePowerLoss();
                else
                    machine.SimulateProcessDeath();
                Platform::ForgetOpenFiles();
                File::ForgetStrandedCopySearches();  // the next process looks again

                const std::string left = Bytes(Inbox);
                if (k > steps) {
                    EXPECT_EQ(Which(left), Which(step.done));
                } else if (step.stranded) {
                    // Not yet put back, or put back whole; the copy stays
                    // until the queue holds it.
                    EXPECT_TRUE(left == "<missing>" || left == Original) << Which(left);
                    if (left != Original) {
                        EXPECT_EQ(machine.FileBytes(Stranded), Original);
                    }
                } else {
                    const std::string before = step.start.value_or("<missing>");
                    EXPECT_TRUE(left == before || left == step.done || (!step.start && left.empty())) << Which(left);
                }
                // The next process finds the file unlocked and every entry in
                // its place.
                const int lock = Platform::LockPath(Inbox);
                EXPECT_NE(lock, 0);
                Platform::UnlockPath(lock);
                if (step.stranded) {
                    // The next removal settles the copy and takes the top
                    // entry once.
                    File::DeleteTopEntry("inbox.txt");
                    EXPECT_EQ(Which(Bytes(Inbox)), "remaining");
                    EXPECT_FALSE(machine.FileBytes(Stranded));
                }
            }
        }
    }
}

TEST_F(Removal, TheNextPopClearsTheNewFileOfAKilledOne) {
    Reset(Original);
    machine.StopAtOperation(0);
    File::TakeTopEntry("inbox.txt");
    const std::int64_t steps = machine.OperationCount();
    int leftBehind = 0;
    for (std::int64_t k = 1; k <= steps; ++k) {
        SCOPED_TRACE("stopped at operation " + std::to_string(k));
        Reset(Original);
        machine.StopAtOperation(k);
        EXPECT_THROW(File::TakeTopEntry("inbox.txt"), Platform::Stopped);
        machine.SimulateProcessDeath();
        Platform::ForgetOpenFiles();
        if (!NewFiles().empty()) ++leftBehind;
        const std::string left = Bytes(Inbox);
        File::TakeTopEntry("inbox.txt");
        EXPECT_EQ(NewFiles(), std::vector<std::string>{});
        EXPECT_EQ(Which(Bytes(Inbox)), left == Original ? "remaining" : Which(Entry(3, 150)));
    }
    EXPECT_GT(leftBehind, 0) << "no stop left a new file behind: the test shows nothing";
}

// ------------------------------------------------------------ host faults

TEST_F(Removal, FailedCreateWriteFlushCloseOrRenameLeavesTheQueueAsItWasAndIsRecorded) {
    const Fault kinds[] = {Fault::Write, Fault::Flush, Fault::Close, Fault::Rename, Fault::Create};
    const char* names[] = {"write", "flush", "close", "rename", "create"};
    for (const Step& step : Steps()) {
        for (int i = 0; i < 5; ++i) {
            const Fault kind = kinds[i];
            SCOPED_TRACE(std::string(step.what) + ", failed " + names[i]);
            Reset(step.start);
            if (step.stranded) machine.PutFile(Stranded, Original);
            machine.FailNth(kind, 0);
            step.run();
            const std::int64_t count = machine.CountOf(kind);
            int failures = 0;
            for (std::int64_t n = 1; n <= count; ++n) {
                SCOPED_TRACE("the " + std::to_string(n) + "th of " + std::to_string(count));
                Reset(step.start);
                if (step.stranded) machine.PutFile(Stranded, Original);
                machine.FailNth(kind, n, "Input/output error");
                step.run();
                machine.FailNth(kind, 0);
                const std::optional<File::MessageFileFailure> failure = File::TakeFailure();
                const std::string left = Bytes(Inbox);
                if (failure) {
                    ++failures;
                    EXPECT_EQ(failure->Path, Inbox);
                    EXPECT_TRUE(failure->Writing);
                    EXPECT_EQ(failure->Reason, "Input/output error");
                    EXPECT_EQ(Which(left), Which(step.start.value_or("<missing>")));
                    if (step.stranded) {
                        EXPECT_EQ(machine.FileBytes(Stranded), Original);
                    }
                } else {
                    // The fault hit a log line: the step itself is done.
                    EXPECT_EQ(Which(left), Which(step.done));
                }
                EXPECT_EQ(NewFiles(), std::vector<std::string>{});
            }
            const bool must = std::find(step.mustFail.begin(), step.mustFail.end(), kind) != step.mustFail.end();
            if (must) {
                EXPECT_GT(failures, 0);
            }
        }
    }
}

TEST_F(Removal, FullDiskLeavesNoTornEntryAndNoHalfCopy) {
    // Room for less than an entry: the append writes what fits and fails.
    Reset(Original);
    machine.SetSpaceLeft(20);
    File::WriteEntry("inbox.txt", "added");
    std::optional<File::MessageFileFailure> failure = File::TakeFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Reason, "No space left on device");
    EXPECT_EQ(Which(Bytes(Inbox)), "original");
    // The cut gave the room back.
    EXPECT_EQ(machine.SpaceLeft(), 20);

    // Room for part of the remaining entries: the copy fails, the queue stays.
    machine.SetSpaceLeft(20000);
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "");
    failure = File::TakeFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Reason, "No space left on device");
    EXPECT_EQ(Which(Bytes(Inbox)), "original");
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});

    // With room again both work.
    machine.SetSpaceLeft(std::nullopt);
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), Message(1, 2));
    File::WriteEntry("inbox.txt", "added");
    EXPECT_TRUE(Bytes(Inbox) == Remaining + Added) << Which(Bytes(Inbox));
    EXPECT_FALSE(File::TakeFailure());
}

TEST_F(Removal, AccessRightsOfTheQueueAreKept) {
    for (unsigned bits : {0600u, 0640u, 0604u}) {
        SCOPED_TRACE(bits);
        Reset(Original);
        machine.SetAccess(Inbox, bits);
        File::DeleteTopEntry("inbox.txt");
        File::WriteEntry("inbox.txt", "added");
        EXPECT_TRUE(Bytes(Inbox) == Remaining + Added) << Which(Bytes(Inbox));
        EXPECT_EQ(machine.Access(Inbox), bits);
    }
}

TEST_F(Removal, RemovalNeedsNothingOfTheTemporaryDirectory) {
    // The temporary directory on a drive that does not exist (or another
    // file system): nothing of a removal goes there.
    File::InterfaceTempDir = "Q:\\Elsewhere";
    Reset(Original);
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), Message(1, 2));
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), Message(2, 150));
    EXPECT_TRUE(Bytes(Inbox) == Entry(3, 150)) << Which(Bytes(Inbox));
    EXPECT_FALSE(File::TakeFailure());
    EXPECT_TRUE(TempFiles().empty());
}

// ------------------------------------------- another program meanwhile

// Forwards to a memory machine and lets a test act when the queue has been
// read to its end, or make its reads fail, as another program or a failing
// disk would.
class MeddlingHost : public Platform::Backend {
public:
    explicit MeddlingHost(Platform::MemoryBackend& machine) : machine_(machine) {}

    // Called when a read of the queue has come to its end (once a handle).
    std::function<void()> onQueueReadEnd;
    // Reads of the queue return at most 4096 bytes and the `failRead`-th
    // fails (0: none).
    int failRead = 0;

    std::unique_ptr<Platform::RawFile> OpenRaw(const std::string& path, Platform::OpenMode mode) override {
        auto raw = machine_.OpenRaw(path, mode);
        if (!raw) return raw;
        if (!Text::EqualNoCase(path, Inbox) || mode != Platform::OpenMode::Read) return raw;
        return std::make_unique<File>(std::move(raw), *this);
    }

    Platform::Existence TestFile(const std::string& p, std::string* n) override { return machine_.TestFile(p, n); }
    bool DirectoryExists(const std::string& p) override { return machine_.DirectoryExists(p); }
    bool MakeDirectory(const std::string& p) override { return machine_.MakeDirectory(p); }
    std::optional<std::int64_t> FileLength(const std::string& p) override { return machine_.FileLength(p); }
    std::optional<Platform::FileTime> LastWriteTime(const std::string& p) override { return machine_.LastWriteTime(p); }
    bool DeleteFile(const std::string& p) override { return machine_.DeleteFile(p); }
    bool RenameFile(const std::string& f, const std::string& t) override { return machine_.RenameFile(f, t); }
    bool ReplaceFile(const std::string& f, const std::string& t) override { return machine_.ReplaceFile(f, t); }
    bool CreateExclusive(const std::string& p) override { return machine_.CreateExclusive(p); }
    Platform::PathKind KindOf(const std::string& p) override { return machine_.KindOf(p); }
    bool OthersCanWrite(const std::string& p) override { return machine_.OthersCanWrite(p); }
    std::string PrivateFolder(const std::string& f) override { return machine_.PrivateFolder(f); }
    bool CopyAccess(const std::string& f, const std::string& t) override { return machine_.CopyAccess(f, t); }
    int LockPath(const std::string& p, Platform::LockKind k) override { return machine_.LockPath(p, k); }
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
    class File : public Platform::RawFile {
    public:
        File(std::unique_ptr<Platform::RawFile> raw, MeddlingHost& host) : raw_(std::move(raw)), host_(host) {}
        std::int64_t Read(char* buffer, std::int64_t size) override {
            if (++reads_ == host_.failRead) return -1;
            const std::int64_t got = raw_->Read(buffer, std::min<std::int64_t>(size, 4096));
            if (got == 0 && !ended_ && host_.onQueueReadEnd) host_.onQueueReadEnd();
            ended_ = ended_ || got == 0;
            return got;
        }
        bool Write(const char* data, std::int64_t size) override { return raw_->Write(data, size); }
        bool ReadAt(std::int64_t offset, char& byte) override { return raw_->ReadAt(offset, byte); }
        bool WriteAt(std::int64_t offset, char byte) override { return raw_->WriteAt(offset, byte); }
        bool Truncate(std::int64_t length) override { return raw_->Truncate(length); }
        bool Sync() override { return raw_->Sync(); }
        bool Close() override { return raw_->Close(); }

    private:
        std::unique_ptr<Platform::RawFile> raw_;
        MeddlingHost& host_;
        bool ended_ = false;
        int reads_ = 0;
    };

    Platform::MemoryBackend& machine_;
};

TEST_F(Removal, EntryAppendedByAnotherProgramDuringTheCopyIsKept) {
    // A program of the family that takes no lock appends when the removal
    // has read the queue to its end: the removal copies again.
    const std::string peer = "--- Entry by QMB Default on 03-12-2004 15:03:09\r\nfrom a peer\r\n";
    MeddlingHost host(machine);
    int appends = 0;
    int limit = 1;
    host.onQueueReadEnd = [&] {
        if (appends >= limit) return;
        ++appends;
        auto other = machine.OpenRaw(Inbox, Platform::OpenMode::Append);
        other->Write(peer.data(), static_cast<std::int64_t>(peer.size()));
        other->Close();
    };
    Platform::InstallBackend(&host);
    Reset(Original);
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), Message(1, 2));
    EXPECT_FALSE(File::TakeFailure());
    EXPECT_TRUE(Bytes(Inbox) == Remaining + peer) << Which(Bytes(Inbox));
    EXPECT_EQ(appends, 1);

    // One that appends at every attempt: the removal gives up after its
    // third, and leaves every entry where it was.
    Reset(Original);
    appends = 0;
    limit = 100;
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "");
    Platform::InstallBackend(&machine);
    const std::optional<File::MessageFileFailure> failure = File::TakeFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Reason, "the file changed while its entries were copied");
    EXPECT_EQ(appends, 3);
    EXPECT_TRUE(Bytes(Inbox) == Original + peer + peer + peer) << Which(Bytes(Inbox));
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
}

TEST_F(Removal, QueueThatCannotBeReadToItsEndIsLeftAsItWas) {
    MeddlingHost host(machine);
    host.failRead = 3;
    Platform::InstallBackend(&host);
    Reset(Original);
    File::DeleteTopEntry("inbox.txt");
    Platform::InstallBackend(&machine);
    const std::optional<File::MessageFileFailure> failure = File::TakeFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Reason, "the file could not be read to its end");
    EXPECT_EQ(Which(Bytes(Inbox)), "original");
    EXPECT_EQ(NewFiles(), std::vector<std::string>{});
}

// ------------------------------------------- copies of older removals

TEST_F(Removal, CopyStrandedByAnOlderRemovalIsSettledAtTheNextAccess) {
    const std::string peer = "--- Entry by QMB Default on 03-12-2004 15:03:09\r\nfrom a peer\r\n";
    const std::string partial = Remaining.substr(0, Remaining.find("entry 2 line 40"));
    struct Case {
        const char* what;
        std::optional<std::string> queue;  // nothing: missing
        std::string taken;                 // what TakeTopEntry then gives
        std::string after;                 // the queue after that
        bool copyKept;
    } cases[] = {
        {"queue missing: put back", std::nullopt, Message(1, 2), Remaining, false},
        {"copy back cut short: put back", partial, Message(1, 2), Remaining, false},
        {"queue empty, copy back not begun: put back", std::string(), Message(1, 2), Remaining, false},
        {"removal ended, copy not deleted", Remaining, Message(2, 150), Entry(3, 150), false},
        {"removal ended and a peer wrote since", Remaining + peer, Message(2, 150), Entry(3, 150) + peer, false},
        {"put back, copy not deleted", Original, Message(1, 2), Remaining, false},
        {"queue changed since: copy kept", std::string(peer), "from a peer\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(c.queue);
        machine.PutFile(Stranded, Original);
        EXPECT_EQ(File::TakeTopEntry("inbox.txt"), c.taken);
        EXPECT_EQ(Which(Bytes(Inbox)), Which(c.after));
        EXPECT_EQ(machine.FileBytes(Stranded).has_value(), c.copyKept);
        EXPECT_FALSE(File::TakeFailure());
    }
    // A write to a missing queue puts the copy back first.
    Reset(std::nullopt);
    machine.PutFile(Stranded, Original);
    File::WriteEntry("inbox.txt", "added");
    EXPECT_EQ(Which(Bytes(Inbox)), "original + added");
    EXPECT_FALSE(machine.FileBytes(Stranded));
}

TEST_F(Removal, StrandedCopyInTheSharedFolderIsTakenOnlyWhenNoOneElseCanWriteIt) {
    // The temporary directory is this user's private folder inside a shared
    // one; older removals left their copies in the shared one.
    machine.AddDirectory("C:\\Temp\\plaitor-user");
    File::InterfaceTempDir = "C:\\Temp\\plaitor-user";
    File::InterfaceSharedTempDir = "C:\\Temp";
    const std::string shared = "C:\\Temp\\QMB.inbox.txt.1.5.TMP";
    Reset(std::nullopt);
    machine.PutFile(shared, Original);
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), Message(1, 2));
    EXPECT_EQ(Which(Bytes(Inbox)), "original");
    EXPECT_FALSE(machine.FileBytes(shared));

    // Planted by another user: never taken.
    Reset(std::nullopt);
    machine.PutFile(shared, "--- planted\r\nrun this\r\n");
    machine.SetOthersCanWrite(shared, true);
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "");
    EXPECT_EQ(Bytes(Inbox), "<missing>");
    EXPECT_TRUE(machine.FileBytes(shared));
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
        {"TakeTopEntry", 1, [] { File::TakeTopEntry("inbox.txt"); }},      // seeds first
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
