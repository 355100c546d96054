// The merge in time order on the memory machine: small logs of every kind
// of stamp and the bytes their merge writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "destination.h"
#include "merge/merge.h"
#include "platform/memory.h"
#include "work.h"

namespace {

using Merge::Told;

// The memory machine's run directory; SetUp makes it the run directory and an existing folder, and
// every test's output file, Combined.txt, lies in it.
constexpr const char* RunDir = "C:\\Apps\\Plaitor";
const std::string Out = std::string(RunDir) + "\\Combined.txt";

// Ticks of a UTC time, for the ranges.
Stamp::Ticks Utc(int year, int month, int day, int hour, int minute, int second) {
    // Only the date and the whole seconds are set, so whole-second times come back; the range
    // tests and the stable-sort test add any fraction themselves.
    Stamp::Parts parts;
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    return Stamp::CivilTicks(parts);
}

// utcOffset gives seconds east of UTC for stamps without a zone, and nullopt makes them follow the
// host's zone. With Options(3600), "08:45:00,25" counts as 07:45 UTC and sorts after
// "09:30:00+02:00" (07:30 UTC). labels prefixes each entry with LabelOf its input, and lf writes
// LF line ends instead of CR LF.
Merge::TimeOptions Options(std::optional<int> offset, bool labels = false, bool lf = false) {
    Merge::TimeOptions options;
    options.utcOffset = offset;
    options.labels = labels;
    options.lf = lf;
    return options;
}

// One log given to Run: "-" sends the bytes to standard input, and any other name becomes a file
// under D:\Logs. written, when set, becomes the file's time, which the syslog cases need to settle
// the year of stamps that carry none.
struct Input {
    std::string name;  // "-": standard input
    std::string bytes;
    std::optional<Platform::LocalTime> written{};  // the file's last-write time
};

// A table row for the parameterized test: told lists the kinds of the merge's messages in their
// order, and an empty list means none are expected.
struct Case {
    const char* name;
    std::vector<Input> inputs;
    std::string expected;
    std::vector<Told> told{};
    Merge::TimeOptions options = Options(0);  // stamps without a zone are UTC unless a case says otherwise
};

class TimedMerge : public ::testing::TestWithParam<Case> {
protected:
    // The fixture and its machine are made anew for each test, so files put by one test never
    // reach another. Installing the machine routes the merge's file, clock and zone calls to it.
    void SetUp() override {
        Platform::InstallBackend(&machine);
        machine.SetRunDirectory(RunDir);
        machine.AddDirectory(RunDir);
        machine.AddDirectory("D:\\Logs");
        machine.SetNow({2027, 6, 1, 12, 0, 0, 0});
    }

    // The inputs enter the request in the given order, and that order breaks ties between equal
    // times (EqualTimesKeepTheOrderOfInputsAndOfEachFile).
    Merge::Result Run(const std::vector<Input>& inputs, const Merge::TimeOptions& options) {
        Merge::Request request;
        for (const Input& input : inputs) {
            if (input.name == "-") {
                machine.SetStandardInput(input.bytes);
                request.inputs.emplace_back(Merge::StandardInput);
                continue;
            }
            const std::string path = "D:\\Logs\\" + input.name;
            machine.PutFile(path, input.bytes);
            // Only inputs with a written time get one set; the rest keep whatever time the machine
            // gives a new file.
            if (input.written)
                machine.SetFileTime(
                    path, Platform::MakeFileTime(*input.written, 0, static_cast<std::int64_t>(input.bytes.size())));
            request.inputs.push_back(path);
        }
        // The result always goes to Out as a file, so each test reads the merged bytes back from
        // the machine.
        request.output = {Merge::OutputKind::File, Out};
        request.order = Merge::Order::Time;
        request.time = options;
        return Merge::Run(request);
    }

