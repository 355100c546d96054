// Message files: entries written, the top entry read and removed, swap names,
// and messages with a source line.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "format/text.h"
#include "messages_fixture.h"

namespace {

using MessagesTest::Inbox;
using MessagesTest::LocalID;

class Messages : public MessagesTest::Fixture {};

// The name AllocateInterfaceSwap gives as its `draw`-th candidate after the
// generator was seeded with `seed`, for a file of that own name.
std::string Candidate(float seed, const std::string& ownName, int draw) {
    Platform::Randomize(seed);
    float value = 0;
    for (int i = 0; i < draw; ++i) value = Platform::Random();
    char hex[32];
    std::snprintf(hex, sizeof hex, "%X.%X", static_cast<unsigned>(draw),
                  static_cast<unsigned>(*Text::RoundToInt32(value * 4095.0f)));
    return std::string("C:\\Temp\\QMB.") + ownName + "." + hex + ".TMP";
}

// ------------------------------------------------------------- WriteEntry

TEST_F(Messages, WriteEntryAppendsHeaderAndMessage) {
    machine.SetNow({2004, 3, 12, 15, 3, 8, 250000000});
    File::WriteEntry("inbox.txt", "hello");
    machine.SetNow({2004, 3, 13, 9, 0, 1, 0});
    // A message that ends with CR LF leaves an empty line before the next header.
    File::WriteEntry("inbox.txt", "two\r\nlines\r\n");
    File::WriteEntry("inbox.txt", "last");
    EXPECT_EQ(Bytes(Inbox),
              "--- Entry by QMB Default on 03-12-2004 15:03:08.25\r\nhello\r\n"
              "--- Entry by QMB Default on 03-13-2004 09:00:01\r\ntwo\r\nlines\r\n\r\n"
              "--- Entry by QMB Default on 03-13-2004 09:00:01\r\nlast\r\n");
    EXPECT_EQ(LogBytes(),
              "03-12-2004 15:03:08.25| Wrote down (C:\\Apps\\Plaitor\\inbox.txt, 1):\r\n"
              " --- Entry by QMB Default on 03-12-2004 15:03:08.25| hello\r\n"
              "03-13-2004 09:00:01| Wrote down (C:\\Apps\\Plaitor\\inbox.txt, 1):\r\n"
              " --- Entry by QMB Default on 03-13-2004 09:00:01| two\r\nlines\r\n\r\n"
              "03-13-2004 09:00:01| Wrote down (C:\\Apps\\Plaitor\\inbox.txt, 1):\r\n"
              " --- Entry by QMB Default on 03-13-2004 09:00:01| last\r\n");
}

TEST_F(Messages, WriteEntryLogReadsTheClockAgainButKeepsItsFraction) {
    // Every clock reading moves the clock on by 1.5 s: the header, the log
    // message and the log line's stamp each show their own moment, and the
    // log message keeps the fraction taken for the header.
    machine.SetNow({2004, 3, 12, 15, 3, 8, 250000000});
    machine.SetClockStep(1.5);
    File::WriteEntry("inbox.txt", "hello");
    const std::string bytes = Bytes(Inbox);
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 1u);
    // Fraction at 15:03:08.25; the header's date, then its time, then the
    // log message's date and time; then the log line's own fraction, date, time.
    EXPECT_EQ(bytes, "--- Entry by QMB Default on 03-12-2004 15:03:11.25\r\nhello\r\n");
    EXPECT_EQ(log[0],
              "Wrote down (C:\\Apps\\Plaitor\\inbox.txt, 1):\r\n"
              " --- Entry by QMB Default on 03-12-2004 15:03:14.25| hello");
    // The log line's own stamp begins with its fraction, read after all that.
    EXPECT_EQ(LogBytes().substr(19, 5), ".75| ");
}

TEST_F(Messages, WriteEntryIgnoresBlankPathOrMessage) {
    const char* cases[][2] = {{"inbox.txt", ""}, {"inbox.txt", "   "}, {"", "hello"}, {"  ", "hello"}};
    for (const auto& c : cases) File::WriteEntry(c[0], c[1]);
    EXPECT_EQ(machine.ListFiles(), (std::vector<std::string>{"C:\\FileLoc", "C:\\Shared\\STATUS"}));
}

