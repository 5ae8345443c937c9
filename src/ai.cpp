/*
 * Ranks a vault's Markdown notes for a question and carries one question to a chat endpoint, on
 * two paths that share no state. build_context_preview checks the folder, then
 * select_context_notes passes the walk through read, parse, note_score and keep_best, holding one
 * note's text at a time. request_chat_completion first has build_chat_messages enforce the limits,
 * then checks whether credentials may go to the address, and only after that creates the client
 * and sends. answer_of_reply turns the outcome into content or an error text, and its caller
 * strips the key from that error text before returning it.
 */
#include "ai.h"

#include <algorithm>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "parser.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "vault/paths.h"

namespace lumaret::ai {
namespace {

namespace http = platform::http;

// Above zero on its own, so the open note gets past the score filter even when no term matches it.
constexpr float ACTIVE_NOTE_SCORE = 2.0f;
constexpr float TITLE_SCORE = 4.0f;
constexpr float TAGS_SCORE = 3.0f;
// Limits what one term earns from a long text: 40 repeats count as 8, one more than a title and a
// tag hit together.
constexpr size_t MAX_OCCURRENCES = 8;
constexpr std::string_view CONTEXT_HEADER = "Vault context:\n";
constexpr std::string_view CHAT_PATH = "/chat/completions";

// Hyphen and underscore belong to terms, so "to-do" stays whole instead of splitting into "to" and
// "do".
bool is_term_char(char32_t c) {
    return text::is_alphanumeric(c) || c == U'_' || c == U'-';
}

// Matches don't overlap: "aa" is found twice in "aaaa". The term must not be empty, since an empty
// one matches without advancing and would return 8.
size_t count_occurrences(std::string_view haystack, std::string_view term) {
    size_t count = 0;
    size_t pos = 0;
    while (count < MAX_OCCURRENCES) {
        size_t found = haystack.find(term, pos);
        if (found == std::string_view::npos) {
            break;
        }
        ++count;
        pos = found + term.size();
    }
    return count;
}

// Terms hold no space, so the separator keeps one from matching across two tags: "bc" is not found
// in "ab cd".
std::string join_tags(const std::vector<std::string>& tags) {
    std::string joined;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) {
            joined += ' ';
        }
        joined += tags[i];
    }
    return joined;
}

// Keeps the best records seen so far, at most MAX_CONTEXT_NOTES, as a stable sort by descending
// score followed by a cut would: a record goes after every record with a score at least as high.
// Holding five instead of every scored note keeps the walk's memory flat on large vaults.
void keep_best(std::vector<PreviewSource>& best, PreviewSource record) {
    // With scores 6, 4, 4, 2, 2 a new 4 goes in at index 3, and the last 2 then falls off.
    auto place = std::find_if(best.begin(), best.end(),
                              [&](const PreviewSource& s) { return s.score < record.score; });
    if (place == best.end() && best.size() >= MAX_CONTEXT_NOTES) {
        return;
    }
    best.insert(place, std::move(record));
    if (best.size() > MAX_CONTEXT_NOTES) {
        best.pop_back();
    }
}

// The note's text when it is a regular file holding UTF-8; anything else is passed over. The open
// does not wait on a FIFO and does not follow a link that replaced the note since the listing.
std::optional<std::string> read_note_text(const std::filesystem::path& path) {
    auto fd = platform::open_regular_for_read(path, /*no_follow=*/true);
    if (!fd.ok()) {
        return std::nullopt;
    }
    auto bytes = platform::read_all_from(fd->get());
    if (!bytes.ok() || !text::is_valid_utf8(*bytes)) {
        return std::nullopt;
    }
    return std::move(bytes).value();
}

std::string replace_all(std::string text, std::string_view needle, std::string_view replacement) {
    // An empty needle, as when no key is set, would match at every position and the loop would
    // never end.
    if (needle.empty()) {
        return text;
    }
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        pos += replacement.size();
    }
    return text;
}

std::string chat_address(std::string_view base_url) {
    std::string_view base = text::trim(base_url);
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    return std::string(base) + std::string(CHAT_PATH);
}

