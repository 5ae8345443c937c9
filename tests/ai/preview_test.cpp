// The context preview: the terms of a question, the scores, the choice of notes and the excerpt, as
// the front-end receives them through the dispatch.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ai.h"
#include "common/text.h"
#include "lib/harness.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace lumaret::ai {
namespace {

using testing_support::call;
using testing_support::json_quote;

// Checks which notes are offered as context for a question and how they are scored. The first test
// calls the term splitter directly; the others fill a temporary vault, send JSON through the
// dispatch and mostly compare the reply as pairs of path and score, in the order received. The raw
// reply text is kept beside the parsed value so that number format and field order can be tested
// too. Another call replaces that text, so it must be read first.
TEST(QuestionTerms, SplitLowerCaseSortAndDropShortPieces) {
    struct Case {
        const char* question;
        std::vector<std::string> terms;
    };
    // Pieces of one character are dropped, so "What's" keeps "what" and loses its "s". Length is
    // counted in characters, not bytes: "я" takes two bytes and is still dropped, while "юя"
    // stays.
    const Case cases[] = {
        {"What's new in Q3?", {"in", "new", "q3", "what"}},
        {"state-of-the-art", {"state-of-the-art"}},
        {"foo_bar", {"foo_bar"}},
        {"foo.bar", {"bar", "foo"}},
        {"Test test TEST", {"test"}},
        {"a b I я Ж ab юя", {"ab", "юя"}},
        // Full lower-casing gives a final capital sigma its final form; the em dash separates.
        {"ÜBER—Maß «ΟΔΟΣ»", {"maß", "über", "\u03bf\u03b4\u03bf\u03c2"}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(question_terms(c.question), c.terms) << c.question;
    }
}

class PreviewCommand : public test_support::TempVaultTest {
protected:
    void write(const std::string& rel, std::string_view bytes) const {
        test_support::write_file(vault() / rel, bytes);
    }
    // An unset `active` is left out of the JSON rather than sent as null. A failed call is
    // reported with EXPECT, because ASSERT needs a function that returns void; the caller then
    // goes on with a default value.
    json::Value preview(const std::string& question, const std::optional<std::string>& active = std::nullopt,
                        std::optional<std::filesystem::path> path = std::nullopt) const {
        std::string args = "{\"vaultPath\":" + json_quote(path.value_or(vault()).string()) +
                           ",\"question\":" + json_quote(question) +
                           (active ? ",\"activeNotePath\":" + json_quote(*active) : std::string()) + "}";
        auto answer = call("preview_ai_context", args);
        EXPECT_TRUE(answer && answer->ok) << (answer ? answer->error : "no answer");
        last_body = answer ? answer->body : "";
        return answer && answer->ok ? answer->value() : json::Value();
    }
    static std::vector<std::pair<std::string, double>> scored(const json::Value& reply) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& s : reply.as_array()) {
            out.emplace_back(s.find("path")->as_string(), s.find("score")->as_double());
        }
        return out;
    }
    mutable std::string last_body;
};

std::string repeated(const std::string& word, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += word + " ";
    return out;
}

TEST_F(PreviewCommand, ScoresTitleTagsOccurrencesAndTheActiveNote) {
    write("Alpha.md", repeated("alpha", 12));
    write("Tagged alpha.md", "---\ntags: [alpha]\n---\n" + repeated("alpha", 11));
    write("Smart notes.md", "nothing to see\n");
    write("Other.md", "no match here\n");

    auto reply = preview("Alpha", std::string("Tagged alpha.md"));
    using P = std::vector<std::pair<std::string, double>>;
    // A title match gives 4, a tag match 3, the active note 2, and twelve occurrences count only
    // as 8. Both notes hold the word 12 times, the tagged one once in its front matter, so
    // Alpha.md gets 4 + 8 = 12 and the other 4 + 3 + 8 + 2 = 17.
    EXPECT_EQ(scored(reply), (P{{"Tagged alpha.md", 17.0}, {"Alpha.md", 12.0}}));
    // Whole scores are written with their fraction, and the records keep the field order.
    EXPECT_NE(last_body.find("\"score\":17.0}"), std::string::npos) << last_body;
    // `rfind` from position 0 can match only at the start, which makes this a prefix test. The
    // excerpt begins with the front matter's dashes, so it is not limited to the body.
    EXPECT_EQ(
        last_body.rfind("[{\"path\":\"Tagged alpha.md\",\"title\":\"Tagged alpha\",\"excerpt\":\"---", 0),
        0u);

    EXPECT_EQ(scored(preview("alpha")), (P{{"Tagged alpha.md", 15.0}, {"Alpha.md", 12.0}}));
    // A term inside a longer word of the title still counts.
    EXPECT_EQ(scored(preview("art")), (P{{"Smart notes.md", 4.0}}));
}

