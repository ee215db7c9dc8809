// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/LoginInput.h"

#include <gtest/gtest.h>

namespace ledgerfinch::cli {
namespace {

TEST(Secrets, AreRefusedOnTheCommandLineWithoutBeingRepeated) {
    const std::vector<std::vector<std::string>> lines{
        {"http://host", "--password=hunter2"},
        {"http://host", "--password", "hunter2"},
        {"http://host", "--pass=hunter2"},
        {"http://host", "--token=hunter2"},
        {"http://ada:hunter2@host"},
        {"ada:hunter2@host"},
        {"hunter2@host:8000/path"},
        {"https://host", "--token-stdin=hunter2"},
        {"--", "https://ada:hunter2@host/#x@y"},
    };
    for (const auto& line : lines) {
        const auto objection = objectionToSecrets(line);
        EXPECT_FALSE(objection.empty()) << line.back();
        EXPECT_EQ(objection.find("hunter2"), std::string::npos);
    }
    for (const auto& line : std::vector<std::vector<std::string>>{
             {"https://host/a@b"}, {"host", "--password-stdin"}, {"host", "--token"}, {"host", "--user", "ada"}})
        EXPECT_EQ(objectionToSecrets(line), "");
}

TEST(HeaderFile, TakesNamesAndValuesAndNamesTheBrokenLine) {
    const auto headers = parseHeaderLines("# proxy\r\nX-Access: abc: d \r\n\n  CF-Id:7\nEmpty:\n");
    ASSERT_TRUE(headers.ok());
    ASSERT_EQ(headers->headers.size(), 3u);
    EXPECT_EQ(headers->headers[0].second, (CustomHeader{"X-Access", "abc: d"}));
    EXPECT_EQ(headers->headers[1].second, (CustomHeader{"CF-Id", "7"}));
    EXPECT_EQ(headers->headers[2].second, (CustomHeader{"Empty", ""}));
    for (const auto* text : {"A: b\nhunter2", "A: b\nhunter 2: c", "A: b\n: hunter2", "A: b\nC: hunter2\x01"}) {
        const auto broken = parseHeaderLines(text);
        ASSERT_FALSE(broken.ok()) << text;
        EXPECT_EQ(broken.error().message, "Line 2 of the file of headers isn't of the form \"Name: value\".");
    }
}

} // namespace
} // namespace ledgerfinch::cli
