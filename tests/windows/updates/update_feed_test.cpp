// The updater's pure parts: the feed's signature and its parse, which
// addresses are fetched, and the policy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_client.h"
#include "host_contract.h"
#include "native_handles.h"
#include "text.h"
#include "update_feed.h"
#include "update_fetch.h"
#include "update_policy.h"
#include "update_signature.h"

namespace {

using orvell::ParseHex;

// Throwaway keys made with `openssl ecparam -name prime256v1 -genkey` (their
// private halves were not kept); the signatures are `openssl dgst -sha256
// -sign` of kDocument.
constexpr char kKeyA[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEDWy+xLe+bmHRptM4O2cysDSQwsGQ\n"
    "U89mUiA24s5P4na/cPZrSfailJSL25nyxaWqoe6qdGM8oB2mS8FFdQBbwQ==\n"
    "-----END PUBLIC KEY-----\n";
// The second P-256 key; a set holding both A and B must accept a signature made by either of them.
constexpr char kKeyB[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEtbNBOmuqRvAmAXkQt8yiNbGLgagc\n"
    "FpkVUjQsAB7EQmwxgixhbhd56w45sSnhm19THCydfHDHU8uZKzs7qcUfmw==\n"
    "-----END PUBLIC KEY-----\n";
// An RSA public key, which FromPem must refuse whether it stands alone or follows a P-256 key.
constexpr char kRsaKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAyAFB5B54Sz5MNsmDpGkV\n"
    "SKsqDoamsO5t04NJgNoMHfyUJ+igMvdPuy68YfL0sAIid8QIfJAntBnob9EM43MY\n"
    "Kv6vT81r3UmbjShPu1Kx9lTzTAOFHdpmjdPSGdu9/qgRCrFZmgQ0itVv7UneNh+m\n"
    "gjZTxHCQ/GAmjdicZD4eZZ3axtfCndXXvWynbQk/BAytJtYjn6EEh45YQwij4z3i\n"
    "wnBVp590Su8Za0HRxs6/1hBCYfhvLkMiIA8HbNmolimm4hQTi6tnw7KeVhLGCEaT\n"
    "gANBzC/tKWKG5NNtSK0OGQXcXqUchYTruDHLYHXjKLCq82htNUAM6S5jMlleuvIE\n"
    "iwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
// The exact bytes that were signed; any change to them, even trailing whitespace, must fail
// verification.
constexpr char kDocument[] = "{\"version\":\"1.2.3+4\"}";
// By key A: r of 33 bytes (a zero before a high bit), and r of 31 bytes.
constexpr char kSignatureA33[] =
    "304502210097de4da58c2a3cdd9c836f17e7b8650a5e220f576195b8da66be47fd5255ddc802203b933d2dd52ede"
    "daf17d13e039bd16e43cd789f50587092e27093a5aba48eadd";
// Outer length 0x43 is 67 = (2 + 31) + (2 + 32): r takes 31 bytes with no padding, so the parser
// must left-pad short integers to 32.
constexpr char kSignatureA31[] =
    "3043021f70f002e46b279f86db81340fd47d092b5f6a47134d38a3b201ecfdb08b8af902202c6d30474b68476aa9"
    "9910b8d1ca61d890ca7f7cbabcb0c752e77b64e6a5f0c5";
// By key B.
constexpr char kSignatureB[] =
    "304502206bc6b18aacc82296691711e6bd2534b7be2a1c51f2c9d83cfb09fb22f85e46b00221008bb2e6177d9f2e"
    "f6e45206b89a2567fc50a94c85e1d1a233c13085d32a345f7e";

// Only hex written in this test is passed here.
std::vector<uint8_t> Bytes(const std::string& hex) {
  return *ParseHex(hex);
}

// Verify takes the document text and a DER signature; a key set accepts when either of its keys
// checks it.
TEST(UpdateSignatureTest, FeedChecksOnlyWithABuiltInKeyOverItsExactBytes) {
  std::optional<UpdateKeys> only_a = UpdateKeys::FromPem(kKeyA);
  // Two PEM blocks joined in one text load as two keys, which size() counts.
  std::optional<UpdateKeys> both = UpdateKeys::FromPem(std::string(kKeyA) + kKeyB);
  ASSERT_TRUE(only_a && both);
  EXPECT_EQ(only_a->size(), 1u);
  EXPECT_EQ(both->size(), 2u);

  // a33 is the base that the damaged cases below edit.
  const std::string a33 = kSignatureA33;
  struct Case {
    const char* name;
    std::string document;
    std::string signature;
    bool by_a;     // checks with key A alone
    bool by_both;  // checks with keys A and B
  };
  // Each case runs against both sets, so a signature by B is refused by A alone yet accepted by
  // the pair. s ends in dd, so writing de changes exactly one byte. Both an extra trailing byte
  // and a missing last byte must be refused.
  for (const Case& c : std::vector<Case>{
           {"A, r with a leading zero", kDocument, a33, true, true},
           {"A, r shorter than 32 bytes", kDocument, kSignatureA31, true, true},
           {"B: the next key, shipped beside A", kDocument, kSignatureB, false, true},
           {"one byte of the document changed", "{\"version\":\"1.2.3+5\"}", a33, false, false},
           {"a space added to the document", std::string(kDocument) + " ", a33, false, false},
           {"one byte of s changed", kDocument, a33.substr(0, a33.size() - 2) + "de", false, false},
           {"a byte added after the signature", kDocument, a33 + "00", false, false},
           {"the signature cut short", kDocument, a33.substr(0, a33.size() - 2), false, false},
           {"no signature", kDocument, "", false, false},
       }) {
    const std::vector<uint8_t> signature = Bytes(c.signature);
    EXPECT_EQ(only_a->Verify(c.document, signature), c.by_a) << c.name;
    EXPECT_EQ(both->Verify(c.document, signature), c.by_both) << c.name;
  }
}

// RawP256Signature accepts only strict DER: one SEQUENCE of exactly two INTEGERs, short-form
// lengths, no needless leading zero and no negative or zero value.
TEST(UpdateSignatureTest, OnlyMinimalDerOfTwoPositiveIntegersIsASignature) {
  // 32 bytes of 0xaa have the high bit set, so minimal DER writes them as 33 bytes with a leading
  // 00.
  const std::string r32(64, 'a');  // 0xaa...: needs a leading zero
  // s starts with 0x71, whose high bit is clear, so 32 bytes without padding is minimal.
  const std::string s32 = "7" + std::string(63, '1');
  struct Case {
    const char* name;
    std::string der;
    bool valid;
  };
  // In the minimal case the outer length 0x45 = 69 = (2 + 33) + (2 + 32). Each refused case breaks
  // one rule, such as tag 0x30 turned to 0x31 or 0x02 turned to 0x03.
  for (const Case& c : std::vector<Case>{
           {"minimal", "3045022100" + r32 + "0220" + s32, true},
           {"high bit without its zero (negative)", "30440220" + r32 + "0220" + s32, false},
           {"a zero that is not needed", "3045022100" + s32 + "0220" + s32, false},
           {"r of 34 bytes", "304602220000" + r32 + "0220" + s32, false},
           {"a zero integer",
            "3025020100"
            "0220" +
                s32,
            false},
           {"long-form length", "308145022100" + r32 + "0220" + s32, false},
           {"outer length one too many", "3046022100" + r32 + "0220" + s32, false},
           {"not a SEQUENCE", "3145022100" + r32 + "0220" + s32, false},
           {"s is not an INTEGER", "3045022100" + r32 + "0320" + s32, false},
           {"a third INTEGER", "3048022100" + r32 + "0220" + s32 + "020101", false},
       }) {
    EXPECT_EQ(RawP256Signature(Bytes(c.der)).has_value(), c.valid) << c.name;
  }
  // A SEQUENCE of six bytes holding INTEGER 1 and INTEGER 2.
  std::optional<std::array<uint8_t, 64>> raw = RawP256Signature(Bytes("3006020101020102"));
  ASSERT_TRUE(raw);
  // Each integer is right-aligned in its own 32-byte half of the 64-byte raw form: r ends at index
  // 31, s at 63, and the bytes before them are zero.
  EXPECT_EQ((*raw)[31], 1);
  EXPECT_EQ((*raw)[63], 2);
  EXPECT_EQ((*raw)[0], 0);
}

TEST(UpdateSignatureTest, KeyFileHoldsOnlyP256PublicKeys) {
  // A single non-P-256 block refuses the whole text, not only that block.
  EXPECT_FALSE(UpdateKeys::FromPem(kRsaKey)) << "an RSA key";
  EXPECT_FALSE(UpdateKeys::FromPem(std::string(kKeyA) + kRsaKey)) << "a P-256 key, then RSA";
  std::string damaged = kKeyA;
  // Swapping between A and B changes the character whichever of them it was.
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';  // a point that is not on the curve
  EXPECT_FALSE(UpdateKeys::FromPem(damaged));
  // A BEGIN line without its END line refuses the text.
  EXPECT_FALSE(UpdateKeys::FromPem("-----BEGIN PUBLIC KEY-----\nMFkw\n")) << "no end";
  // Text with no PEM block at all is a valid, empty key set rather than a failure.
  std::optional<UpdateKeys> none = UpdateKeys::FromPem("");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 0u);
}

// The feed carries an unknown field ("later"), mixed-case hex and UTF-8 notes, and the parse must
// accept all of them.
constexpr char kFeed[] =
    R"({"version": "0.2.0+7", "url": "https://example.org/OrvellSetup-0.2.0+7-x64.exe",
        "size": 4194304,
        "sha256": "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff",
        "notes": {"zh": "修复了提醒。", "en": "Reminders fixed."}, "later": [1, 2],
        "published": "2026-12-17T09:30:00Z", "expires": "2027-01-16T09:30:00Z"})";