// What the endpoint's reply means, before the key is redacted from it.
Result<std::string> answer_of_reply(const http::BufferedOutcome& reply, const std::string& shown_address) {
    const http::Outcome& outcome = reply.outcome;
    if (outcome.failure && outcome.failure->phase == http::Phase::BeforeStatus) {
        return fail("AI request failed (" + shown_address + "): " + outcome.failure->text);
    }
    std::string status = std::to_string(outcome.head.status);
    if (outcome.failure) {
        return fail("Invalid AI JSON response (HTTP " + status + "): " + outcome.failure->text);
    }
    if (outcome.over_limit) {
        return fail("Invalid AI JSON response (HTTP " + status + "): reply larger than 16 MiB");
    }
    // Parsed before the status is looked at, so a 502 with an HTML page is reported as invalid
    // JSON with its status, not as an API error.
    auto document = json::parse(reply.body);
    if (!document.ok()) {
        return fail("Invalid AI JSON response (HTTP " + status + "): " + document.message());
    }
    if (outcome.head.status < 200 || outcome.head.status > 299) {
        const json::Value* error = document->find("error");
        const json::Value* message = error ? error->find("message") : nullptr;
        return fail("AI HTTP " + status + ": " +
                    (message && message->is_string() ? message->as_string() : std::string("API error")));
    }
    const json::Value* choices = document->find("choices");
    // The emptiness test guards the [0] below. Missing, null or non-string content falls through
    // to MISSING_CONTENT, while an empty string counts as an answer.
    if (choices && choices->is_array() && !choices->as_array().empty()) {
        const json::Value* message = choices->as_array()[0].find("message");
        const json::Value* content = message ? message->find("content") : nullptr;
        if (content && content->is_string()) {
            return content->as_string();
        }
    }
    return fail(std::string(MISSING_CONTENT));
}

}  // namespace

// Works in byte offsets but counts scalars, so a two-byte "é" is one character and too short. In
// "a to-do é" the first call passes over "a" and returns "to-do"; the second returns none.
std::optional<std::string> QuestionTermSplit::next_question_term() {
    while (pos_ < text_.size()) {
        size_t start = pos_;
        size_t end = pos_;
        size_t chars = 0;
        while (pos_ < text_.size()) {
            size_t at = pos_;
            char32_t c = text::decode_at(text_, pos_);
            if (!is_term_char(c)) {
                // The separator is consumed with the piece it ends.
                end = at;
                break;
            }
            ++chars;
            end = pos_;
        }
        if (chars >= 2) {
            return std::string(text_.substr(start, end - start));
        }
    }
    return std::nullopt;
}

std::vector<std::string> question_terms(std::string_view question) {
    std::string lowered = text::to_lower(question);
    // The split only views the lowered string, which therefore has to outlive it.
    QuestionTermSplit split(lowered);
    std::vector<std::string> terms;
    while (auto term = split.next_question_term()) {
        terms.push_back(std::move(*term));
    }
    // unique drops only adjacent duplicates, hence the sort; without both, a word repeated in the
    // question would be scored twice.
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    return terms;
}

// Terms match as substrings, so "art" also hits "start". For the open note, one term in the title
// and three times in the text, plus a second only in the tags, gives 2 + 4 + 3 + 3 = 12.
float note_score(const std::vector<std::string>& terms, std::string_view lowered_title,
                 std::string_view lowered_tags, std::string_view lowered_text, bool is_active) {
    float score = is_active ? ACTIVE_NOTE_SCORE : 0.0f;
    for (const auto& term : terms) {
        if (lowered_title.find(term) != std::string_view::npos) {
            score += TITLE_SCORE;
        }
        if (lowered_tags.find(term) != std::string_view::npos) {
            score += TAGS_SCORE;
        }
        score += static_cast<float>(count_occurrences(lowered_text, term));
    }
    return score;
}

Result<std::vector<PreviewSource>> build_context_preview(const std::filesystem::path& vault_root,
                                                         std::string_view question,
                                                         const std::optional<std::string>& active_note_path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(vault_root, ec)) {
        return fail(std::string(CANNOT_OPEN_VAULT));
    }
    return select_context_notes(vault_root, text::trim(question), active_note_path);
}

std::vector<PreviewSource> select_context_notes(const std::filesystem::path& vault_root,
                                                std::string_view question,
                                                const std::optional<std::string>& active_note_path) {
    // A blank question yields no terms, and then the open note is the sole candidate.
    std::vector<std::string> terms = question_terms(question);
    std::vector<PreviewSource> best;
    platform::DirWalk walk(vault_root);
    while (auto entry = vault::next_visible_entry(walk)) {
        // A failed entry costs only itself; the walk goes on, so one unreadable folder doesn't
        // empty the preview.
        if (!entry->ok()) {
            continue;
        }
        const platform::WalkEntry& e = entry->value();
        if (e.depth == 0 || e.kind != platform::EntryKind::File || !vault::has_md_extension(e.path)) {
            continue;
        }
        std::optional<std::string> content = read_note_text(e.path);
        if (!content) {
            continue;
        }
        std::string rel = vault::vault_relative_path(vault_root, e.path);
        NoteMeta meta = parse_note_meta(rel, *content, 0);
        // Compared as exact text, so the caller must pass the path relative to the vault, in the
        // form vault_relative_path gives.
        bool is_active = active_note_path && *active_note_path == rel;
        float score = note_score(terms, text::to_lower(meta.title), text::to_lower(join_tags(meta.tags)),
                                 text::to_lower(*content), is_active);
        if (!(score > 0.0f)) {
            continue;
        }
        PreviewSource record;
        record.path = std::move(rel);
        record.title = std::move(meta.title);
        // Cut from the original text, not the lower-cased copy, and by scalars, so no UTF-8
        // sequence is split.
        record.excerpt = std::string(text::prefix_of_scalars(*content, MAX_EXCERPT_CHARS));
        record.score = score;
        keep_best(best, std::move(record));
    }
    return best;
}