TEST_F(Messages, WriteEntryToAFileThatCannotBeOpenedIsRecordedAndStillLogs) {
    machine.PutFile(Inbox, "");
    machine.SetHeld(Inbox, true);
    File::WriteEntry("inbox.txt", "lost");
    const std::optional<File::MessageFileFailure> held = File::TakeFailure();
    File::WriteEntry("D:\\Nowhere\\inbox.txt", "lost too");
    const std::optional<File::MessageFileFailure> nowhere = File::TakeFailure();
    machine.SetHeld(Inbox, false);
    EXPECT_EQ(Bytes(Inbox), "");
    EXPECT_FALSE(machine.FileBytes("D:\\Nowhere\\inbox.txt"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Path, Inbox);
    EXPECT_TRUE(held->Writing);
    EXPECT_EQ(held->Reason, "Permission denied");
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->Path, "D:\\Nowhere\\inbox.txt");
    EXPECT_EQ(nowhere->Reason, "No such file or directory");
    // Taken: the record is empty again.
    EXPECT_FALSE(File::TakeFailure());
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                                 "Could not write C:\\Apps\\Plaitor\\inbox.txt: [Permission denied]",
                                 "Wrote down (C:\\Apps\\Plaitor\\inbox.txt, 1):\r\n"
                                 " --- Entry by QMB Default on 03-12-2004 15:03:08| lost",
                                 "Could not write D:\\Nowhere\\inbox.txt: [No such file or directory]",
                                 "Wrote down (D:\\Nowhere\\inbox.txt, 1):\r\n"
                                 " --- Entry by QMB Default on 03-12-2004 15:03:08| lost too",
                             }));
}

TEST_F(Messages, WriteEntryEndsALastLineThatHasNoLineEnd) {
    // What the file held, and what goes in front of the new header.
    const char* cases[][2] = {
        {"--- h1\r\ncut short", "\r\n"},  // a line without its end
        {"--- h1\r\nlf only\n", "\r\n"},  // a LF alone ends no line
        {"--- h1\r\nended\r\n", ""},
        {"--- h1\r\nended by cr\r", ""},  // CR ends a line
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        machine.PutFile(Inbox, c[0]);
        File::WriteEntry("inbox.txt", "next");
        EXPECT_EQ(Bytes(Inbox),
                  std::string(c[0]) + c[1] + "--- Entry by QMB Default on 03-12-2004 15:03:08\r\nnext\r\n");
        EXPECT_FALSE(File::TakeFailure());
    }
    // The entry written after a cut-short line is a whole entry of its own.
    machine.PutFile(Inbox, "--- h1\r\ncut short");
    File::WriteEntry("inbox.txt", "whole");
    File::DeleteTopEntry("inbox.txt");
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "whole\r\n");
}

// ---------------------------------------- ReadTopEntry and DeleteTopEntry

// One file, what ReadTopEntry gives for it, and what DeleteTopEntry leaves.
struct TopEntryCase {
    const char* what;
    const char* file;
    const char* read;
    const char* afterDelete;
};

const TopEntryCase topEntryCases[] = {
    {"single entry (left empty, not deleted)", "--- h1\r\nhello\r\n", "hello\r\n", ""},
    {"two entries", "--- h1\r\none\r\n--- h2\r\ntwo\r\n", "one\r\n", "--- h2\r\ntwo\r\n"},
    {"message ending with CR LF", "--- h1\r\none\r\n\r\n--- h2\r\ntwo\r\n", "one\r\n\r\n", "--- h2\r\ntwo\r\n"},
    {"message line beginning with ---", "--- h1\r\nfirst\r\n---not a header\r\nrest\r\n--- h2\r\nx\r\n", "first\r\n",
     "---not a header\r\nrest\r\n--- h2\r\nx\r\n"},
    {"lines before the first separator", "stray\r\nlines\r\n--- h1\r\none\r\n--- h2\r\ntwo\r\n",
     "stray\r\nlines\r\none\r\n", "--- h2\r\ntwo\r\n"},
    {"no second separator", "--- h1\r\na\r\nb\r\n", "a\r\nb\r\n", ""},
    {"no separator at all", "a\r\nb\r\n", "a\r\nb\r\n", ""},
    {"only a separator", "--- h1\r\n", "", ""},
    {"two dashes are no separator", "--- h1\r\n--x\r\n--- h2\r\ny\r\n", "--x\r\n", "--- h2\r\ny\r\n"},
    // A line ends at CR or CR LF; a LF alone stays in the line. Lines copied
    // by a removal end with CR LF, the last one too.
    {"line ends", "--- h1\r\na\nb\rc\r\n--- h2\rd\re", "a\nb\r\nc\r\n", "--- h2\r\nd\r\ne\r\n"},
    {"three entries", "--- h1\r\na\r\n--- h2\r\nb\r\n--- h3\r\nc\r\n", "a\r\n", "--- h2\r\nb\r\n--- h3\r\nc\r\n"},
};