    Platform::MemoryBackend machine;
};

// The range is half open: an entry at since is kept and one at until is dropped. In
// RangeKeepsSinceAndDropsUntil, since 00:00:02 and until 00:00:04 keep ":02" with its continuation
// line and ":03" only.
Merge::TimeOptions Range(std::optional<Stamp::Ticks> since, std::optional<Stamp::Ticks> until) {
    Merge::TimeOptions options = Options(0);
    options.since = since;
    options.until = until;
    return options;
}

// A custom stamp layout in place of the built-in ones; %f takes any number of fraction digits, so
// ",12" < ",125" < ",1250001" in PatternWithAFraction.
Merge::TimeOptions Pattern(const char* format) {
    Merge::TimeOptions options = Options(0);
    options.stamp = format;
    return options;
}

// A missing output file compares as "<missing>", so a merge that writes nothing fails on the bytes
// and not on an empty optional.
TEST_P(TimedMerge, WritesTheEntriesInTheOrderOfTheirTimes) {
    const Case& c = GetParam();
    const Merge::Result result = Run(c.inputs, c.options);
    EXPECT_TRUE(result.output.written);
    EXPECT_EQ(machine.FileBytes(Out).value_or("<missing>"), c.expected);
    std::vector<Told> told;
    // Only the kinds of the messages are compared, not their text.
    for (const Merge::Message& message : result.messages) told.push_back(message.kind);
    EXPECT_EQ(told, c.told);
}

// Worked case: in SyslogAcrossNewYearTakesItsYearFromTheFileTime the file time is 2027-01-05, so
// "Dec 31" falls in 2026 and "Jan 1" in 2027. That order interleaves them with own.log's
// 2026-12-31 23:59:59 and puts its 2026-01-01 first. Lines before a file's first stamp, and whole
// files with no stamp, sort as earliest, and every written line ends in CR LF unless lf is set.
const Case Cases[] = {
    {"YearBoundaryInOwnLayout",
     {{"a.log", "12-31-2026 23:59:59.5| last of the year\r\n01-01-2027 00:00:03| a new year\r\n"},
      {"b.log", "01-01-2027 00:00:01| first of the year\r\n"}},
     "12-31-2026 23:59:59.5| last of the year\r\n01-01-2027 00:00:01| first of the year\r\n"
     "01-01-2027 00:00:03| a new year\r\n"},
    {"IsoZonesAndOwnLayoutInAGivenZone",
     {{"z.log", "2026-11-28T08:00:00Z utc\n"},
      {"plus.log", "2026-11-28T09:30:00+02:00 two hours east\n"},
      {"local.log", "2026-11-28 08:45:00,25 local\n"},
      {"own.log", "11-28-2026 09:10:00| own\r\n"}},
     "2026-11-28T09:30:00+02:00 two hours east\r\n2026-11-28 08:45:00,25 local\r\n2026-11-28T08:00:00Z utc\r\n"
     "11-28-2026 09:10:00| own\r\n",
     {},
     Options(3600)},
    {"SyslogAcrossNewYearTakesItsYearFromTheFileTime",
     {{"messages", "Dec 31 23:59:58 host a: old year\nJan  1 00:00:02 host a: new year\n",
       Platform::LocalTime{2027, 1, 5, 10, 0, 0, 0}},
      {"own.log", "12-31-2026 23:59:59| between\r\n01-01-2026 00:00:00| a year before\r\n"}},
     "01-01-2026 00:00:00| a year before\r\nDec 31 23:59:58 host a: old year\r\n12-31-2026 23:59:59| between\r\n"
     "Jan  1 00:00:02 host a: new year\r\n"},
    {"SyslogLaterInTheYearThanTheFileTimeIsLastYear",
     {{"messages", "Dec 30 10:00:00 host x\n", Platform::LocalTime{2027, 1, 2, 0, 0, 0, 0}},
      {"own.log", "12-30-2026 09:00:00| before\r\n12-30-2026 11:00:00| after\r\n"}},
     "12-30-2026 09:00:00| before\r\nDec 30 10:00:00 host x\r\n12-30-2026 11:00:00| after\r\n"},
    {"WebServerAccessLogAndRfc5424",
     {{"access.log",
       "10.0.0.1 - frank [28/Nov/2026:08:00:05 +0100] \"GET / HTTP/1.1\" 200 5\n"
       "10.0.0.2 - - [28/Nov/2026:08:00:07 +0100] \"GET /a HTTP/1.1\" 404 0\n"},
      {"5424.log", "<34>1 2026-11-28T07:00:06.003Z host app - - - between\n"}},
     "10.0.0.1 - frank [28/Nov/2026:08:00:05 +0100] \"GET / HTTP/1.1\" 200 5\r\n"
     "<34>1 2026-11-28T07:00:06.003Z host app - - - between\r\n"
     "10.0.0.2 - - [28/Nov/2026:08:00:07 +0100] \"GET /a HTTP/1.1\" 404 0\r\n"},
    {"EqualTimesKeepTheOrderOfInputsAndOfEachFile",
     {{"a.log", "2026-01-01T00:00:02Z a late\n2026-01-01T00:00:01Z a1\n2026-01-01T00:00:01Z a2\n"},
      {"b.log", "2026-01-01T00:00:01Z b1\n2026-01-01T00:00:01.0Z b2\n"}},
     "2026-01-01T00:00:01Z a1\r\n2026-01-01T00:00:01Z a2\r\n2026-01-01T00:00:01Z b1\r\n"
     "2026-01-01T00:00:01.0Z b2\r\n2026-01-01T00:00:02Z a late\r\n"},
    {"LinesBeforeTheFirstStampGoWithTheFirstEntry",
     {{"a.log", "started by cron\n\n2026-01-01T00:00:03Z a1\n  at line 7\n2026-01-01T00:00:04Z a2\n"},
      {"b.log", "2026-01-01T00:00:02Z b1\n2026-01-01T00:00:05Z b2\n"}},
     "2026-01-01T00:00:02Z b1\r\nstarted by cron\r\n\r\n2026-01-01T00:00:03Z a1\r\n  at line 7\r\n"
     "2026-01-01T00:00:04Z a2\r\n2026-01-01T00:00:05Z b2\r\n"},
    {"AFileWithoutAStampComesFirstAndIsTold",
     {{"a.log", "2026-01-01T00:00:01Z a1\n"}, {"notes.txt", "remember the milk\nand the bread"}},
     "remember the milk\r\nand the bread\r\n2026-01-01T00:00:01Z a1\r\n",
     {Told::NoStamp}},
    {"LfCrAndCrLfFilesMixed",
     {{"lf.log", "2026-01-01T00:00:01Z lf\ncontinued\n"},
      {"cr.log", "2026-01-01T00:00:02Z cr\rcontinued\r"},
      {"crlf.log", "2026-01-01T00:00:03Z crlf\r\ncontinued"}},
     "2026-01-01T00:00:01Z lf\r\ncontinued\r\n2026-01-01T00:00:02Z cr\r\ncontinued\r\n"
     "2026-01-01T00:00:03Z crlf\r\ncontinued\r\n"},
    {"RangeKeepsSinceAndDropsUntil",
     {{"a.log",
       "2026-01-01T00:00:01Z before\n2026-01-01T00:00:02Z at since\n with its line\n"
       "2026-01-01T00:00:03Z inside\n2026-01-01T00:00:04Z at until\n"},
      {"notes.txt", "no time\n"}},
     "2026-01-01T00:00:02Z at since\r\n with its line\r\n2026-01-01T00:00:03Z inside\r\n",
     {Told::NoStamp},
     Range(Utc(2026, 1, 1, 0, 0, 2), Utc(2026, 1, 1, 0, 0, 4))},
    {"PatternWithAFraction",
     {{"a.log", "28.11.2026 08:00:05,125 second\n28.11.2026 08:00:05,1250001 third\n"},
      {"b.log", "28.11.2026 08:00:05,12 first\n"}},
     "28.11.2026 08:00:05,12 first\r\n28.11.2026 08:00:05,125 second\r\n28.11.2026 08:00:05,1250001 third\r\n",
     {},
     Pattern("%d.%m.%Y %H:%M:%S,%f")},
    {"LfLineEnds",
     {{"a.log", "2026-01-01T00:00:02Z a\r\nnext\r"}, {"b.log", "2026-01-01T00:00:01Z b\n"}},
     "2026-01-01T00:00:01Z b\n2026-01-01T00:00:02Z a\nnext\n",
     {},
     Options(0, false, true)},
    {"LabelsWithStandardInput",
     {{"-", "2026-01-01T00:00:02Z piped\n"}, {"app.log", "head\n2026-01-01T00:00:01Z app\n"}},
     "[app.log] head\r\n2026-01-01T00:00:01Z app\r\n[-] 2026-01-01T00:00:02Z piped\r\n",
     {},
     Options(0, true)},
};

// Each case's name becomes its test name, so the names must stay unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stamps, TimedMerge, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Stamps without a zone follow the host's zone, its changes included.
TEST_F(TimedMerge, StampsWithoutAZoneAreInTheHostsZone) {
    // One hour east, two from 2026-03-29 01:00 UTC on.
    const std::int64_t change = Utc(2026, 3, 29, 1, 0, 0) / Stamp::TicksPerSecond;
    // The zone function maps UTC seconds to an offset. "01:30" local resolves with 3600 to 00:30
    // UTC, and "03:30" with 7200 to 01:30 UTC. So the local lines enclose utc.log's 00:45 and
    // 01:15.
    machine.SetLocalZone([change](std::int64_t utc) { return utc < change ? 3600 : 7200; });
    // std::nullopt as the offset makes zoneless stamps take the host's zone instead of a fixed
    // one.
    Run({{"local.log", "2026-03-29 01:30:00 before the change\n2026-03-29 03:30:00 after it\n"},
         {"utc.log", "2026-03-29T00:45:00Z a\n2026-03-29T01:15:00Z b\n"}},
        Options(std::nullopt));
    EXPECT_EQ(machine.FileBytes(Out).value_or("<missing>"),
              "2026-03-29 01:30:00 before the change\r\n2026-03-29T00:45:00Z a\r\n"
              "2026-03-29T01:15:00Z b\r\n2026-03-29 03:30:00 after it\r\n");
}

// The rows the merge gives are its entries in merged order, without
// their last line end.
TEST_F(TimedMerge, RowsAreTheMergedEntries) {
    // With labels on, each row begins with its label; the last line end is cut, but the CR LF
    // inside a multi-line entry stays.
    const Merge::Result result = Run(
        {{"a.log", "2026-01-01T00:00:02Z a\ncontinued\n"}, {"b.log", "2026-01-01T00:00:01Z b\n"}}, Options(0, true));
    ASSERT_EQ(result.rows.Count(), 2u);
    EXPECT_EQ(result.rows.Row(0), "[b.log] 2026-01-01T00:00:01Z b");
    EXPECT_EQ(result.rows.Row(1), "[a.log] 2026-01-01T00:00:02Z a\r\ncontinued");
    // The per-input figures follow the request's order, not the merged one: inputs[0] is a.log,
    // one entry of two lines.
    ASSERT_EQ(result.inputs.size(), 2u);
    EXPECT_EQ(result.inputs[0].entries, 1u);
    EXPECT_EQ(result.inputs[0].lines, 2u);
}

// A stop while reading writes nothing and leaves the old output.
TEST_F(TimedMerge, AStopLeavesTheOutputAsItWas) {
    // The existing output is what must survive each stop.
    machine.PutFile(Out, "old");
    Merge::Request request;
    machine.PutFile("D:\\Logs\\a.log", "2026-01-01T00:00:01Z a\n");
    request.inputs = {"D:\\Logs\\a.log"};
    request.output = {Merge::OutputKind::File, Out};
    request.order = Merge::Order::Time;
    // Each pass stops at a different step, because the progress callback returns false only when
    // it reports that step. Even a stop while writing must leave Out holding "old" and the output
    // not written.
    for (Merge::Step step : {Merge::Step::Reading, Merge::Step::Ordering, Merge::Step::Writing}) {
        request.progress = [step](const Merge::Progress& p) { return p.step != step; };
        const Merge::Result result = Merge::Run(request);
        EXPECT_TRUE(result.stopped);
        EXPECT_FALSE(result.output.written);
        EXPECT_EQ(machine.FileBytes(Out).value_or("<missing>"), "old");
    }
}

// Large logs, out of order here and there, with equal times across and
// within files: the merge equals a stable sort of the entries by time (the
// files split between two threads, the entries out of order sorted in
// blocks and merged with the rest).
TEST_F(TimedMerge, EqualsAStableSortOfTheEntriesByTime) {
    struct Entry {
        Stamp::Ticks time;
        std::string bytes;  // as written, CR LF line ends
    };
    // A fixed seed makes the logs and the expected bytes the same on every run.
    std::mt19937_64 random(7);
    std::vector<std::vector<Entry>> files(3);
    std::vector<std::string> paths;
    std::string text[3];
    const std::size_t counts[] = {300000, 1000, 120000};
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::int64_t second = 0;
        for (std::size_t i = 0; i < counts[f]; ++i) {
            // Mostly ascending by up to a second, now and then a step back.
            second += static_cast<std::int64_t>(random() % 3);
            std::int64_t at = second;
            // About one entry in fifty steps back by up to 99 seconds, clamped at zero, which
            // gives the out-of-order entries.
            if (random() % 50 == 0) at -= static_cast<std::int64_t>(random() % 100);
            at = std::max<std::int64_t>(at, 0);
            char stamp[40];
            // at counts seconds from 2026-01-01 00:00, so the day is 1 + at / 86400, and the last
            // digit adds 0 or 1 tenth of a second. The expected time below reads that digit back
            // from the stamp.
            std::snprintf(stamp, sizeof stamp, "2026-01-%02d %02d:%02d:%02d.%d", 1 + static_cast<int>(at / 86400),
                          static_cast<int>(at / 3600 % 24), static_cast<int>(at / 60 % 60), static_cast<int>(at % 60),
                          static_cast<int>(random() % 2));
            std::string bytes = std::string(stamp) + " file " + std::to_string(f) + " entry " + std::to_string(i);
            // About one entry in ten gets a continuation line, which must stay with its entry.
            if (random() % 10 == 0) bytes += "\r\n  a line of it";
            bytes += "\r\n";
            text[f] += bytes;
            files[f].push_back({Utc(2026, 1, 1, 0, 0, 0) + at * Stamp::TicksPerSecond +
                                    (stamp[std::strlen(stamp) - 1] - '0') * (Stamp::TicksPerSecond / 10),
                                std::move(bytes)});
        }
    }
    std::vector<Input> inputs;
    for (std::size_t f = 0; f < files.size(); ++f) inputs.push_back({"big" + std::to_string(f) + ".log", text[f]});
    // The test is only meaningful if the first file is at least 8 MiB, the size the message ties
    // to splitting the file between two threads.
    ASSERT_GE(text[0].size(), std::size_t{8} << 20) << "the first file is to be read by two threads";
    std::vector<Entry> all;
    for (const auto& file : files) all.insert(all.end(), file.begin(), file.end());
    // Concatenating the files in input order and then sorting stably gives the expected tie order:
    // by input, then by position within the file.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    std::string expected;
    for (const Entry& entry : all) expected += entry.bytes;