Result<ChatPlan> build_chat_messages(std::string_view question, const std::vector<AiChatMessage>& history,
                                     const std::vector<PreviewSource>& sources) {
    if (history.size() > MAX_HISTORY_TURNS || sources.size() > MAX_CONTEXT_NOTES) {
        return fail(std::string(CONTEXT_LIMIT));
    }
    ChatPlan plan;
    std::string context;
    for (const auto& source : sources) {
        // Same unit as the cut in select_context_notes, so an unchanged excerpt passes, whatever
        // its byte length.
        if (text::scalar_count(source.excerpt) > MAX_EXCERPT_CHARS) {
            return fail(std::string(EXCERPT_LIMIT));
        }
        // Inserted as they stand: the system prompt tells the model to treat them as material only.
        context += "### [[" + source.title + "]] (" + source.path + ")\n" + source.excerpt + "\n\n";
        plan.sources.push_back(AnswerSource{source.path, source.title, source.score});
    }
    plan.messages.push_back({"system", std::string(SYSTEM_PROMPT)});
    if (!context.empty()) {
        plan.messages.push_back({"user", std::string(CONTEXT_HEADER) + context});
    }
    for (const auto& turn : history) {
        // A "system" turn in the history is refused here, so the prompt above stays the only
        // system message.
        if (turn.role != "user" && turn.role != "assistant") {
            return fail(std::string(UNEXPECTED_ROLE));
        }
        plan.messages.push_back({turn.role, turn.content});
    }
    plan.messages.push_back({"user", std::string(question)});
    return plan;
}

// The keys come out in the order of these calls, so a new one has to be placed by hand to keep
// them ascending.
std::string chat_request_body(const std::vector<ChatMessage>& messages, std::string_view model) {
    json::Writer w;
    w.begin_object();
    w.key("messages");
    w.begin_array();
    for (const auto& m : messages) {
        w.begin_object();
        w.key("content");
        w.string(m.content);
        w.key("role");
        w.string(m.role);
        w.end_object();
    }
    w.end_array();
    w.key("model");
    w.string(model);
    w.key("temperature");
    w.float64(0.3);
    w.end_object();
    return w.take();
}

Result<AiAnswer> request_chat_completion(std::string_view question, std::string_view base_url,
                                         std::string_view api_key, std::string_view model,
                                         const std::vector<AiChatMessage>& history,
                                         const std::vector<PreviewSource>& sources,
                                         const ChatTransport& transport) {
    ChatPlan plan = TRY(build_chat_messages(question, history, sources));
    std::string address = chat_address(base_url);
    // A key of only whitespace becomes empty: no Authorization header is sent, and the redaction
    // below has nothing to replace.
    std::string key(text::trim(api_key));

    // A key (or a password in the address) never crosses the network in the clear.
    auto parts = http::parse_url(address);
    if (!key.empty() || (parts.ok() && parts->has_user_info)) {
        TRY(http::check_credentials_allowed(address));
    }

    auto client = http::Client::create(http::ClientOptions{transport.timeout, transport.ca_file});
    if (!client.ok()) {
        return fail("HTTP client error: " + client.message());
    }
    http::Request request;
    request.method = "POST";
    request.url = address;
    request.headers.push_back({"Content-Type", "application/json", false});
    if (!key.empty()) {
        request.headers.push_back({"Authorization", "Bearer " + key, true});
    }
    request.body = chat_request_body(plan.messages, text::trim(model));

    http::BufferedOutcome reply = client->fetch(request, MAX_REPLY_BYTES);
    // The request needs the full address; the error texts get it without user name and password.
    Result<std::string> answer = answer_of_reply(reply, http::without_user_info(address));
    if (!answer.ok()) {
        // A server may echo what it was sent; the key must not come back to the screen or a log.
        return fail(replace_all(answer.message(), key, REDACTED));
    }
    // The sources are those put into the prompt, not the ones the answer cites.
    return AiAnswer{std::move(answer).value(), std::move(plan.sources)};
}

}  // namespace lumaret::ai
