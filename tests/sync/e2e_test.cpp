// The end-to-end payload: its edge cases, and a cross-check against an independent Python reader
// and writer of the same format.

#include "sync/e2e.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/child_process.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

// Encrypts texts with encrypt_e2e_payload, opens them again with decrypt_e2e_payload, then
// shortens or alters payloads to pin down which message each refusal gives. The last test passes
// payloads both ways through a Python program. The tests get their payloads from must_encrypt,
// which records a failed encryption without stopping the test and hands back an empty string.
std::string must_encrypt(std::string_view plain, std::string_view pass) {
    auto payload = encrypt_e2e_payload(plain, pass);
    EXPECT_TRUE(payload.ok()) << (payload.ok() ? "" : payload.message());
    return payload.ok() ? *payload : std::string();
}

TEST(E2ePayload, RoundTripsAndNeverRepeats) {
    for (const std::string& plain : {std::string(), std::string("x"), std::string(100'000, '\0') + "end"}) {
        const std::string a = must_encrypt(plain, "pw");
        const std::string b = must_encrypt(plain, "pw");
        // The 52 extra bytes are 8 of magic, 16 of salt, 12 of nonce and 16 of tag; the ciphertext
        // is as long as the text, so "x" gives 53.
        EXPECT_EQ(a.size(), plain.size() + 52);
        EXPECT_EQ(a.substr(0, 8), "LUMARET1");
        EXPECT_NE(a, b) << "fresh salt and nonce";
        EXPECT_EQ(decrypt_e2e_payload(a, "pw").value(), plain);
        EXPECT_EQ(decrypt_e2e_payload(b, "pw").value(), plain);
    }
}

TEST(E2ePayload, PassphrasesAreTakenAsStored) {
    const std::string payload = must_encrypt("secret", " pw ");
    EXPECT_EQ(decrypt_e2e_payload(payload, " pw ").value(), "secret");
    EXPECT_EQ(decrypt_e2e_payload(payload, "pw").error().message, E2E_DECRYPTION_FAILED);
    // Spaces around a passphrase count, but one made of whitespace alone is refused in both
    // directions.
    for (const char* blank : {"", "   ", "\t\n"}) {
        EXPECT_EQ(encrypt_e2e_payload("x", blank).error().message, "E2E passphrase cannot be empty");
        EXPECT_EQ(decrypt_e2e_payload(payload, blank).error().message,
                  "Remote vault is E2E encrypted; enter your E2E passphrase");
    }
}

TEST(E2ePayload, ShortAndPlainInputs) {
    // Not payloads: returned unchanged, whatever the passphrase.
    for (const std::string& plain :
         {std::string(), std::string("LUMARET"), std::string("plain text, no magic")}) {
        // "LUMARET" is one byte short of the magic. A blank passphrase is no error here because
        // nothing needs decrypting.
        EXPECT_EQ(decrypt_e2e_payload(plain, "").value(), plain);
        EXPECT_EQ(decrypt_e2e_payload(plain, "pw").value(), plain);
    }
    const std::string full = must_encrypt("", "pw");  // 52 bytes
    for (size_t length = 8; length < 52; ++length) {
        SCOPED_TRACE(length);
        auto result = decrypt_e2e_payload(full.substr(0, length), "pw");
        ASSERT_FALSE(result.ok());
        // The tag starts at byte 36 (8 + 16 + 12) in this empty-text payload. At 35 the nonce is
        // incomplete, so the payload is corrupted; at 36 to 51 only the tag is cut, so decryption
        // fails.
        EXPECT_EQ(result.message(), length < 36 ? E2E_CORRUPTED : E2E_DECRYPTION_FAILED);
    }
}

TEST(E2ePayload, EveryFlippedByteOfSaltNonceCiphertextAndTagIsRefused) {
    const std::string payload = must_encrypt("four", "pw");  // 8 + 16 + 12 + 4 + 16
    // Starts after the magic: with a changed magic the input would count as plain text and come
    // back unchanged.
    for (size_t at = 8; at < payload.size(); ++at) {
        std::string changed = payload;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_EQ(decrypt_e2e_payload(changed, "pw").error().message, E2E_DECRYPTION_FAILED) << "byte " << at;
    }
}

class E2eCrossCheck : public test_support::TempHomeTest {
protected:
    // Runs the Python verifier; true when it accepted its input.
    bool verifier(const std::string& mode, const std::string& pass, const std::string& in, std::string& out) {
        const auto source = root() / "in.bin";
        const auto target = root() / "out.bin";
        // One test calls this several times with the same paths, so an earlier output must not be
        // mistaken for this run's.
        std::filesystem::remove(target);
        write_file(source, in);
        const std::string script = std::string(LUMARET_SOURCE_DIR) + "/tests/sync/e2e_verifier.py";
        test_support::ChildProcess python("python3", {script, mode, pass, source.string(), target.string()});
        EXPECT_TRUE(python.started());
        const int status = python.wait();
        // Death by a signal counts as a refusal too, and out then keeps its old value.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        out = read_file(target);
        return true;
    }
};

TEST_F(E2eCrossCheck, PayloadsTravelBothWays) {
    for (const std::string& plain : {std::string(), std::string("Привет, мир\n"), std::string(70'000, 'z')}) {
        std::string decrypted;
        ASSERT_TRUE(verifier("decrypt", " pass word ", must_encrypt(plain, " pass word "), decrypted));
        EXPECT_EQ(decrypted, plain);

        std::string payload;
        ASSERT_TRUE(verifier("encrypt", "ключ", plain, payload));
        EXPECT_EQ(decrypt_e2e_payload(payload, "ключ").value(), plain);
        EXPECT_EQ(decrypt_e2e_payload(payload, "ключ ").error().message, E2E_DECRYPTION_FAILED);
    }
    std::string ignored;
    // Without this refusal, the successful decryptions above would not show that the Python side
    // authenticates anything.
    EXPECT_FALSE(verifier("decrypt", "other", must_encrypt("x", "pw"), ignored))
        << "the verifier checks the tag";
}

}  // namespace
}  // namespace lumaret::sync_testing