TEST_F(Messages, TopEntryIsReadAndRemoved) {
    for (const TopEntryCase& c : topEntryCases) {
        SCOPED_TRACE(c.what);
        machine.PutFile(Inbox, c.file);
        EXPECT_EQ(File::ReadTopEntry("inbox.txt"), c.read);
        EXPECT_EQ(Bytes(Inbox), c.file);  // reading changes nothing
        File::DeleteTopEntry("inbox.txt");
        EXPECT_EQ(Bytes(Inbox), c.afterDelete);
        EXPECT_TRUE(TempFiles().empty());  // no swap file stays behind
    }
}

TEST_F(Messages, EntriesComeOutInTheOrderOfWriting) {
    const std::vector<std::string> written = {"first", "second\r\nof two lines", "third\r\n", "fourth"};
    for (const std::string& message : written) File::WriteEntry("inbox.txt", message);
    std::vector<std::string> read;
    for (std::string top; !(top = File::ReadTopEntry("inbox.txt")).empty();) {
        read.push_back(File::TrimLineBreaks(top));
        File::DeleteTopEntry("inbox.txt");
    }
    EXPECT_EQ(read, (std::vector<std::string>{"first", "second\r\nof two lines", "third\r\n", "fourth"}));
    EXPECT_EQ(Bytes(Inbox), "");
}

TEST_F(Messages, MissingOrEmptyFileReadsEmptyAndIsLeftAlone) {
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "");
    File::DeleteTopEntry("inbox.txt");
    EXPECT_EQ(Bytes(Inbox), "<missing>");
    machine.PutFile(Inbox, "");
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "");
    File::DeleteTopEntry("inbox.txt");
    EXPECT_EQ(Bytes(Inbox), "");
    EXPECT_EQ(File::ReadTopEntry(""), "");
    EXPECT_EQ(File::ReadTopEntry("   "), "");
    EXPECT_TRUE(LogMessages().empty());  // none of these logs a line
}

TEST_F(Messages, ReadAndDeleteLogWithFileNumbersAndTheNewFile) {
    machine.PutFile("C:\\Apps\\Plaitor\\Inbox.TXT", "--- h1\r\none\r\n--- h2\r\ntwo\r\n");
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "one\r\n");
    File::DeleteTopEntry("inbox.txt");
    // The removal reads the file as number 1 and writes the remaining
    // entries to a new file beside it, number 2, which then takes its place.
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Read (C:\\Apps\\Plaitor\\inbox.txt, 1): [one\r\n]");
    const std::regex removal(
        R"(Deleted top entry from C:\\Apps\\Plaitor\\inbox\.txt, 1, swap C:\\Apps\\Plaitor\\inbox\.txt\.[0-9a-f]{12}\.new, 2)");
    EXPECT_TRUE(std::regex_match(log[1], removal)) << log[1];
    EXPECT_EQ(Bytes(Inbox), "--- h2\r\ntwo\r\n");
    // The new file took the old one's place: nothing else is left beside it.
    for (const std::string& path : machine.ListFiles()) EXPECT_EQ(path.find(".new"), std::string::npos) << path;
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Messages, HeldFileReadsAsOneEmptyLineAndKeepsItsEntries) {
    const std::string content = "--- h1\r\none\r\n--- h2\r\ntwo\r\n";
    machine.PutFile(Inbox, content);
    machine.SetHeld(Inbox, true);
    EXPECT_EQ(File::ReadTopEntry("inbox.txt"), "\r\n");
    const std::optional<File::MessageFileFailure> read = File::TakeFailure();
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->Writing);
    File::DeleteTopEntry("inbox.txt");
    const std::optional<File::MessageFileFailure> removal = File::TakeFailure();
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->Reason, "Permission denied");
    // Nothing is taken from a file that cannot be removed from.
    EXPECT_EQ(File::TakeTopEntry("inbox.txt"), "");
    EXPECT_TRUE(File::TakeFailure());
    machine.SetHeld(Inbox, false);
    EXPECT_EQ(Bytes(Inbox), content);
    EXPECT_TRUE(TempFiles().empty());
    const std::vector<std::string> log = LogMessages();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Could not read C:\\Apps\\Plaitor\\inbox.txt: [Permission denied]");
    EXPECT_EQ(log[1], "Read (C:\\Apps\\Plaitor\\inbox.txt, 1): [\r\n]");
    EXPECT_EQ(log[2], "Could not read C:\\Apps\\Plaitor\\inbox.txt: [Permission denied]");
}

