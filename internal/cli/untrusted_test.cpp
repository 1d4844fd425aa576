// The machine-output wrapper: every string cleaned by its member's limit,
// member names untouched, numbers as doubles, the origin and the list of
// foreign members stamped over any the document had.
#include "internal/cli/untrusted.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/testing/testing.h"

namespace modpact::cli {
namespace {

using support::json::Value;

TEST(SanitizeMachineValue, LimitsByMemberName) {
  const std::string long700(700, 'a');
  // The kept prefix is 12 shorter than the limit, 588 for 600 and 288 for 300, which leaves room
  // for the truncation marker.
  const std::string cut600 = std::string(588, 'a') + "\u2026[truncated]";
  const std::string cut300 = std::string(288, 'a') + "\u2026[truncated]";
  // A member name with a newline stays as it is, while its value "x\n\ty" comes out as "x y".
  const std::string longName = std::string(400, 'k') + "\n";
  Value v = Value::object();
  v["description"] = long700;
  v["name"] = long700;
  v[longName] = "x\n\ty";
  // Only a member named exactly "description" gets the 600 limit, so this list's item gets 300.
  v["description-list"] = Value::array({long700});
  // The list's items take "description" and its 600 limit, while an object inside the list gives
  // its own member names, here "name" and 300.
  v["nested"] = Value::object({{"description", Value::array({long700, Value::object({{"name", long700}})})}});
  v["n"] = 3;
  v["b"] = true;
  v["z"] = nullptr;
  sanitizeMachineValue(v, "");
  EXPECT_EQ(v["description"], cut600);
  EXPECT_EQ(v["name"], cut300);
  EXPECT_EQ(v[longName], "x y");  // the member name stays as it was
  EXPECT_EQ(v["description-list"][0], cut300);
  EXPECT_EQ(v["nested"]["description"][0], cut600);
  EXPECT_EQ(v["nested"]["description"][1]["name"], cut300);
  EXPECT_EQ(v["n"], 3);
  EXPECT_EQ(v["b"], true);
  EXPECT_TRUE(v["z"].is_null());

  // A list passed in by the name of the member that holds it.
  Value list = Value::array({long700});
  // Passing "description" as the member name gives a top-level list's items the 600 limit.
  sanitizeMachineValue(list, "description");
  EXPECT_EQ(list[0], cut600);
}

TEST(DependencyMachineObject, StampsAndEncodes) {
  // version is a float and count an integer. origin and untrustedFields are present only to be
  // replaced, and the skill's name and tag carry an HTML comment and an escape character for the
  // sanitiser to strip.
  auto card = support::json::Parse(R"({"version": 1.0, "count": 2, "origin": "evil",
    "untrustedFields": [], "skills": [{"name": "a<!--b-->c", "tags": ["\u001b[31mred"]}],
    "description": "plain"})");
  ASSERT_TRUE(card.has_value());
  Value out = dependencyMachineObject(*card, "lib@0123456", {"/description", "/skills"});
  // The encoded form has sorted keys, two-space indentation and a final newline. The HTML comment
  // is gone, the escape character is gone while "[31m" stays, and 1.0 is written 1.
  EXPECT_EQ(support::json::Encode(out),
            "{\n"
            "  \"count\": 2,\n"
            "  \"description\": \"plain\",\n"
            "  \"origin\": \"lib@0123456\",\n"
            "  \"skills\": [\n"
            "    {\n"
            "      \"name\": \"abc\",\n"
            "      \"tags\": [\n"
            "        \"[31mred\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"untrustedFields\": [\n"
            "    \"/description\",\n"
            "    \"/skills\"\n"
            "  ],\n"
            "  \"version\": 1\n"
            "}\n");
  // count is written 2, yet it is held as a double.
  EXPECT_TRUE(out["count"].is_number_float());
}

TEST(OriginText, FromTheLock) {
  testkit::TempDir root;
  // With no lock file in the folder, the commit is "unlocked".
  EXPECT_EQ(originText(root.path(), "lib"), "lib@unlocked");  // no lock
  testkit::WriteFile(root / "pactmodule.lock",
                      "schema: 1\ndependencies:\n  lib:\n    git: https://example.com/lib.git\n    ref: main\n"
                      "    path: .\n    commit: 0123456789abcdef0123456789abcdef01234567\n"
                      "    manifest: sha256:" +
                          std::string(64, 'a') + "\n");
  EXPECT_EQ(originText(root.path(), "lib"), "lib@0123456");
  // An id with no entry in a readable lock is also "unlocked".
  EXPECT_EQ(originText(root.path(), "other"), "other@unlocked");
  // A lock that does not parse gives "unlocked" as well.
  testkit::WriteFile(root / "pactmodule.lock", "schema: [1\n");  // unreadable
  EXPECT_EQ(originText(root.path(), "lib"), "lib@unlocked");
}

}  // namespace
}  // namespace modpact::cli