TEST(UpdateFeedTest, FeedGivesTheUpdateAndItsNotes) {
  // ParseUpdateFeed returns either the feed or an error text, and the error is printed when the
  // parse fails.
  std::variant<UpdateFeed, std::string> parsed = ParseUpdateFeed(kFeed);
  ASSERT_TRUE(std::holds_alternative<UpdateFeed>(parsed)) << std::get<std::string>(parsed);
  const UpdateFeed& feed = std::get<UpdateFeed>(parsed);
  EXPECT_EQ(BundleVersionText(feed.version), "0.2.0+7");
  EXPECT_EQ(feed.url, "https://example.org/OrvellSetup-0.2.0+7-x64.exe");
  EXPECT_EQ(feed.size, 4194304u);
  EXPECT_EQ(feed.sha256[0], 0x00);
  // Byte 10 comes from hex digits 20 and 21, the upper-case "AA". Byte 31 comes from the
  // lower-case "ff", so both cases parse.
  EXPECT_EQ(feed.sha256[10], 0xAA);
  EXPECT_EQ(feed.sha256[31], 0xFF);
  EXPECT_EQ(feed.notes_zh, "修复了提醒。");
  EXPECT_EQ(feed.notes_en, "Reminders fixed.");
  // As `date -u -d 2026-12-17T09:30:00Z +%s` counts.
  EXPECT_EQ(feed.published, 1797499800);
  // 1800091800 − 1797499800 = 2592000 seconds, which is thirty days after publication.
  EXPECT_EQ(feed.expires, 1800091800);
  EXPECT_EQ(feed.publisher, "") << "none named: the running program's signer is the rule";
  std::string named = kFeed;
  // The field is inserted before the last '}', which closes the outer object; the earlier '}'
  // closes notes.
  named.insert(named.rfind('}'), ", \"publisher\": \"CN=Orvell Renewed, O=Orvell\"");
  parsed = ParseUpdateFeed(named);
  ASSERT_TRUE(std::holds_alternative<UpdateFeed>(parsed)) << std::get<std::string>(parsed);
  EXPECT_EQ(std::get<UpdateFeed>(parsed).publisher, "CN=Orvell Renewed, O=Orvell");
}