// ------------------------------------------------------ AllocateInterfaceSwap

TEST_F(Messages, SwapCandidatesCountUpWithNewRandomNumbers) {
    machine.PutFile(Inbox, "x\r\n");
    Platform::Randomize(100);
    const std::string first = File::AllocateInterfaceSwap(Inbox);
    EXPECT_EQ(first, Candidate(100, "inbox.txt", 1));
    // Nothing was created, so the same seed gives the same name again.
    Platform::Randomize(100);
    const std::string again = File::AllocateInterfaceSwap(Inbox);
    EXPECT_EQ(again, first);
    // A taken name moves on to counter 2 with the next random number.
    machine.PutFile(first, "");
    Platform::Randomize(100);
    const std::string second = File::AllocateInterfaceSwap(Inbox);
    EXPECT_EQ(second, Candidate(100, "inbox.txt", 2));
    EXPECT_EQ(second.substr(0, 24), "C:\\Temp\\QMB.inbox.txt.2.");
    // A name whose existence cannot be tested is passed over as well.
    machine.SetUnknown(second, true);
    Platform::Randomize(100);
    const std::string third = File::AllocateInterfaceSwap(Inbox);
    EXPECT_EQ(third, Candidate(100, "inbox.txt", 3));
    // A file that does not exist gives an empty name part.
    Platform::Randomize(100);
    const std::string unnamed = File::AllocateInterfaceSwap("C:\\Apps\\Plaitor\\none.txt");
    EXPECT_EQ(unnamed, Candidate(100, "", 1));
    EXPECT_EQ(unnamed.substr(0, 15), "C:\\Temp\\QMB..1.");
    EXPECT_TRUE(LogMessages().empty());
}

