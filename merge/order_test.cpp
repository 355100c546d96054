// The fast order against the exchange loop itself: whole results compared,
// exhaustively on small inputs and on many seeded random ones.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "merge/literal.h"
#include "order.h"

namespace {

// What the exchange loop does with entries of these keys: the original
// numbers of the entries, row by row (each row is a text of its own, told
// apart from the others by where it lies).
std::vector<std::size_t> LiteralOrder(const std::vector<std::string>& keys) {
    std::vector<std::string> texts;
    for (const std::string& key : keys) texts.push_back(key + "| entry");
    std::vector<std::string_view> rows(texts.begin(), texts.end());
    Merge::LiteralExchangeLoop(rows);
    std::vector<std::size_t> order;
    for (std::string_view row : rows) {
        std::size_t i = 0;
        while (texts[i].data() != row.data()) ++i;
        order.push_back(i);
    }
    return order;
}

std::vector<std::size_t> FastOrder(const std::vector<std::string>& keys, bool wide = false,
                                   const std::vector<std::size_t>& segments = {}) {
    std::vector<std::string_view> views(keys.begin(), keys.end());
    return wide ? Merge::ExchangeOrderWide(views, segments) : Merge::ExchangeOrder(views, segments);
}

std::string Show(const std::vector<std::string>& keys) {
    std::string text;
    for (const std::string& key : keys) {
        text += '"';
        for (unsigned char c : key) {
            if (c >= 0x20 && c < 0x7F) {
                text += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                text += hex;
            }
        }
        text += "\" ";
    }
    return text;
}

TEST(ExchangeOrder, ThreeEntryOrdersOfEqualKeys) {
    // P, Q (key k) and R (greater) come out Q, P, R; with S (smaller)
    // instead of R: S, Q, P; two equal keys alone keep their order.
    EXPECT_EQ(FastOrder({"k", "k", "m"}), (std::vector<std::size_t>{1, 0, 2}));
    EXPECT_EQ(FastOrder({"k", "k", "a"}), (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(FastOrder({"k", "k"}), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(FastOrder({}), (std::vector<std::size_t>{}));
}

// Every sequence of up to 8 entries over 4 distinct keys: the empty key, a
// key, a longer key that it is a prefix of, and a key of a byte above 0x7F
// (which sorts last only when bytes compare as unsigned values).
TEST(ExchangeOrder, EqualsTheLoopOnEverySmallInput) {
    const std::vector<std::string> alphabet = {"", "1", "1\x80", "\x80"};
    std::size_t checked = 0;
    for (int length = 0; length <= 8; ++length) {
        std::vector<int> digits(static_cast<std::size_t>(length), 0);
        for (;;) {
            std::vector<std::string> keys;
            for (int d : digits) keys.push_back(alphabet[static_cast<std::size_t>(d)]);
            std::vector<std::size_t> expected = LiteralOrder(keys);
            ASSERT_EQ(FastOrder(keys), expected) << Show(keys);
            // Some of them also cut in two segments, sorted apart and merged.
            if (checked % 5 == 0) {
                ASSERT_EQ(FastOrder(keys, false, {0, keys.size() / 2}), expected) << "two segments: " << Show(keys);
            }
            ++checked;
            int at = 0;
            while (at < length && ++digits[static_cast<std::size_t>(at)] == 4)
                digits[static_cast<std::size_t>(at++)] = 0;
            if (at == length) break;
        }
    }
    EXPECT_EQ(checked, 87381u);  // 4^0 + 4^1 + ... + 4^8
}

// Seeded random inputs shaped like merged logs and like worst cases.
class RandomKeys {
public:
    explicit RandomKeys(std::uint32_t seed) : rng_(seed) {}

    int Below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

    // A key over a small alphabet that makes prefixes, empty keys and high
    // bytes common.
    std::string Key(int maxLength) {
        static const char bytes[] = {'0', '1', '2', 'a', 'B', '\x80', '\xE9', '\xFF', ' ', '\0'};
        std::string key;
        int length = Below(maxLength + 1);
        for (int i = 0; i < length; ++i) key += bytes[Below(static_cast<int>(sizeof bytes))];
        return key;
    }

    std::vector<std::string> Sequence(int shape, int length) {
        std::vector<std::string> keys;
        switch (shape) {
            case 0: {  // many ties: few distinct keys
                std::vector<std::string> pool;
                for (int i = 1 + Below(5); i > 0; --i) pool.push_back(Key(3));
                for (int i = 0; i < length; ++i)
                    keys.push_back(pool[static_cast<std::size_t>(Below(static_cast<int>(pool.size())))]);
                break;
            }
            case 1:    // several sorted runs (files), with ties inside
            case 2: {  // descending runs
                while (static_cast<int>(keys.size()) < length) {
                    std::vector<std::string> run;
                    for (int i = 1 + Below(length); i > 0; --i) run.push_back(Key(2));
                    std::sort(run.begin(), run.end());
                    if (shape == 2) std::reverse(run.begin(), run.end());
                    keys.insert(keys.end(), run.begin(), run.end());
                }
                keys.resize(static_cast<std::size_t>(length));
                break;
            }
            case 3:  // all equal
                keys.assign(static_cast<std::size_t>(length), Key(2));
                break;
            case 4: {  // log stamps: ascending with disorder and bursts of equal stamps
                int stamp = 1000;
                for (int i = 0; i < length; ++i) {
                    if (Below(3) == 0) stamp += Below(3);
                    int shown = Below(8) == 0 ? stamp - Below(4) : stamp;
                    // Some go on far beyond the start they share and differ
                    // only at their end.
                    std::string tail = Below(5) == 0 ? std::string(18, '0') + std::to_string(Below(2)) : "";
                    keys.push_back("03-12-2004 15:" + std::to_string(shown) + (Below(4) == 0 ? "" : ".5") + tail);
                }
                break;
            }
            default:  // anything
                for (int i = 0; i < length; ++i) keys.push_back(Key(3));
        }
        return keys;
    }

private:
    std::mt19937 rng_;
};

TEST(ExchangeOrder, EqualsTheLoopOnRandomInputs) {
    RandomKeys random(20040312);
    for (int round = 0; round < 3000; ++round) {
        int shape = round % 6;
        // Mostly short; every tenth long enough for rings larger than the
        // ones resolved directly.
        int length = round % 10 == 9 ? 100 + random.Below(200) : random.Below(65);
        std::vector<std::string> keys = random.Sequence(shape, length);
        std::vector<std::size_t> expected = LiteralOrder(keys);
        ASSERT_EQ(FastOrder(keys), expected) << "round " << round << ": " << Show(keys);
        // Cut into segments sorted apart and merged at once, as the merge
        // does with files (empty segments included).
        std::vector<std::size_t> segments = {0};
        for (int cuts = random.Below(6); cuts > 0; --cuts)
            segments.push_back(static_cast<std::size_t>(random.Below(length + 1)));
        std::sort(segments.begin(), segments.end());
        ASSERT_EQ(FastOrder(keys, false, segments), expected) << "segments, round " << round << ": " << Show(keys);
        if (round % 5 == 0) {
            ASSERT_EQ(FastOrder(keys, true, segments), expected) << "64-bit, round " << round;
        }
    }
}

// The shapes of input that once cost the fast order most, at sizes where
// the merges of runs and of segments skip the start their keys share: the
// order stays the loop's, whole and cut into segments.
TEST(ExchangeOrder, EqualsTheLoopOnShapesOfLargeInputs) {
    RandomKeys random(16);
    const int n = 700;
    const std::string shared(200, 'S');
    // Ascending with some disorder, stamps after a long shared start.
    auto stamped = [&](const std::string& start) {
        std::vector<std::string> keys;
        int stamp = 100000;
        for (int i = 0; i < n; ++i) {
            stamp += random.Below(3);
            keys.push_back(start + std::to_string(random.Below(6) == 0 ? stamp - random.Below(40) : stamp));
        }
        return keys;
    };
    auto withOdd = [&](std::vector<std::string> keys, std::size_t at, std::string odd) {
        keys[at] = std::move(odd);
        return keys;
    };
    struct Case {
        const char* name;
        std::vector<std::string> keys;
    };
    std::vector<Case> cases;
    cases.push_back({"all keys equal", std::vector<std::string>(n, shared)});
    {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(shared + std::to_string(100000 - i));
        cases.push_back({"strictly descending", keys});
    }
    const std::vector<std::string> prefixed = stamped(shared);
    cases.push_back({"a 200-byte shared start", prefixed});
    cases.push_back({"one odd key first, smaller at its first byte", withOdd(prefixed, 0, "A")});
    cases.push_back({"one odd key in the middle, smaller", withOdd(prefixed, n / 2 + 7, "A odd")});
    cases.push_back({"one odd key in the middle, larger", withOdd(prefixed, n / 2 - 3, "Z")});
    cases.push_back({"one odd key last, a part of the shared start", withOdd(prefixed, n - 1, shared.substr(0, 90))});
    cases.push_back({"one odd key differing at byte 150", withOdd(prefixed, n / 3, shared.substr(0, 150) + "R")});
    cases.push_back({"the smallest and the largest key odd, in the same segment",
                     withOdd(withOdd(prefixed, n / 2 + 40, "A"), n / 2 + 90, "Z")});
    cases.push_back({"odd keys at the ends of the three segments",
                     withOdd(withOdd(withOdd(withOdd(prefixed, 0, "A"), n / 3 - 1, "Z"), n / 3, "B"), n - 1, "Y")});
    {
        // Each third (a segment below) with a longer start of its own.
        std::vector<std::string> keys = prefixed;
        for (int i = 0; i < n; ++i) keys[static_cast<std::size_t>(i)].insert(200, i / (n / 3) == 1 ? "a" : "b");
        cases.push_back({"thirds with starts of their own", keys});
    }
    {
        std::vector<std::string> pool;
        for (int i = 0; i < 16; ++i) pool.push_back(shared.substr(0, 20) + static_cast<char>('a' + i));
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(pool[static_cast<std::size_t>(random.Below(16))]);
        cases.push_back({"16 distinct keys in random order", keys});
    }
    {
        std::vector<std::string> keys;  // entries of 10 bytes: "12:34| ab"
        for (int i = 0; i < n; ++i)
            keys.push_back(std::to_string(10 + random.Below(90)) + ":" + std::to_string(10 + i % 90));
        cases.push_back({"10-byte entries", keys});
    }
    for (const Case& c : cases) {
        const std::vector<std::size_t> expected = LiteralOrder(c.keys);
        EXPECT_EQ(FastOrder(c.keys), expected) << c.name;
        EXPECT_EQ(FastOrder(c.keys, false, {0, n / 3, 2 * n / 3}), expected) << c.name << ", three segments";
        EXPECT_EQ(FastOrder(c.keys, true, {0, 100, 101, 600}), expected) << c.name << ", 64-bit, four segments";
    }
}

// A large ring that turns many times: one key in every other row, the rest
// strictly descending (each of them turns the ring once).
TEST(ExchangeOrder, LargeRingTurnedByManySmallerKeys) {
    std::vector<std::string> keys;
    for (int i = 0; i < 600; ++i) keys.push_back(i % 2 ? "z" : std::to_string(1000 - i));
    EXPECT_EQ(FastOrder(keys), LiteralOrder(keys));
    EXPECT_EQ(FastOrder(keys, true), LiteralOrder(keys));
    // Cut in segments, the ring is put in order after the merge of both
    // parts rather than on the way.
    EXPECT_EQ(FastOrder(keys, false, {0, 150, 300, 450}), LiteralOrder(keys));
}

}  // namespace