// Feed times as `date -u +%s` counts them, both ways; what is not the one
// form, or no date, is refused.
TEST(UpdateFeedTest, FeedTimesAreSecondsSince1970InUtc) {
  // Each pair is checked both ways, so parsing and formatting must round-trip. 2000 is a leap year
  // because it divides by 400; 2100 is not, which the refused 2100-02-29 tests.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, int64_t>>{
           {"1970-01-01T00:00:00Z", 0},
           {"2000-02-29T12:00:00Z", 951825600},
           {"2026-12-17T09:30:00Z", 1797499800},
           {"2100-03-01T23:59:59Z", 4107628799},
       }) {
    EXPECT_EQ(ParseFeedTime(text), std::optional<int64_t>(seconds)) << text;
    // FeedTimeText must give back the exact text form, including the trailing Z.
    EXPECT_EQ(FeedTimeText(seconds), text);
  }
  // Refused: a missing Z, a space for T, missing seconds, Feb 29 in non-leap years, month 13, hour
  // 24, a time before 1970, a sign in the year, an offset, and empty text.
  for (const char* text :
       {"2026-12-17T09:30:00", "2026-12-17 09:30:00Z", "2026-12-17T09:30Z", "2026-02-29T00:00:00Z",
        "2100-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-17T24:00:00Z",
        "1969-12-31T23:59:59Z", "+026-12-17T09:30:00Z", "2026-12-17T09:30:00+01:00", ""}) {
    EXPECT_EQ(ParseFeedTime(text), std::nullopt) << text;
  }
}