TEST_F(Messages, SwapNamesAreUpperCaseHexWithoutLeadingZeros) {
    machine.PutFile(Inbox, "x\r\n");
    // Random numbers over the whole range, each as the generator drew it.
    for (int seed = 1; seed <= 300; ++seed) {
        Platform::Randomize(seed);
        const std::string name = File::AllocateInterfaceSwap(Inbox);
        ASSERT_EQ(name, Candidate(static_cast<float>(seed), "inbox.txt", 1));
        const std::string random = name.substr(24, name.size() - 24 - 4);
        EXPECT_TRUE(random.size() <= 3 && (random == "0" || random[0] != '0')) << name;
        EXPECT_EQ(random.find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    }
    // Counters past 9.
    for (int i = 1; i <= 15; ++i) machine.SetUnknown(Candidate(7, "inbox.txt", i), true);
    Platform::Randomize(7);
    const std::string name = File::AllocateInterfaceSwap(Inbox);
    EXPECT_EQ(name, Candidate(7, "inbox.txt", 16));
    EXPECT_EQ(name.substr(0, 25), "C:\\Temp\\QMB.inbox.txt.10.");
}

TEST_F(Messages, SwapSearchGivesUpAndRemovalsNeedNoSwapName) {
    const std::string content = "--- h1\r\none\r\n--- h2\r\ntwo\r\n";
    machine.PutFile(Inbox, content);
    // Not one candidate can be tested: the search gives up.
    machine.SetUnknown(".TMP", true);
    EXPECT_EQ(File::AllocateInterfaceSwap(Inbox), "");
    // A removal works beside the file and needs no name there.
    File::DeleteTopEntry("inbox.txt");
    EXPECT_EQ(Bytes(Inbox), "--- h2\r\ntwo\r\n");
    EXPECT_TRUE(TempFiles().empty());
    // Every candidate taken ends the same way.
    machine.SetUnknown(".TMP", false);
    for (int i = 1; i <= File::MaxSwapCandidates; ++i) machine.PutFile(Candidate(3, "inbox.txt", i), "");
    Platform::Randomize(3);
    EXPECT_EQ(File::AllocateInterfaceSwap(Inbox), "");
}

TEST_F(Messages, SwapDirectoryIsChosenWhenNotYetKnown) {
    File::ResetModuleState();  // no temporary directory yet
    Data::ResetModuleState();
    machine.PutFile("C:\\FileLoc", "Temporary path=D:\\Swap\r\n");
    Platform::Randomize(5);
    EXPECT_EQ(File::AllocateInterfaceSwap(Inbox).substr(0, 13), "D:\\Swap\\QMB..");
    EXPECT_EQ(File::InterfaceTempDir, "D:\\Swap");
}

// ------------------------------------------------------------ line breaks

TEST_F(Messages, TrimLineBreaksDropsOneBreakAtEachEndAndBlanks) {
    const char* cases[][2] = {
        {"hello\r\n", "hello"},
        {"\r\n  hello \r\n", "hello"},
        {"\r\n\r\nhello\r\n\r\n", "\r\nhello\r\n"},
        {"  hello\r\n", "hello"},
        {"hello \r\n ", "hello \r\n"},  // the blank after the break hides it
        {"\r\n", ""},
        {"", ""},
        {"a\nb\r", "a\nb\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(File::TrimLineBreaks(c[0]), c[1]) << c[0];
}

// ------------------------------------------------------ sources of messages

TEST_F(Messages, ComposeSourceNamesTheLocalIDWhenTheSourceIsBlank) {
    const char* cases[][3] = {
        {"192.168.1.7", "hello", "SET SOURCE = 192.168.1.7\r\nhello"},
        {" 192.168.1.7 ", "hello", "SET SOURCE =  192.168.1.7 \r\nhello"},  // as it came
        {"", "hello", "SET SOURCE = 10.1.2.3\r\nhello"},
        {"   ", "hello", "SET SOURCE = 10.1.2.3\r\nhello"},
        {"0.0.0.0", "hello", "SET SOURCE = 10.1.2.3\r\nhello"},
        {" 0.0.0.0 ", " two\r\nlines\r\n", "SET SOURCE = 10.1.2.3\r\n two\r\nlines\r\n"},
        {"x", "", ""},
        {"x", "   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(File::ComposeSource(c[0], c[1]), c[2]) << "[" << c[0] << "]";
}

TEST_F(Messages, ParseSourceTakesTheSourceLineApart) {
    struct Case {
        const char* message;
        const char* source;
        const char* body;
    } cases[] = {
        {"SET SOURCE = 192.168.1.7\r\nhello", "192.168.1.7", "hello"},
        {"set Source=abc  \r\n  hello  ", "abc", "hello"},
        {"SET SOURCE = a=b\r\nx", "a=b", "x"},
        {"SET SOURCE = a\r\n\r\nbody\r\n\r\n", "a", "body\r\n"},
        {"SET SOURCE = \r\nhello", "", "hello"},
        // Without a CR LF the whole message is the source line: no body.
        {"SET SOURCE = a", "a", ""},
        {"SET SOURCE", "", ""},
        // A first line without "=": no source; a "=" in the body never counts.
        {"SET SOURCE\r\nkey=value", "", "key=value"},
        {"SET SOURCES: none\r\nx", "", "x"},
        // Not a source line: the local ID, the message unchanged.
        {"hello\r\nSET SOURCE = a", LocalID, "hello\r\nSET SOURCE = a"},
        {" SET SOURCE = a\r\nx", LocalID, " SET SOURCE = a\r\nx"},
        {"SET SOURC", LocalID, "SET SOURC"},
        {"", LocalID, ""},
    };
    for (const Case& c : cases) {
        const File::SourcedMessage parsed = File::ParseSource(c.message);
        EXPECT_EQ(parsed.Source, c.source) << c.message;
        EXPECT_EQ(parsed.Body, c.body) << c.message;
    }
}

TEST_F(Messages, ComposedMessagesParseBack) {
    const char* cases[][4] = {
        // source, body, source parsed, body parsed
        {"192.168.1.7", "hello", "192.168.1.7", "hello"},
        {" spaced ", "  body with blanks  ", "spaced", "body with blanks"},
        {"a", "\r\nbody\r\n", "a", "body"},
        {"a", "\r\n\r\nbody\r\n\r\n", "a", "\r\nbody\r\n"},
        {"0.0.0.0", "x=y", LocalID, "x=y"},
        {"", "multi\r\nline", LocalID, "multi\r\nline"},
    };
    for (const auto& c : cases) {
        const File::SourcedMessage parsed = File::ParseSource(File::ComposeSource(c[0], c[1]));
        EXPECT_EQ(parsed.Source, c[2]) << c[1];
        EXPECT_EQ(parsed.Body, c[3]) << c[1];
    }
}

TEST_F(Messages, LocalIDIsEmptyWithoutAStatusRecord) {
    machine.PutFile("C:\\Shared\\STATUS", "");
    EXPECT_EQ(File::ComposeSource("", "hello"), "SET SOURCE = \r\nhello");
    EXPECT_EQ(File::ParseSource("hello").Source, "");
}

}  // namespace