TEST_F(PreviewCommand, KeepsTheFiveBestInWalkOrderAmongEqualScores) {
    for (int i = 1; i <= 6; ++i) write("n" + std::to_string(i) + ".md", "zeta\n");
    write("best.md", "zeta zeta\n");
    // The walk meets the notes in the folder's listing order.
    std::vector<std::string> walk_order;
    // Listing order is unspecified, so it is read from the folder instead of assumed. Writing to
    // the vault between this loop and the preview could change it.
    for (const auto& entry : std::filesystem::directory_iterator(vault())) {
        std::string name = entry.path().filename().string();
        if (name != "best.md") walk_order.push_back(name);
    }
    auto reply = scored(preview("zeta"));
    ASSERT_EQ(reply.size(), 5u);
    EXPECT_EQ(reply[0], (std::pair<std::string, double>{"best.md", 2.0}));
    // best.md takes one of the five places, which leaves four for six notes scoring 1 each; the
    // last two in the listing drop out.
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(reply[i].first, walk_order[i - 1]);
        EXPECT_EQ(reply[i].second, 1.0);
    }
}

TEST_F(PreviewCommand, OnlyVisibleRegularUtf8MarkdownNotesAreCandidates) {
    write("Notes/Plan.MD", "plan\n");
    write("plan.markdown", "plan\n");
    write(".hidden.md", "plan\n");
    write(".lumaret/state.md", "plan\n");
    write(".other/inner.md", "plan\n");
    write("bad.md", std::string("plan \xff\xfe\n"));
    ASSERT_EQ(::symlink((vault() / "Notes/Plan.MD").c_str(), (vault() / "link.md").c_str()), 0);
    // A FIFO named like a note must neither be read nor block the walk.
    ASSERT_EQ(::mkfifo((vault() / "x.md").c_str(), 0600), 0);
    using P = std::vector<std::pair<std::string, double>>;
    // The title and the single occurrence give 4 + 1 = 5. The other entries would match the word
    // too, so their absence comes from the filter.
    EXPECT_EQ(scored(preview("plan")), (P{{"Notes/Plan.MD", 5.0}}));
}

TEST_F(PreviewCommand, ExcerptsAreCutAtScalarValuesNotBytes) {
    std::string cyrillic;
    for (int i = 0; i < 3000; ++i) cyrillic += "ж";
    write("long.md", "term " + cyrillic);
    auto reply = preview("term");
    ASSERT_EQ(reply.size(), 1u);
    const std::string& excerpt = reply.as_array()[0].find("excerpt")->as_string();
    EXPECT_EQ(text::scalar_count(excerpt), 2200u);
    // "term " is 5 characters, so 2195 letters of two bytes each fill the limit of 2200.
    EXPECT_EQ(excerpt, "term " + cyrillic.substr(0, 2195 * 2));
}

TEST_F(PreviewCommand, ABlankQuestionOffersOnlyTheActiveNoteAsWritten) {
    write("Folder/Note.md", "some text\n");
    using P = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(scored(preview("  \t ")), P{});
    EXPECT_EQ(scored(preview("", std::string("Folder\\Note.md"))), P{});
    EXPECT_EQ(scored(preview("", std::string("/Folder/Note.md"))), P{});
    EXPECT_EQ(scored(preview(" ", std::string("Folder/Note.md"))), (P{{"Folder/Note.md", 2.0}}));
}

TEST_F(PreviewCommand, AVaultPathThatIsNoFolderCannotBeOpened) {
    write("file.md", "xy");
    for (const auto& path : {vault() / "file.md", vault() / "missing"}) {
        std::string args = "{\"vaultPath\":" + json_quote(path.string()) + ",\"question\":\"x\"}";
        EXPECT_EQ(testing_support::call_error("preview_ai_context", args), CANNOT_OPEN_VAULT);
    }
    // A link to a folder is a folder.
    ASSERT_EQ(::symlink(vault().c_str(), (root() / "vault-link").c_str()), 0);
    EXPECT_EQ(preview("xy", std::nullopt, root() / "vault-link").size(), 1u);
}

}  // namespace
}  // namespace lumaret::ai