TEST(UpdateFeedTest, DamagedFeedIsRefusedWithWhatIsWrong) {
  // Replaces only the first occurrence of `from`; for the hash these are its first eight digits,
  // leaving 63 digits or a non-hex one.
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string feed = kFeed;
    feed.replace(feed.find(from), from.size(), to);
    return feed;
  };
  struct Case {
    std::string document;
    const char* error_says;
  };
  // 1073741825 is 2^30 + 1, so a size over 2^30 bytes is refused. 70 KiB of leading spaces is
  // still valid JSON yet refused as too large. Equal publication and expiry times are refused, and
  // so is a publisher that is empty or not a string.
  for (const Case& c : std::vector<Case>{
           {"", "not a JSON object"},
           {"[1, 2]", "not a JSON object"},
           {std::string(kFeed).substr(0, 60), "not a JSON object"},
           {std::string(kFeed) + "}", "not a JSON object"},
           {replaced("\"0.2.0+7\"", "\"0.2.0\""), "version"},
           {replaced("\"0.2.0+7\"", "207"), "version"},
           {replaced("\"version\"", "\"Version\""), "version"},
           {replaced("\"url\"", "\"link\""), "address"},
           {replaced("\"https://example.org/OrvellSetup-0.2.0+7-x64.exe\"", "\"\""), "address"},
           {replaced("4194304", "0"), "size"},
           {replaced("4194304", "-5"), "size"},
           {replaced("4194304", "4194304.0"), "size"},
           {replaced("4194304", "\"4194304\""), "size"},
           {replaced("4194304", "1073741825"), "size"},
           {replaced("00112233", "0011223"), "SHA-256"},
           {replaced("00112233", "0011223g"), "SHA-256"},
           {replaced("\"en\": \"Reminders fixed.\"", "\"fr\": \"x\""), "notes"},
           {replaced("\"zh\": \"修复了提醒。\"", "\"zh\": 5"), "notes"},
           {replaced("{\"zh\": \"修复了提醒。\", \"en\": \"Reminders fixed.\"}",
                     "[\"修复了提醒。\", \"Reminders fixed.\"]"),
            "notes"},
           {std::string(70 * 1024, ' ') + kFeed, "too large"},
           {replaced("\"published\"", "\"date\""), "publication and expiry times"},
           {replaced("\"expires\"", "\"until\""), "publication and expiry times"},
           {replaced("2026-12-17T09:30:00Z", "17 December 2026"), "publication and expiry times"},
           {replaced("2027-01-16T09:30:00Z", "2026-12-17T09:30:00Z"),
            "publication and expiry times"},
           {replaced("\"later\"", "\"publisher\""), "names its publisher"},
           {replaced("\"later\": [1, 2]", "\"publisher\": \"\""), "names its publisher"},
       }) {
    std::variant<UpdateFeed, std::string> parsed = ParseUpdateFeed(c.document);
    // A case that parses fails here, printing the start of its document.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.document.substr(0, 80);
    EXPECT_NE(std::get<std::string>(parsed).find(c.error_says), std::string::npos)
        << std::get<std::string>(parsed);
  }
}

// ([::1] is allowed too, but Wine's WinHttpCrackUrl reads no host from an
// IPv6 literal, so it is not in the table.)
TEST(UpdateFetchTest, OnlyHttpsOrInATestBuildTheLoopbackIsFetched) {
  struct Case {
    const wchar_t* url;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {L"https://updates.example.org/stable.json", true},
           {L"HTTPS://updates.example.org:8443/x", true},
           {L"http://127.0.0.1:8080/feed.json", true},
           {L"http://localhost/feed.json", true},
           {L"http://LOCALHOST:1/feed.json", true},
           {L"http://updates.example.org/stable.json", false},
           {L"http://127.0.0.2/feed.json", false},
           {L"http://localhost.example.org/feed.json", false},
           {L"http://127.0.0.1@example.org/feed.json", false},
           {L"ftp://127.0.0.1/feed.json", false},
           {L"file:///C:/feed.json", false},
           {L"updates.example.org/stable.json", false},
           {L"", false},
       }) {
    // CheckFetchAddress returns nothing when the address is allowed and an error text otherwise;
    // true marks a test build.
    EXPECT_EQ(!CheckFetchAddress(c.url, true).has_value(), c.allowed)
        << CheckFetchAddress(c.url, true).value_or("allowed");
    // A release: https alone.
    const bool https = std::wstring(c.url).rfind(L"http://", 0) != 0 && c.allowed;
    EXPECT_EQ(!CheckFetchAddress(c.url, false).has_value(), https)
        << "release: " << CheckFetchAddress(c.url, false).value_or("allowed");
  }
  // The refusal quotes the address in full.
  const std::optional<std::string> refused = CheckFetchAddress(L"http://example.org/x", true);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Only https:// addresses are fetched, not http://example.org/x.");
}