    // The same bytes are expected on two processors and on one.
    for (unsigned processors : {2u, 1u}) {
        SCOPED_TRACE(std::to_string(processors) + " processor(s)");
        machine.SetProcessors(processors);
        const Merge::Result result = Run(inputs, Options(0));
        EXPECT_TRUE(result.output.written);
        // Comparing with == keeps a failure from printing megabytes of both strings.
        EXPECT_TRUE(machine.FileBytes(Out).value_or("<missing>") == expected) << "the merged bytes differ";
        EXPECT_EQ(result.rows.Count(), all.size());
    }
}

// No step works longer than the yield budget between two reports, whatever
// the shape of the logs (the clock moves on at every look, so that every
// checkpoint reports).
TEST_F(TimedMerge, NoStepWorksPastTheYieldBudgetOnAnyShape) {
    const int n = 300000;
    // Builds n one-line entries whose stamp second comes from the given function of the index,
    // taken modulo one day.
    auto entries = [&](auto&& second) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            const int s = second(i);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2026-01-01T%02d:%02d:%02dZ", s / 3600 % 24, s / 60 % 60, s % 60);
            text += std::string(stamp) + " e\n";
        }
        return text;
    };
    std::mt19937 random(18);
    // A single syslog entry followed by 3n continuation lines, so one entry is as large as whole
    // files elsewhere.
    std::string manyLines = "Jan  1 00:00:00 host one entry of many lines\n";
    for (int i = 0; i < 3 * n; ++i) manyLines += "  at line " + std::to_string(i) + "\n";
    std::string syslog;
    // Stamps without a year whose seconds repeat 0 to 9, so they fall back in time every ten
    // entries.
    for (int i = 0; i < n; ++i) syslog += "Jan  1 00:00:0" + std::to_string(i % 10) + " host e\n";
    struct Shape {
        const char* name;
        std::vector<std::string> files;  // bytes
    } cases[] = {
        {"strictly descending", {entries([](int i) { return 86399 - i % 86400; })}},
        {"random times in two files",
         {entries([&](int) { return static_cast<int>(random() % 86400); }),
          entries([&](int) { return static_cast<int>(random() % 86400); })}},
        {"two files one after the other",
         {entries([](int i) { return i / 10; }), entries([](int i) { return 40000 + i / 10; })}},
        {"one line of 40 MB", {"2026-01-01T00:00:00Z " + std::string(40 << 20, 'x') + "\n"}},
        {"one entry of many lines", {manyLines}},
        {"stamps without a year", {syslog}},
        {"no stamp at all", {std::string(20 << 20, 'y') + "\n"}},
    };
    // The clock moves on at every look, so every checkpoint finds its time used up and reports.
    machine.SetClockStep(0.03);
    // On one processor the merge's thread does the worker's share as well.
    for (unsigned processors : {2u, 1u})
        for (const Shape& c : cases) {
            SCOPED_TRACE(std::to_string(processors) + " processor(s)");
            machine.SetProcessors(processors);
            std::vector<Input> inputs;
            for (std::size_t f = 0; f < c.files.size(); ++f) inputs.push_back({std::to_string(f) + ".log", c.files[f]});
            std::uint64_t longest = 0, total = 0;
            Merge::Step longestIn = Merge::Step::Reading;
            std::size_t yields = 0;
            Merge::Request request;
            for (const Input& input : inputs) {
                machine.PutFile("D:\\Logs\\" + input.name, input.bytes);
                request.inputs.push_back("D:\\Logs\\" + input.name);
            }
            request.output = {Merge::OutputKind::File, Out};
            request.order = Merge::Order::Time;
            request.time = Options(0);
            // Records the most work any single report carried and its step, the total work, and
            // the yield events; returning true never stops the merge.
            request.progress = [&](const Merge::Progress& p) {
                if (p.work > longest) {
                    longest = p.work;
                    longestIn = p.step;
                }
                total += p.work;
                yields += p.event == Merge::Event::Yield;
                return true;
            };
            const Merge::Result result = Merge::Run(request);
            EXPECT_TRUE(result.output.written) << c.name;
            // The bound is the yield budget itself: no report may carry more work than
            // Merge::YieldUnits.
            EXPECT_LE(longest, Merge::YieldUnits) << c.name << ": in step " << static_cast<int>(longestIn);
            // A total at or under the budget would mean the work is not being counted, and then
            // the bound above would prove nothing.
            EXPECT_GT(total, Merge::YieldUnits) << c.name << ": the work is not counted";
            EXPECT_GT(yields, 4u) << c.name;
        }
}

// The gathered output grows by doubling past its usual size too (a block
// of LF lines made CR LF passes it): a growth by what each copy needs copied
// the whole block again at every line.
TEST(OutBlock, CopiedBytesGrowByDoubling) {
    // Copying 100-byte lines until three times the usual size must grow the buffer by doubling.
    // Growth by only what each copy needs would reallocate at nearly every line and fail the bound
    // of 40 growths.
    Merge::OutBlock block;
    const std::string line(100, 'x');
    std::size_t grown = 0, capacity = 0;
    for (std::size_t at = 0; at < 3 * Merge::OutBlock::Usual; at += line.size()) {
        block.Copy(line.data(), line.size());
        if (block.bytes.capacity() != capacity) ++grown;
        capacity = block.bytes.capacity();
    }
    EXPECT_LE(grown, 40u);
    EXPECT_GE(block.bytes.capacity(), 3 * Merge::OutBlock::Usual);
    // Close must leave one piece that spans every gathered byte.
    block.Close();
    ASSERT_EQ(block.pieces.size(), 1u);
    EXPECT_EQ(block.pieces[0].size, block.bytes.size());
}

}  // namespace