// UpdatePolicy is filled by position; going by the case names, that is machine switch, user
// switch, machine mirror, user mirror, with nullopt meaning unset.
TEST(UpdatePolicyTest, MachinePolicyWinsAndUpdatesNeedKeysAndAFeed) {
  const std::wstring built_in = L"https://built.in/stable.json";
  struct Case {
    const char* name;
    UpdatePolicy policy;
    bool have_keys;
    const wchar_t* feed;  // empty: off
  };
  const std::wstring machine = L"https://mirror.machine/feed.json";
  const std::wstring user = L"https://mirror.user/feed.json";
  // A machine value overrides the user's in both directions. Without keys, updates stay off even
  // when a mirror is set.
  for (const Case& c : std::vector<Case>{
           {"nothing set", {}, true, L"https://built.in/stable.json"},
           {"no keys", {}, false, L""},
           {"user off", {std::nullopt, 0u, std::nullopt, std::nullopt}, true, L""},
           {"machine off, user on", {0u, 1u, std::nullopt, std::nullopt}, true, L""},
           {"machine on, user off",
            {1u, 0u, std::nullopt, std::nullopt},
            true,
            L"https://built.in/stable.json"},
           {"user's mirror",
            {std::nullopt, std::nullopt, std::nullopt, user},
            true,
            L"https://mirror.user/feed.json"},
           {"machine's mirror wins",
            {std::nullopt, std::nullopt, machine, user},
            true,
            L"https://mirror.machine/feed.json"},
           {"a mirror needs the keys too", {std::nullopt, std::nullopt, machine, user}, false, L""},
       }) {
    UpdateSettings settings;
    // ApplyUpdatePolicy combines the policy, the built-in feed and whether keys exist into the
    // settings.
    ApplyUpdatePolicy(c.policy, built_in, c.have_keys, &settings);
    EXPECT_EQ(settings.feed_url, c.feed) << c.name;
    // Invariant: off_reason is set exactly when no feed URL is.
    EXPECT_EQ(settings.off_reason.empty(), !settings.feed_url.empty()) << c.name;
  }
}

// An administrator's UpdateCheck counts whether it is stored as a DWORD or
// as a string of digits (HKEY_CURRENT_USER\Software\Policies\Orvell, as
// Windows' policy tools write it).
TEST(UpdatePolicyTest, UpdateCheckStoredAsTextCountsToo) {
  // Writes the real per-user policy key that ReadUpdateSettings reads.
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Policies\\Orvell", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  // UniqueKey closes the key when the test ends.
  UniqueKey key(opened);
  struct Case {
    DWORD type;
    std::wstring text;
    DWORD number;
    bool off;
  };
  // Only the exact text "0" or the number 0 switches updates off; "off", " 0" and 1 leave them on.
  for (const Case& c : std::vector<Case>{{REG_SZ, L"0", 0, true},
                                         {REG_SZ, L"1", 0, false},
                                         {REG_DWORD, L"", 0, true},
                                         {REG_DWORD, L"", 1, false},
                                         {REG_SZ, L"off", 0, false},
                                         {REG_SZ, L" 0", 0, false}}) {
    if (c.type == REG_SZ) {
      // The REG_SZ size counts the terminating null, so "0" takes (1 + 1) × 2 = 4 bytes.
      RegSetValueExW(key.get(), L"UpdateCheck", 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(c.text.c_str()),
                     static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    } else {
      RegSetValueExW(key.get(), L"UpdateCheck", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&c.number), sizeof(DWORD));
    }
    // Read back through the program's own reader after each write, so each case sees only the
    // value it just stored.
    const UpdateSettings settings = ReadUpdateSettings();
    EXPECT_EQ(settings.off_reason == "Updates are switched off by policy.", c.off)
        << (c.type == REG_SZ ? "text '" + Utf8FromWide(c.text) + "'"
                             : "number " + std::to_string(c.number));
  }
  // Removes the value so later runs start with no policy; the key itself stays.
  RegDeleteValueW(key.get(), L"UpdateCheck");
}

}  // namespace
